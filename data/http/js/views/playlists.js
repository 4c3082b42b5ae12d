// The saved playlists: create, open, add items, reorder, rename, delete,
// play. Playlist names travel URL-encoded once more inside the query (the
// server decodes them twice). A name the server refuses ("AC/DC", one of
// spaces only, one longer than a file name allows) gets its sentence, in
// the person's language, under the name's field.
import { download, get, request, resendText, showError, showInfo, showPicture, url, withdrawNotice } from "../api.js";
import { clear, el, formatTime } from "../dom.js";
import { t } from "../labels.js";
import { confirmDialog, fieldNote, idListXml, pager, refusedView, renameView, typeIcon, waitingView } from "../ui.js";

const nameParam = (name) => encodeURIComponent(name);

// The rows a playlist's view draws at a time, and the entries of its file
// read by one request after the first page.
const PAGE_SIZE = 100;
const CHUNK = 10000;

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

// Adds the items ({ id, title, type }) to the end of the playlist, making
// it when there is none. A playlist this page keeps a change of gets them
// after that change, and the whole is saved. A refusal is thrown, for the
// caller to show.
export async function addToPlaylist(name, picked) {
  const editor = editors.get(name);
  if (editor) {
    await editor.append(picked);
    return;
  }
  const items = await playlistItems(name, { quiet: true, retry: false });
  await savePlaylist(name, items.map((item) => item.id).concat(picked.map((item) => item.id)), { quiet: true });
}

// What a row shows of an item.
const slim = (item) => ({ id: item.id, title: item.title, artist: item.artist, duration_raw: item.duration_raw, thumb: item.thumb, type: item.type });

// A playlist as this page edits it, kept in `editors` (by name) while its
// view shows it and, once the view is left, as long as a change of it is
// not saved (being saved, waiting to be sent again, or refused) or a rename
// or delete asked for it waits. Leaving the view loses nothing: the view
// opened again shows the change, why it is not saved and Save again; a
// save that fails meanwhile is said where the person is; a rename or
// delete is carried out where the person is, and said there, never by
// moving them back. A page that would be closed or reloaded meanwhile asks
// first.
//
// Its entries are read a window at a time: the first page at once, the
// rest after it, by itself (the server's answer says how many entries the
// file holds). A save sends the whole list, so it waits for the rest.
const editors = new Map();

window.addEventListener("beforeunload", (event) => {
  if (![...editors.values()].some((editor) => editor.busy)) return;
  event.preventDefault();
});

class PlaylistEditor {
  constructor(title) {
    this.title = title;
    this.items = [];
    this.entries = 0; // of the file
    this.read = 0; // entries of the file read
    this.page = 0;
    this.view = null; // the view that shows it
    this.reader = new AbortController(); // of the reads after the first page
    this.rest = null; // the read of the rest, while it runs
    this.saving = null; // the save, with the changes made during it
    this.again = false;
    this.failed = null; // the sentence of the last save, which failed
    this.said = ""; // the notice that said so elsewhere
    this.stateText = "";
    this.renameTo = null; // the name a waiting rename gives
    this.patching = null; // the rename under way
    this.deleting = false;
  }

  get complete() {
    return this.read >= this.entries;
  }

  // Whether leaving the page would lose something of it.
  get busy() {
    return !!this.saving || this.failed !== null || this.renameTo !== null || this.deleting;
  }

  // A window of the file's entries (its library items). An answer that
  // does not say how many entries the file holds is the whole list (a
  // server that reads no windows). A file whose entries changed in number
  // while the rest was read (another page saved it) is not read on: what
  // was read would not fit what comes.
  async readWindow(start, count, options) {
    let entries = null;
    const onResponse = (response) => (entries = response.headers.get("Playlist-Entries"));
    const items = ((await get("/playlist", { query: { title: nameParam(this.title), start, count }, quiet: true, onResponse, ...options })) || []).map(slim);
    const whole = entries === null ? start + items.length : Number(entries);
    if (start > 0 && whole !== this.entries) {
      const sentence = t("web_playlist_changed_elsewhere");
      throw Object.assign(new Error(sentence), { sentence });
    }
    this.entries = whole;
    this.read = entries === null ? whole : Math.min(whole, start + count);
    return items;
  }

  async readFirst(signal, busy) {
    this.items = await this.readWindow(0, PAGE_SIZE, { signal, busy });
  }

  // The rest of the list, read after the first page (a call while it is
  // read waits for that read). A read that fails is thrown; the next call
  // reads on from there.
  readRest() {
    if (!this.rest) {
      this.rest = (async () => {
        while (!this.complete) {
          const more = await this.readWindow(this.read, CHUNK, { signal: this.reader.signal, busy: (error) => this.view?.reading(error.message) });
          for (const item of more) this.items.push(item);
          this.view?.grown();
        }
      })().finally(() => (this.rest = null));
    }
    return this.rest;
  }

  // The list changed: saved, after the save under way when there is one
  // (and after the rest of the list is read, and a rename under way).
  change() {
    if (this.saving) {
      this.again = true;
      return;
    }
    this.failed = null;
    withdrawNotice(this.said);
    this.setState(t("web_saving"));
    const resending = (error) => this.setState(resendText(error));
    this.saving = (async () => {
      try {
        do {
          this.again = false;
          if (!this.complete) await this.readRest();
          while (this.patching) await this.patching.catch(() => {});
          await savePlaylist(this.title, this.items.map((item) => item.id), { quiet: true, busy: resending });
        } while (this.again);
        this.setState(t("web_saved"));
      } catch (error) {
        // Kept, with why: on its view with Save again, else in the notice.
        const full = error.problem && error.problem.reason === "disk_full";
        this.failed = full ? t("web_refused_disk_full_save_again") : error.sentence || t("web_unsaved");
        this.setState(this.failed);
        if (!this.view) {
          this.said = t("web_playlist_kept_unsaved", this.title, error.message || t("web_unsaved"));
          showError(this.said);
        }
      } finally {
        this.saving = null;
        this.settle();
      }
    })();
  }

  setState(text) {
    this.stateText = text;
    this.view?.state();
  }

  // Items added from the library: after the whole list, and saved with it
  // (a save that fails is thrown, with the words of its notice).
  async append(picked) {
    await this.readRest();
    for (const item of picked) this.items.push(slim(item));
    this.view?.grown();
    this.change();
    await this.saving;
    if (this.failed !== null) throw new Error(this.said || this.failed);
  }

  // Renamed once the change under way is saved (said meanwhile). A second
  // name asked while the first waits is the one given.
  async rename(target) {
    if (this.renameTo !== null) {
      this.renameTo = target;
      return;
    }
    this.renameTo = target;
    try {
      for (;;) {
        if (this.saving) {
          this.view?.renameWaits(true);
          await this.saving;
          this.view?.renameWaits(false);
        }
        // A change not saved stays under this name, with Save again: no
        // rename before it is saved.
        if (this.failed !== null) {
          if (this.view) this.view.renameRefused(t("web_rename_unsaved"));
          else showError(t("web_rename_unsaved_left", this.title, this.renameTo));
          return;
        }
        const from = this.title;
        const to = this.renameTo;
        if (to === from) return;
        // The rest of the list is read under the name it has.
        if (!this.complete) await this.readRest();
        // Refused (a playlist of the new name exists, a name no playlist
        // can have): the server's sentence, and the playlist keeps its name.
        this.patching = request("PATCH", "/playlist", {
          query: { old: nameParam(from), new: nameParam(to) },
          as: "none",
          retry: false,
          quiet: true,
          busy: (error) => this.view?.renameRefused(resendText(error)),
        });
        try {
          await this.patching;
        } finally {
          this.patching = null;
        }
        this.title = to;
        if (editors.get(from) === this) editors.delete(from);
        editors.set(to, this);
        if (this.view) this.view.renamed();
        else showInfo(t("web_playlist_renamed_to", from, to));
      }
    } catch (error) {
      if (this.view) this.view.renameRefused(error.message);
      else showError(t("web_rename_refused_left", this.title, this.renameTo, error.message));
    } finally {
      this.view?.renameWaits(false);
      this.renameTo = null;
      this.settle();
    }
  }

  // Deleted once the change under way is saved or refused (said meanwhile).
  async remove() {
    this.deleting = true;
    try {
      if (this.saving) {
        this.view?.deleteWaits(true);
        await this.saving;
      }
      while (this.patching) await this.patching.catch(() => {});
      this.view?.deleteWaits(false);
      await request("DELETE", "/playlist", { query: { title: nameParam(this.title) }, as: "none", retry: false });
      this.failed = null;
      withdrawNotice(this.said);
      if (editors.get(this.title) === this) editors.delete(this.title);
      if (this.view) this.view.deleted();
      else showInfo(t("web_playlist_deleted", this.title));
    } catch {
      // said in the notice
    } finally {
      this.view?.deleteWaits(false);
      this.deleting = false;
      this.settle();
    }
  }

  // Forgotten once no view shows it and nothing of it is left to do.
  settle() {
    if (this.view || this.busy) return;
    if (editors.get(this.title) === this) editors.delete(this.title);
    this.reader.abort();
  }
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
  // The playlist as this page keeps it (a change not saved yet), else read.
  let editor = editors.get(title);
  if (!editor) {
    // While the server says to come back later (the library locked by
    // another program): its sentence and Try again, and the playlist once
    // it answers.
    const waitBox = el("div");
    const waiting = waitingView(waitBox);
    const busy = (error) => {
      if (!waitBox.isConnected) main.append(crumbs, el("h1", { id: "playlist-title" }, title), waitBox);
      waiting.busy(error);
    };
    const read = new PlaylistEditor(title);
    try {
      await read.readFirst(signal, busy);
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
    // Kept meanwhile by another view of it (its change not saved): that one.
    editor = editors.get(title) || read;
    editors.set(title, editor);
  }
  clear(main);
  const items = editor.items;
  const heading = el("h1", { id: "playlist-title" }, editor.title);
  const status = el("p", { class: "meta", id: "playlist-state", "aria-live": "polite" });
  const reading = el("p", { class: "meta", id: "playlist-reading", "aria-live": "polite", hidden: true });
  const ul = el("ol", { class: "entries ordered", id: "playlist-items" });
  const pagerTop = el("div");
  const pagerBottom = el("div");
  const first = () => editor.page * PAGE_SIZE;

  const picture = (item) => {
    const icon = typeIcon(item);
    const img = el("img", { class: "thumb", alt: "", width: 40, height: 40, loading: "lazy" });
    if (!item.thumb) img.src = icon;
    else showPicture(img, item.thumb, signal, () => (img.src = icon));
    return img;
  };
  const row = (item) =>
    el(
      "li",
      { class: "entry", dataset: { id: item.id } },
      picture(item),
      el("span", { class: "text" }, el("a", { class: "title", href: `#/item?id=${encodeURIComponent(item.id)}` }, item.title), el("span", { class: "meta" }, [item.artist, item.duration_raw ? formatTime(item.duration_raw) : ""].filter(Boolean).join(" · "))),
      el("button", { type: "button", class: "icon up", "aria-label": t("web_move_up", item.title) }, "↑"),
      el("button", { type: "button", class: "icon down", "aria-label": t("web_move_down", item.title) }, "↓"),
      el("button", { type: "button", class: "icon remove", "aria-label": t("web_remove", item.title) }, "✕"),
    );
  // Up and down of a row at index i of the list: none beyond its ends (nor
  // beyond the entries read so far).
  const mark = (li, i) => {
    if (!li || !li.classList.contains("entry")) return;
    li.querySelector(".up").disabled = i === 0;
    li.querySelector(".down").disabled = i === items.length - 1;
  };
  const markEnds = () => {
    mark(ul.firstElementChild, first());
    mark(ul.lastElementChild, first() + ul.children.length - 1);
  };
  const focusRow = (li, which) => {
    const up = li.querySelector(".up");
    const down = li.querySelector(".down");
    (which === "up" ? (up.disabled ? down : up) : down.disabled ? up : down).focus();
  };
  const showPagers = () => {
    // The pager button that had the focus keeps it in the new pager.
    const holder = [pagerTop, pagerBottom].find((box) => box.contains(document.activeElement));
    const at = holder ? [...holder.querySelectorAll("button")].indexOf(document.activeElement) : -1;
    for (const box of [pagerTop, pagerBottom]) {
      clear(box);
      if (items.length > PAGE_SIZE) box.append(pager(items.length, PAGE_SIZE, editor.page, (n) => goTo(n, box === pagerBottom)));
    }
    const again = holder && holder.querySelectorAll("button")[at];
    if (again && !again.disabled) again.focus();
  };
  const showReading = (text = "") => {
    reading.hidden = editor.complete;
    reading.textContent = text || t("web_playlist_reading", editor.read, editor.entries);
  };
  // The page of the list that holds the entry at index `focusAt`, drawn in
  // place of the one shown (the focus on its button `which`).
  const drawPage = (focusAt = -1, which = "down") => {
    editor.page = Math.min(editor.page, Math.max(0, Math.ceil(items.length / PAGE_SIZE) - 1));
    clear(ul);
    for (const item of items.slice(first(), first() + PAGE_SIZE)) ul.append(row(item));
    if (items.length === 0 && editor.complete) ul.append(el("li", { class: "empty" }, t("web_playlist_empty")));
    markEnds();
    showPagers();
    if (focusAt >= 0 && ul.children[focusAt - first()]) focusRow(ul.children[focusAt - first()], which);
  };
  // Entries read after the page was drawn: the rows it lacks, added
  // (the row that was its last gets its down button).
  const fillPage = () => {
    ul.querySelector("li.empty")?.remove();
    const last = ul.lastElementChild;
    for (let i = first() + ul.children.length; i < Math.min(items.length, first() + PAGE_SIZE); i += 1) ul.append(row(items[i]));
    if (items.length === 0 && editor.complete) ul.append(el("li", { class: "empty" }, t("web_playlist_empty")));
    mark(last, first() + [...ul.children].indexOf(last));
    markEnds();
  };
  const goTo = (n, fromBottom) => {
    editor.page = n;
    drawPage();
    if (fromBottom) pagerTop.scrollIntoView({ block: "start" });
  };
  // A move costs the two rows it swaps; one past the page's edge shows
  // the page it goes to.
  const move = (i, by) => {
    const j = i + by;
    if (j < 0 || j >= items.length) return;
    [items[i], items[j]] = [items[j], items[i]];
    editor.change();
    const which = by < 0 ? "up" : "down";
    if (j < first() || j >= first() + PAGE_SIZE) {
      editor.page = Math.floor(j / PAGE_SIZE);
      drawPage(j, which);
      return;
    }
    const moved = ul.children[i - first()];
    const other = ul.children[j - first()];
    ul.insertBefore(by < 0 ? moved : other, by < 0 ? other : moved);
    mark(moved, j);
    mark(other, i);
    focusRow(moved, which);
  };
  // A removal costs its row, and the row that comes up from the next page.
  const remove = (i) => {
    items.splice(i, 1);
    editor.change();
    ul.children[i - first()].remove();
    const last = first() + PAGE_SIZE - 1;
    if (last < items.length) ul.append(row(items[last]));
    if (ul.children.length === 0) {
      drawPage();
      return;
    }
    markEnds();
    showPagers();
    (ul.children[i - first()] || ul.lastElementChild).querySelector(".remove").focus();
  };
  ul.addEventListener("click", (event) => {
    const button = event.target.closest("button");
    const li = button && button.closest("li.entry");
    if (!li || button.disabled) return;
    const i = first() + [...ul.children].indexOf(li);
    if (button.classList.contains("up")) move(i, -1);
    else if (button.classList.contains("down")) move(i, 1);
    else remove(i);
  });

  const newName = el("input", { id: "playlist-rename-name", value: editor.title, "aria-label": t("web_playlist_new_name") });
  const renameRefused = fieldNote(newName, "playlist-rename-refused");
  const renameWaits = el("span", { class: "meta below", id: "playlist-rename-waits", "aria-live": "polite", hidden: true });
  const renameForm = el("form", { class: "inline", id: "playlist-rename" }, newName, el("button", { type: "submit" }, t("web_rename")), renameRefused.note, renameWaits);
  renameForm.addEventListener("submit", (event) => {
    event.preventDefault();
    renameRefused.hide();
    const target = newName.value.trim();
    if (target === editor.title && editor.renameTo === null) return;
    editor.rename(target);
  });
  const deleteWaits = el("p", { class: "meta", id: "playlist-delete-waits", "aria-live": "polite", hidden: true });
  const del = el("button", {
    type: "button",
    class: "danger",
    id: "playlist-delete",
    onclick: async () => {
      // Deleted whether the change before it was saved or not.
      if (await confirmDialog(t("web_ask_delete_playlist", editor.title))) editor.remove();
    },
  }, t("web_delete"));
  const play = el("a", { class: "button", id: "playlist-play" }, t("web_play"));
  // Fetched with the credentials entered in the page, like every request.
  const m3u = el("a", {
    class: "button",
    id: "playlist-m3u",
    onclick: (event) => {
      event.preventDefault();
      download("/playlist", { title: nameParam(editor.title), format: "m3u" }, `${editor.title}.m3u`).catch(() => {});
    },
  }, t("web_download_m3u"));
  const links = () => {
    play.href = `#/player?playlist=${encodeURIComponent(editor.title)}`;
    m3u.href = url("/playlist", { title: nameParam(editor.title), format: "m3u" });
  };
  links();
  main.append(
    crumbs,
    heading,
    el("div", { class: "tools" }, play, m3u, del),
    deleteWaits,
    status,
    reading,
    pagerTop,
    ul,
    pagerBottom,
    el("h2", {}, t("web_rename")),
    renameForm,
  );

  // What the editor tells the view it is shown in.
  const say = (box, text) => {
    box.hidden = !text;
    box.textContent = text;
    if (text) box.scrollIntoView({ block: "nearest" });
  };
  const view = {
    state() {
      status.textContent = editor.stateText;
      if (editor.failed !== null) {
        status.append(" ", el("button", { type: "button", id: "playlist-save-again", onclick: () => editor.change() }, t("web_save_again")));
      }
    },
    grown() {
      showReading();
      showPagers();
      fillPage();
    },
    reading: (text) => showReading(text),
    renameWaits: (on) => say(renameWaits, on ? t("web_rename_waits") : ""),
    renameRefused: (text) => renameRefused.show(text),
    deleteWaits: (on) => say(deleteWaits, on ? t("web_delete_waits") : ""),
    renamed() {
      heading.textContent = editor.title;
      links();
      renameView(`#/playlist?title=${encodeURIComponent(editor.title)}`);
      showInfo(t("web_renamed"));
    },
    deleted() {
      location.hash = "#/playlists";
    },
  };
  editor.view = view;
  signal.addEventListener("abort", () => {
    if (editor.view === view) editor.view = null;
    editor.settle();
  });
  view.state();
  if (editor.renameTo !== null && editor.saving) view.renameWaits(true);
  if (editor.deleting && editor.saving) view.deleteWaits(true);
  drawPage();
  showReading();
  if (!editor.complete) editor.readRest().catch((error) => error.name === "AbortError" || showReading(error.message));
}

export async function render(main, params, signal, name) {
  if (name === "playlist" && params.title) await renderOne(main, params.title, signal);
  else await renderList(main, signal);
}
