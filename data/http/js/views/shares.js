// The shared folders: add one through the server's folder picker, change
// which kinds of media it holds, switch it on or off, remove it; the scan
// that picks a change up shows below.
import { get, hideInfo, request, showError, showInfo } from "../api.js";
import { clear, el, xmlEscape } from "../dom.js";
import { serverText, t } from "../labels.js";
import { confirmDialog, refusedView, waitingView } from "../ui.js";

const KINDS = ["photo", "music", "video"];

// shares: [{ type, id (absent: new), folder, enabled }]; every share of the
// path is sent, so that none is lost by a change of another.
function shareXml(path, enabled, shares, id) {
  const children = shares
    .filter((share) => KINDS.includes(share.type))
    .map((share) => {
      const idAttr = share.id !== undefined ? ` id="${share.id}"` : "";
      const folder = share.folder ? ` folder="${xmlEscape(share.folder)}"` : "";
      return `<${share.type}${idAttr}${folder}>${share.enabled ? 1 : 0}</${share.type}>`;
    })
    .join("");
  const idAttr = id !== undefined && id !== null ? ` id="${id}"` : "";
  return `<share${idAttr} path="${xmlEscape(path)}" enabled="${enabled ? 1 : 0}">${children}</share>`;
}

// The entry of the folder picker that stands for the whole computer.
const COMPUTER = "[COMPUTER]";
const folderName = (path, label) => (path === COMPUTER ? t("my_computer") : label || path);

// The folder picker: walks the server's folders through /utils/folders/list.
function picker(onPick) {
  const where = el("p", { class: "meta", id: "picker-path" });
  const list = el("ul", { class: "plain folders", id: "picker-folders" });
  const chosen = el("input", { type: "text", id: "share-path", required: true, "aria-label": t("web_share_folder"), placeholder: t("web_share_folder") });
  const up = el("button", { type: "button", id: "picker-up" }, t("web_folder_up"));
  let current = "";
  let parents = [];
  async function open(path) {
    const doc = await get("/utils/folders/list", { query: { path: encodeURIComponent(path) }, as: "xml", retry: false });
    current = path;
    if (path && path !== COMPUTER) chosen.value = path;
    where.textContent = path ? folderName(path) : t("web_folder_start");
    clear(list);
    for (const node of doc.getElementsByTagName("path")) {
      const target = node.textContent;
      const label = folderName(target, node.getAttribute("label"));
      list.append(el("li", {}, el("button", {
        type: "button",
        class: "link",
        onclick: () => {
          parents.push(current);
          open(target);
        },
      }, label)));
    }
    if (!list.firstChild) list.append(el("li", { class: "empty" }, t("web_folder_no_sub")));
    up.disabled = parents.length === 0;
  }
  up.addEventListener("click", () => open(parents.pop() || ""));
  const box = el("div", { class: "picker" }, el("div", { class: "tools" }, up), where, list, el("label", { class: "path" }, t("web_share_folder"), " ", chosen));
  open("").catch(() => {});
  onPick(() => chosen.value.trim());
  return box;
}

// One checkbox per share of a path (a share of a sub-folder names it), and
// one for each kind the path does not share yet. `explain` puts beside each
// kind what ticking it does. A path must share at least one kind: check()
// says so in the form when none is ticked.
function shareBoxes(prefix, shares, explain = false) {
  const boxes = [];
  const group = explain ? el("fieldset", { class: "kinds" }, el("legend", {}, t("web_share_kinds"))) : el("span", { class: "group" });
  for (const kind of KINDS) {
    const own = shares.filter((share) => share.type === kind);
    if (!own.some((share) => !share.folder)) own.unshift({ type: kind, enabled: false, folder: "" });
    own.forEach((share, i) => {
      const id = `${prefix}-${kind}${i ? "-" + i : ""}`;
      const hint = explain ? el("span", { class: "meta", id: `${id}-hint` }, t(`web_share_${kind}_hint`)) : null;
      const box = el("input", { type: "checkbox", id, checked: !!share.enabled, "aria-describedby": hint ? hint.id : null });
      boxes.push({ share, box });
      const label = el("label", {}, box, " ", share.folder ? `${t(`web_share_${kind}`)} (${share.folder})` : t(`web_share_${kind}`));
      group.append(hint ? el("div", { class: "kind" }, label, " ", hint) : label);
    });
  }
  const needed = el("span", { class: "error", id: `${prefix}-kind-needed`, role: "alert", hidden: true }, t("web_share_kind_needed"));
  group.append(needed);
  group.addEventListener("change", () => (needed.hidden = true));
  // The shares to send: the existing ones with their new state, and new
  // ones only when ticked.
  const read = () => boxes.filter(({ share, box }) => share.id !== undefined || box.checked).map(({ share, box }) => ({ ...share, enabled: box.checked }));
  const check = () => {
    needed.hidden = boxes.some(({ box }) => box.checked);
    if (!needed.hidden) boxes[0].box.focus();
    return needed.hidden;
  };
  return { group, read, check };
}

export async function render(main, params, signal) {
  main.append(el("h1", {}, t("web_shares_title")));
  // The shares first: without the administrator's password there is no
  // form to offer, only the way to sign in. While the server says to come
  // back later (the library locked by another program): its sentence and
  // Try again, and the shares once it answers.
  let first;
  const place = el("div");
  main.append(place);
  try {
    first = (await get("/control/shares", { signal, busy: waitingView(place).busy })) || [];
  } catch (error) {
    if (error.name === "AbortError" || refusedView(error, place)) return;
    throw error;
  }
  if (signal.aborted) return;
  clear(place);
  const scan = el("p", { class: "state", id: "share-scan", "aria-live": "polite" });
  const holder = el("div", { id: "share-list" });
  let readPath = () => "";
  // Nothing is ticked for a new share: the person says what the folder holds.
  const fresh = shareBoxes("new", [], true);
  // Why the server did not share the folder (no such folder, shared
  // already): its own sentence, by the folder's field.
  const refused = el("span", { class: "error", id: "share-refused", role: "alert", hidden: true });
  const add = el("form", { id: "share-add", class: "card" }, el("h2", {}, t("web_share_add")), picker((fn) => (readPath = fn)), refused, fresh.group, el("div", { class: "buttons" }, el("button", { type: "submit" }, t("web_share_add"))));
  const pathField = add.querySelector("#share-path");
  pathField.addEventListener("input", () => {
    refused.hidden = true;
    pathField.removeAttribute("aria-invalid");
  });
  add.addEventListener("submit", async (event) => {
    event.preventDefault();
    refused.hidden = true;
    pathField.removeAttribute("aria-invalid");
    const path = readPath();
    if (!path || !fresh.check()) return;
    try {
      await request("PUT", "/control/share", { form: { xml: shareXml(path, true, fresh.read()) }, as: "none", retry: false, quiet: true });
    } catch (error) {
      hideInfo();
      if (refusedView(error, place)) return;
      if (!error.sentence) {
        showError(error.message);
        return;
      }
      refused.textContent = error.sentence;
      refused.hidden = false;
      pathField.setAttribute("aria-invalid", "true");
      pathField.setAttribute("aria-describedby", refused.id);
      pathField.focus();
      return;
    }
    showInfo(t("web_share_added"));
    await load();
  });
  place.append(scan, holder, add);

  // Also after a change made by a button: the view may be left meanwhile,
  // which ends the request, and then there is nothing to show.
  async function load(known) {
    let paths = known;
    try {
      if (!paths) paths = (await get("/control/shares", { signal, busy: waitingView(holder).busy })) || [];
    } catch (error) {
      if (error.name === "AbortError" || refusedView(error, place)) return;
      throw error;
    }
    if (signal.aborted) return;
    clear(holder);
    if (paths.length === 0) holder.append(el("p", { class: "empty" }, t("web_shares_none")));
    const ul = el("ul", { class: "plain shares" });
    for (const entry of paths) {
      const prefix = `share-${entry.id}`;
      const enabled = el("input", { type: "checkbox", id: `${prefix}-enabled`, checked: entry.enabled });
      const boxes = shareBoxes(prefix, (entry.shares || []).map((share) => ({ type: share.type, id: share.id, folder: share.folder || "", enabled: share.enabled })));
      const save = el("button", {
        type: "button",
        id: `${prefix}-save`,
        onclick: async () => {
          if (!boxes.check()) return;
          try {
            await request("PUT", "/control/share", { form: { xml: shareXml(entry.path, enabled.checked, boxes.read(), entry.id) }, as: "none", retry: false });
          } catch (error) {
            refusedView(error, place); // else said in the notice
            return;
          }
          showInfo(t("web_saved"));
          await load();
        },
      }, t("web_save"));
      const remove = el("button", {
        type: "button",
        class: "danger",
        id: `${prefix}-remove`,
        onclick: async () => {
          if (!(await confirmDialog(t("web_ask_remove_share", entry.path)))) return;
          try {
            await request("DELETE", "/control/share", { query: { id: entry.id }, as: "none", retry: false });
          } catch (error) {
            refusedView(error, place); // else said in the notice
            return;
          }
          await load();
        },
      }, t("web_remove_share"));
      ul.append(el("li", { class: "card", dataset: { path: entry.path } }, el("h3", {}, entry.path), el("div", {}, el("label", {}, enabled, " ", t("web_share_enabled"))), boxes.group, el("div", { class: "buttons" }, save, remove)));
    }
    holder.append(ul);
  }

  let timer = null;
  async function follow() {
    try {
      const s = await get("/control/status", { signal, quiet: true });
      scan.textContent = `${serverText(s.crawling_status)} — ${t("web_status_photos")}: ${s.photo_count}, ${t("web_status_music")}: ${s.music_count}, ${t("web_status_videos")}: ${s.video_count}`;
    } catch (error) {
      // The password no longer holds (changed meanwhile): not asked again.
      if (refusedView(error, place)) return;
      /* else the banner tells */
    }
    if (!signal.aborted) timer = setTimeout(follow, 3000);
  }
  signal.addEventListener("abort", () => clearTimeout(timer));
  follow();
  await load(first);
}
