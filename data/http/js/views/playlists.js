// The saved playlists: create, open, add items, reorder, rename, delete,
// play. Playlist names travel URL-encoded once more inside the query (the
// server decodes them twice).
import { download, get, request, showInfo, url } from "../api.js";
import { clear, el, formatTime } from "../dom.js";
import { t } from "../labels.js";
import { confirmDialog, idListXml, typeIcon } from "../ui.js";

const nameParam = (name) => encodeURIComponent(name);

export async function playlistNames() {
  return (await get("/playlists", { quiet: true, retry: false })) || [];
}

export async function playlistItems(name, signal) {
  return (await get("/playlist", { query: { title: nameParam(name) }, signal })) || [];
}

export async function savePlaylist(name, ids) {
  await request("PUT", "/playlist", { query: { title: nameParam(name) }, form: { xml: idListXml(ids) }, as: "none", retry: false });
}

export async function addToPlaylist(name, ids) {
  const items = await playlistItems(name);
  await savePlaylist(name, items.map((item) => item.id).concat(ids));
}

async function renderList(main, signal) {
  main.append(el("h1", {}, t("web_playlists_title")));
  const name = el("input", { id: "playlist-new-name", required: true, "aria-label": t("web_playlist_name"), placeholder: t("web_playlist_name") });
  const form = el("form", { class: "inline", id: "playlist-new" }, name, el("button", { type: "submit" }, t("web_playlist_create")));
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    const title = name.value.trim();
    if (!title) return;
    await savePlaylist(title, []);
    location.hash = `#/playlist?title=${encodeURIComponent(title)}`;
  });
  main.append(form);
  const names = (await get("/playlists", { signal })) || [];
  if (signal.aborted) return;
  if (names.length === 0) {
    main.append(el("p", { class: "empty" }, t("web_playlists_none")));
    return;
  }
  const ul = el("ul", { class: "plain", id: "playlist-names" });
  for (const title of names) ul.append(el("li", {}, el("a", { href: `#/playlist?title=${encodeURIComponent(title)}` }, title)));
  main.append(ul);
}

async function renderOne(main, title, signal) {
  let items = await playlistItems(title, signal);
  if (signal.aborted) return;
  let dirty = false;
  const heading = el("h1", { id: "playlist-title" }, title);
  const status = el("p", { class: "meta", "aria-live": "polite" });
  const ul = el("ol", { class: "entries ordered", id: "playlist-items" });
  const save = el("button", { type: "button", id: "playlist-save", disabled: true }, t("web_save"));
  const markDirty = () => {
    dirty = true;
    save.disabled = false;
    status.textContent = t("web_unsaved");
  };
  const move = (i, by) => {
    const j = i + by;
    if (j < 0 || j >= items.length) return;
    [items[i], items[j]] = [items[j], items[i]];
    markDirty();
    draw(j, by < 0 ? "up" : "down");
  };
  function draw(focusIndex, focusWhich) {
    clear(ul);
    items.forEach((item, i) => {
      const up = el("button", { type: "button", class: "icon up", "aria-label": t("web_move_up", item.title), disabled: i === 0, onclick: () => move(i, -1) }, "↑");
      const down = el("button", { type: "button", class: "icon down", "aria-label": t("web_move_down", item.title), disabled: i === items.length - 1, onclick: () => move(i, 1) }, "↓");
      const remove = el("button", {
        type: "button",
        class: "icon remove",
        "aria-label": t("web_remove", item.title),
        onclick: () => {
          items.splice(i, 1);
          markDirty();
          draw();
        },
      }, "✕");
      const li = el(
        "li",
        { class: "entry", dataset: { id: item.id } },
        el("img", { class: "thumb", src: item.thumb || typeIcon(item), alt: "", width: 40, height: 40, loading: "lazy", onerror: (e) => (e.target.src = typeIcon(item)) }),
        el("span", { class: "text" }, el("a", { class: "title", href: `#/item?id=${encodeURIComponent(item.id)}` }, item.title), el("span", { class: "meta" }, [item.artist, item.duration_raw ? formatTime(item.duration_raw) : ""].filter(Boolean).join(" · "))),
        up,
        down,
        remove,
      );
      ul.append(li);
      if (i === focusIndex) (focusWhich === "up" ? (up.disabled ? down : up) : down.disabled ? up : down).focus();
    });
    if (items.length === 0) ul.append(el("li", { class: "empty" }, t("web_playlist_empty")));
  }
  save.addEventListener("click", async () => {
    await savePlaylist(title, items.map((item) => item.id));
    dirty = false;
    save.disabled = true;
    status.textContent = t("web_saved");
  });

  const newName = el("input", { id: "playlist-rename-name", value: title, "aria-label": t("web_playlist_new_name") });
  const renameForm = el("form", { class: "inline", id: "playlist-rename" }, newName, el("button", { type: "submit" }, t("web_rename")));
  renameForm.addEventListener("submit", async (event) => {
    event.preventDefault();
    const target = newName.value.trim();
    if (!target || target === title) return;
    if (dirty) await savePlaylist(title, items.map((item) => item.id));
    await request("PATCH", "/playlist", { query: { old: nameParam(title), new: nameParam(target) }, as: "none", retry: false });
    location.hash = `#/playlist?title=${encodeURIComponent(target)}`;
    showInfo(t("web_renamed"));
  });
  const del = el("button", {
    type: "button",
    class: "danger",
    id: "playlist-delete",
    onclick: async () => {
      if (!(await confirmDialog(t("web_ask_delete_playlist", title)))) return;
      await request("DELETE", "/playlist", { query: { title: nameParam(title) }, as: "none", retry: false });
      location.hash = "#/playlists";
    },
  }, t("web_delete"));
  const play = el("a", { class: "button", id: "playlist-play", href: `#/player?playlist=${encodeURIComponent(title)}` }, t("web_play"));
  // Fetched with the credentials entered in the page, like every request.
  const m3u = el("a", {
    class: "button",
    id: "playlist-m3u",
    href: url("/playlist", { title: nameParam(title), format: "m3u" }),
    onclick: (event) => {
      event.preventDefault();
      download("/playlist", { title: nameParam(title), format: "m3u" }, `${title}.m3u`).catch(() => {});
    },
  }, t("web_download_m3u"));
  main.append(
    el("nav", { class: "crumbs" }, el("a", { href: "#/playlists" }, t("web_playlists_title"))),
    heading,
    el("div", { class: "tools" }, save, play, m3u, del),
    status,
    ul,
    el("h2", {}, t("web_rename")),
    renameForm,
  );
  draw();
  const warn = (event) => {
    if (dirty) event.preventDefault();
  };
  window.addEventListener("beforeunload", warn);
  signal.addEventListener("abort", () => window.removeEventListener("beforeunload", warn));
}

export async function render(main, params, signal, name) {
  if (name === "playlist" && params.title) await renderOne(main, params.title, signal);
  else await renderList(main, signal);
}


