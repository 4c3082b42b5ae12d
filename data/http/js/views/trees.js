// The navigation trees that shape browsing (for TVs and this page alike):
// per kind of media, the entries of its root and the levels under each.
import { get, request, showInfo, showRefusedIn } from "../api.js";
import { clear, el, xmlEscape } from "../dom.js";
import { t } from "../labels.js";
import { refusedView } from "../ui.js";

const KINDS = ["photo", "music", "video"];
const LEVELS = ["folder", "playlist", "compilation", "artist", "album", "genre", "decade", "year", "month"];

function readTrees(doc) {
  const trees = {};
  for (const tree of doc.getElementsByTagName("tree")) {
    const kind = tree.getAttribute("type");
    if (!KINDS.includes(kind)) continue;
    trees[kind] = [...tree.children].filter((n) => n.nodeName === "node").map((node) => ({
      label: node.getAttribute("label") || "",
      levels: [...node.children].filter((n) => n.nodeName === "level").map((level) => ({ type: level.getAttribute("type") || "folder", group: parseInt(level.getAttribute("group") || "0", 10) || 0 })),
    }));
  }
  return trees;
}

function treeXml(nodes) {
  return `<tree>${nodes.map((node) => `<node label="${xmlEscape(node.label)}">${node.levels.map((l) => `<level type="${xmlEscape(l.type)}"${l.group ? ` group="${l.group}"` : ""}/>`).join("")}</node>`).join("")}</tree>`;
}

// "{node_artist}" names a label: the entry is called by its text in the
// language of whoever looks at the tree.
function shownLabel(label) {
  const m = /^\{(\w+)\}$/.exec(label);
  return m ? t(m[1]) : label;
}

// The name an entry has of its own: the name of its first level ("" for
// an entry without levels). The server names an entry without a name so.
function ownLabel(node) {
  return node.levels.length > 0 ? `{node_${node.levels[0].type}}` : "";
}

// `place`: where the view's content is (what a needed sign-in replaces).
function editor(kind, nodes, place) {
  const box = el("section", { class: "card tree", id: `tree-${kind}` });
  const list = el("ol", { class: "nodes" });
  // Why the server did not keep the tree (one without entries, a full
  // disk): its sentence, in the person's language where the server names
  // its reason, under the tree's buttons until the tree is changed; the
  // tree stays as the person left it, to be saved again.
  const refused = el("p", { class: "error", id: `tree-${kind}-refused`, role: "alert", hidden: true });
  const draw = () => {
    refused.hidden = true;
    clear(list);
    nodes.forEach((node, i) => {
      // The field shows the name; a name typed in replaces it, and an
      // entry named by a label keeps the label until then. An emptied
      // field gives the entry back the label it was named by, else its own
      // name: either follows the language again.
      const named = node.named ?? (node.named = /^\{\w+\}$/.test(node.label) ? node.label : "");
      const fallback = () => named || ownLabel(node);
      const shown = node.label.trim() === "" ? shownLabel(fallback()) : shownLabel(node.label);
      const label = el("input", { type: "text", value: shown, placeholder: fallback() ? shownLabel(fallback()) : null, "aria-label": t("web_tree_node_label"), id: `tree-${kind}-${i}-label` });
      label.addEventListener("input", () => {
        const text = label.value;
        const own = fallback();
        node.label = own && (text.trim() === "" || text === shownLabel(own)) ? own : text;
      });
      const levels = el("ol", { class: "levels" });
      node.levels.forEach((level, j) => {
        const type = el("select", { "aria-label": t("web_tree_level_type"), id: `tree-${kind}-${i}-${j}-type` }, LEVELS.map((name) => el("option", { value: name }, t(`web_level_${name}`))));
        type.value = level.type;
        type.addEventListener("change", () => {
          level.type = type.value;
          // An entry without a name is called after its first level.
          if (j === 0 && node.label.trim() === "" && !named) label.value = label.placeholder = shownLabel(fallback());
        });
        const group = el("input", { type: "number", min: 0, value: level.group, "aria-label": t("web_tree_level_group"), class: "short" });
        group.addEventListener("input", () => (level.group = Math.max(0, parseInt(group.value, 10) || 0)));
        levels.append(el("li", {}, type, group, el("button", { type: "button", class: "icon", "aria-label": t("web_tree_level_remove"), onclick: () => { node.levels.splice(j, 1); draw(); } }, "✕")));
      });
      const addLevel = el("button", { type: "button", onclick: () => { node.levels.push({ type: "folder", group: 0 }); draw(); } }, t("web_tree_level_add"));
      const move = (by) => () => {
        const k = i + by;
        if (k < 0 || k >= nodes.length) return;
        [nodes[i], nodes[k]] = [nodes[k], nodes[i]];
        draw();
      };
      list.append(el("li", {}, el("div", { class: "row" }, label,
        el("button", { type: "button", class: "icon", "aria-label": t("web_move_up", shownLabel(node.label)), disabled: i === 0, onclick: move(-1) }, "↑"),
        el("button", { type: "button", class: "icon", "aria-label": t("web_move_down", shownLabel(node.label)), disabled: i === nodes.length - 1, onclick: move(1) }, "↓"),
        el("button", { type: "button", class: "icon", "aria-label": t("web_tree_node_remove"), onclick: () => { nodes.splice(i, 1); draw(); } }, "✕")), levels, addLevel));
    });
  };
  draw();
  // Said after a save when the library lists the tree's one entry's content
  // in place of the entry (as the server answers): its name shows nowhere.
  const hidden = el("p", { class: "meta", id: `tree-${kind}-collapsed`, role: "status", hidden: true });
  const save = el("button", {
    type: "button",
    id: `tree-${kind}-save`,
    onclick: async () => {
      hidden.hidden = true;
      refused.hidden = true;
      let answer;
      try {
        answer = await request("PUT", `/control/tree/${kind}`, { form: { xml: treeXml(nodes) }, retry: false, quiet: true });
      } catch (error) {
        if (!refusedView(error, place)) showRefusedIn(refused, error);
        return;
      }
      if (answer && answer.collapsed) {
        hidden.textContent = t("web_tree_collapsed", t(`web_tree_${kind}`), t("web_cfg_collapse_one_node_trees"));
        hidden.hidden = false;
        hidden.scrollIntoView({ block: "nearest" });
      } else {
        showInfo(t("web_saved"));
      }
    },
  }, t("web_save"));
  box.append(el("h2", {}, t(`web_tree_${kind}`)), list, el("div", { class: "buttons" }, el("button", { type: "button", onclick: () => { nodes.push({ label: "", levels: [{ type: "folder", group: 0 }] }); draw(); } }, t("web_tree_node_add")), save), refused, hidden);
  return box;
}

export async function render(main, params, signal) {
  main.append(el("h1", {}, t("web_trees_title")));
  let text;
  const place = el("div");
  main.append(place);
  try {
    text = await get("/control/config", { as: "text", signal });
  } catch (error) {
    if (error.name === "AbortError" || refusedView(error, place)) return;
    throw error;
  }
  if (signal.aborted) return;
  const trees = readTrees(new DOMParser().parseFromString(text, "application/xml"));
  for (const kind of KINDS) place.append(editor(kind, trees[kind] || [], place));
}
