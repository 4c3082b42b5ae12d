// The saved playlists: create, open, add items, reorder, rename, delete,
// play. Playlist names travel URL-encoded once more inside the query (the
// server decodes them twice). A name the server refuses ("AC/DC", one of
// spaces only, one longer than a file name allows) gets its sentence, in
// the person's language, under the name's field.
import { download, get, request, resendText, showInfo, showPicture, url } from "../api.js";
import { clear, el, formatTime } from "../dom.js";
import { t } from "../labels.js";
import { confirmDialog, fieldNote, idListXml, refusedView, typeIcon, waitingView } from "../ui.js";

const nameParam = (name) => encodeURIComponent(name);

export async function playlistNames() {
  return (await get("/playlists", { quiet: true, retry: false })) || [];
}

// options: those of request() (signal, quiet ...).
export async function playlistItems(name, options = {}) {
  return (await get("/playlist", { query: { title: nameParam(name) }, ...options })) || [];
}

export async function savePlaylist(name, ids, options = {}) {
  await request("PUT", "/playlist", { query: { title: nameParam(name) }, form: { xml: idListXml(ids) }, as: "none", retry: false, ...options });
}

// Makes a new playlist with the items `ids` (none: an empty one); one of
// that name is never replaced: false when there is one already, which is
// left as it was. A refusal is thrown, for the caller to show.
export async function createPlaylist(name, ids = []) {
  try {
    await savePlaylist(name, ids, { headers: { "If-None-Match": "*" }, quiet: true });
    return true;
  } catch (error) {
    if (error.status === 412) return false;
    throw error;
  }
}

// Adds the items to the end of the playlist, making it when there is none.
// A refusal (of the name) is thrown, for the caller to show.
export async function addToPlaylist(name, ids) {
  const items = await playlistItems(name, { quiet: true, retry: false });
  await savePlaylist(name, items.map((item) => item.id).concat(ids), { quiet: true });
}

async function renderList(main, signal) {
  // Below the heading: what a needed sign-in replaces.
  const body = el("div", { id: "playlists-body" });
  main.append(el("h1", {}, t("web_playlists_title")), body);
  const name = el("input", { id: "playlist-new-name", required: true, "aria-label": t("web_playlist_name"), placeholder: t("web_playlist_name") });
  const refused = fieldNote(name, "playlist-new-refused");
  const form = el("form", { class: "inline", id: "playlist-new" }, name, el("button", { type: "submit" }, t("web_playlist_create")), refused.note);
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    refused.hide();
    // A name of spaces only is sent as it is left (empty): the server says
    // what a name needs.
    const title = name.value.trim();
    let made;
    try {
      made = await createPlaylist(title);
    } catch (error) {
      if (!refusedView(error, body)) refused.show(error.message);
      return;
    }
    location.hash = `#/playlist?title=${encodeURIComponent(title)}`;
    // An existing playlist of that name is opened as it is.
    if (!made) showInfo(t("web_playlist_exists", title));
  });
  body.append(form);
  let names;
  try {
    names = (await get("/playlists", { signal })) || [];
  } catch (error) {
    if (error.name === "AbortError" || refusedView(error, body)) return;
    throw error;
  }
  if (signal.aborted) return;
  if (names.length === 0) {
    body.append(el("p", { class: "empty" }, t("web_playlists_none")));
    return;
  }
  const ul = el("ul", { class: "plain", id: "playlist-names" });
  for (const title of names) ul.append(el("li", {}, el("a", { href: `#/playlist?title=${encodeURIComponent(title)}` }, title)));
  body.append(ul);
}

async function renderOne(main, title, signal) {
  const crumbs = el("nav", { class: "crumbs" }, el("a", { href: "#/playlists" }, t("web_playlists_title")));
  // While the server says to come back later (the library locked by
  // another program): its sentence and Try again, and the playlist once it
  // answers.
  const waitBox = el("div");
  const waiting = waitingView(waitBox);
  const busy = (error) => {
    if (!waitBox.isConnected) main.append(crumbs, el("h1", { id: "playlist-title" }, title), waitBox);
    waiting.busy(error);
  };
  let items;
  try {
    items = await playlistItems(title, { signal, quiet: true, busy });
  } catch (error) {
    // A name no playlist can have (a link to "AC/DC"): the server's
    // sentence, and the way back to the playlists.
    if (error.name === "AbortError") return;
    clear(main);
    const body = el("div");
    main.append(crumbs, el("h1", { id: "playlist-title" }, title), body);
    if (!refusedView(error, body)) body.append(el("p", { class: "error", id: "playlist-refused", role: "alert" }, error.message));
    return;
  }
  if (signal.aborted) return;
  clear(main);
  const heading = el("h1", { id: "playlist-title" }, title);
  const status = el("p", { class: "meta", id: "playlist-state", "aria-live": "polite" });
  const ul = el("ol", { class: "entries ordered", id: "playlist-items" });
  // Every change is saved as it is made (a change made while one is being
  // saved follows it), so leaving the view loses nothing. One the server
  // refuses for now (the library locked, no room for uploads) is sent
  // again by itself, which the line says; one that still is not saved then
  // (or one the server cannot take at all: its disk is full) stays on
  // screen, with why and a button that saves it again (`unsaved`).
  let saving = null;
  let again = false;
  let unsaved = false;
  const markDirty = () => {
    if (saving) {
      again = true;
      return;
    }
    status.textContent = t("web_saving");
    const resending = (error) => (status.textContent = resendText(error));
    saving = (async () => {
      try {
        do {
          again = false;
          await savePlaylist(title, items.map((item) => item.id), { busy: resending });
        } while (again);
        unsaved = false;
        status.textContent = t("web_saved");
      } catch (error) {
        unsaved = true;
        status.textContent = `${error.sentence || t("web_unsaved")} `;
        status.append(el("button", { type: "button", id: "playlist-save-again", onclick: markDirty }, t("web_save_again")));
      } finally {
        saving = null;
      }
    })();
  };
  // A rename or a delete asked while a change is being saved, or waits to
  // be sent again, goes after it: `note` says so meanwhile. Whether every
  // change made here is saved then.
  const afterSave = async (note, text) => {
    if (saving) {
      note.textContent = text;
      note.hidden = false;
      try {
        await saving;
      } finally {
        note.hidden = true;
      }
    }
    return !unsaved;
  };
  const move = (i, by) => {
    const j = i + by;
    if (j < 0 || j >= items.length) return;
    [items[i], items[j]] = [items[j], items[i]];
    markDirty();
    draw(j, by < 0 ? "up" : "down");
  };
  const picture = (item) => {
    const icon = typeIcon(item);
    const img = el("img", { class: "thumb", alt: "", width: 40, height: 40, loading: "lazy" });
    if (!item.thumb) img.src = icon;
    else showPicture(img, item.thumb, signal, () => (img.src = icon));
    return img;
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
        picture(item),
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

  const newName = el("input", { id: "playlist-rename-name", value: title, "aria-label": t("web_playlist_new_name") });
  const renameRefused = fieldNote(newName, "playlist-rename-refused");
  const renameWaits = el("span", { class: "meta below", id: "playlist-rename-waits", "aria-live": "polite", hidden: true });
  const renameForm = el("form", { class: "inline", id: "playlist-rename" }, newName, el("button", { type: "submit" }, t("web_rename")), renameRefused.note, renameWaits);
  let renaming = false;
  renameForm.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (renaming) return;
    renameRefused.hide();
    const target = newName.value.trim();
    if (target === title) return;
    renaming = true;
    try {
      // A change not saved stays on screen under this name, with Save
      // again (the view of the new name would show the playlist without
      // it): no rename before it is saved.
      if (!(await afterSave(renameWaits, t("web_rename_waits")))) {
        renameRefused.show(t("web_rename_unsaved"));
        return;
      }
      // Refused (a playlist of the new name exists, a name no playlist can
      // have): the server's sentence is shown under the field, and the
      // playlist keeps its name.
      await request("PATCH", "/playlist", { query: { old: nameParam(title), new: nameParam(target) }, as: "none", retry: false, quiet: true, busy: (error) => renameRefused.show(resendText(error)) });
    } catch (error) {
      renameRefused.show(error.message);
      return;
    } finally {
      renaming = false;
    }
    location.hash = `#/playlist?title=${encodeURIComponent(target)}`;
    showInfo(t("web_renamed"));
  });
  const deleteWaits = el("p", { class: "meta", id: "playlist-delete-waits", "aria-live": "polite", hidden: true });
  const del = el("button", {
    type: "button",
    class: "danger",
    id: "playlist-delete",
    onclick: async () => {
      if (!(await confirmDialog(t("web_ask_delete_playlist", title)))) return;
      try {
        // Deleted whether the change before it was saved or not.
        await afterSave(deleteWaits, t("web_delete_waits"));
        await request("DELETE", "/playlist", { query: { title: nameParam(title) }, as: "none", retry: false });
      } catch {
        return; // said in the notice
      }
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
    crumbs,
    heading,
    el("div", { class: "tools" }, play, m3u, del),
    deleteWaits,
    status,
    ul,
    el("h2", {}, t("web_rename")),
    renameForm,
  );
  draw();
  const warn = (event) => {
    if (saving) event.preventDefault();
  };
  window.addEventListener("beforeunload", warn);
  signal.addEventListener("abort", () => window.removeEventListener("beforeunload", warn));
}

export async function render(main, params, signal, name) {
  if (name === "playlist" && params.title) await renderOne(main, params.title, signal);
  else await renderList(main, signal);
}


