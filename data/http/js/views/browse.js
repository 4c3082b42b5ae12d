// Browsing the library through the navigation trees (the same lists a TV
// gets), searching it, and picking items for playlists and players.
// A folder's whole list comes in one answer; the page shows it a page at a
// time, so a folder of thousands of items never builds thousands of nodes.
import { download, get, hasCredentials, showError, showInfo, showPicture, url, withToken } from "../api.js";
import { clear, el, formatTime } from "../dom.js";
import { libraryTitle, t } from "../labels.js";
import { addToPlaylist, createPlaylist, playlistNames } from "./playlists.js";
import { fieldNote, refusedView, pager, selection, typeIcon, waitingView } from "../ui.js";

export const PAGE_SIZE = 100;

// A page chosen in the pager starts at its top, also when the pager at the
// bottom of the last one was used.
let pageChosen = false;

// The lists read so far, by request, so that paging does not read again.
const lists = new Map();
// The titles of the objects listed or looked up so far, as the server
// gives them: id -> title.
const titles = new Map();

// The list view (its address after "#") that last showed each object.
const shownIn = new Map();

export function listShowing(id) {
  return shownIn.get(id) || "";
}

export function cachedItem(id) {
  for (const list of lists.values()) {
    const found = list.find((item) => item.id === id);
    if (found) return found;
  }
  return null;
}

// The folder an object id lies in: the id without its last part; a
// collapsed tree level (a part "Z...") is never a parent.
export function parentId(id) {
  const parts = String(id).split("$");
  parts.pop();
  if (parts.length > 0 && parts[parts.length - 1].startsWith("Z")) parts.pop();
  return parts.length > 0 ? parts.join("$") : "0";
}

// The roots of the trees, which the page can name without asking (the
// server names them from these labels).
const ROOT_LABELS = { M1: "media_photo", M2: "media_music", M3: "media_video" };

// An object's title; null when it cannot be had now (the library locked by
// another program, the server away) and the page does not know it.
async function titleOf(id, signal) {
  if (!titles.has(id)) {
    const item = await get("/item", { query: { id }, signal, quiet: true, retry: false }).catch(() => null);
    if (!item) return Object.prototype.hasOwnProperty.call(ROOT_LABELS, id) ? t(ROOT_LABELS[id]) : null;
    titles.set(id, item.title);
  }
  return libraryTitle(id, titles.get(id)) || t("web_untitled");
}

// The way from the library's root to a folder: each step's id and title
// (null where it is not known). Titles come from the lists read so far,
// else from the server (a folder opened by its link, or after a reload).
async function pathTo(id, signal) {
  const ids = [];
  for (let at = id, guard = 0; at && at !== "0" && guard < 50; at = parentId(at), guard += 1) ids.unshift(at);
  const names = await Promise.all(ids.map((step) => titleOf(step, signal)));
  return ids.map((step, i) => ({ id: step, title: names[i] }));
}

// The way as links; steps whose names are not known show as one "…", never
// as their ids.
function crumbs(path) {
  const nav = el("nav", { class: "crumbs", "aria-label": t("web_crumbs") });
  const root = el("a", { href: "#/browse?id=0" }, t("web_library"));
  nav.append(root);
  let gap = false;
  for (const step of path) {
    if (step.title === null) {
      if (!gap) nav.append(" / ", el("span", { class: "unknown" }, "…"));
      gap = true;
      continue;
    }
    gap = false;
    nav.append(" / ", el("a", { href: `#/browse?id=${encodeURIComponent(step.id)}` }, step.title));
  }
  const last = nav.lastElementChild;
  if (last) last.setAttribute("aria-current", "page");
  return nav;
}

function describe(item) {
  const parts = [];
  if (item.type === "audio") {
    if (item.artist) parts.push(item.artist);
    if (item.album) parts.push(item.album);
  }
  if (item.duration_raw) parts.push(formatTime(item.duration_raw));
  if (item.width && item.height) parts.push(`${item.width}×${item.height}`);
  if (item.year) parts.push(item.year);
  return parts.join(" · ");
}

// The type icon shows at once and stays until the thumbnail has arrived (an
// artist's picture may first be searched online), or for good when there
// is none.
function thumbnail(item, signal) {
  const icon = typeIcon(item);
  const img = el("img", { class: "thumb", alt: "", loading: "lazy", width: 56, height: 56, decoding: "async" });
  if (!item.thumb) {
    img.src = icon;
    return img;
  }
  img.style.backgroundImage = `url("${icon}")`;
  img.addEventListener("load", () => img.style.removeProperty("background-image"), { once: true });
  showPicture(img, item.thumb, signal, () => {
    if (!img.src.endsWith(icon)) img.src = icon;
  });
  return img;
}

function row(item, signal) {
  const container = item.container;
  const href = container ? `#/browse?id=${encodeURIComponent(item.id)}` : `#/item?id=${encodeURIComponent(item.id)}`;
  const link = el("a", { class: "title", href }, libraryTitle(item.id, item.title) || t("web_untitled"));
  const li = el("li", { class: `entry type-${item.type}`, dataset: { id: item.id } });
  if (!container) {
    const box = el("input", { type: "checkbox", class: "pick", "aria-label": t("web_pick", item.title), checked: selection.has(item.id) });
    box.addEventListener("change", () => (box.checked ? selection.add(item) : selection.remove(item.id)));
    li.append(box);
  } else {
    li.append(el("span", { class: "pick-space" }));
  }
  li.append(thumbnail(item, signal), el("span", { class: "text" }, link, el("span", { class: "meta" }, describe(item))));
  return li;
}

// Adding the choice to a playlist: the person chooses which one, or a new
// one; nothing is added before that choice, and the new one's Cancel adds
// nothing.
function selectionBar() {
  const count = el("span", { class: "count", id: "selection-count", "aria-live": "polite" });
  const unchosen = el("option", { value: "" }, t("web_playlist_choose_one"));
  const fresh = el("option", { value: "" }, t("web_playlist_new_option"));
  const names = el("select", { id: "selection-playlist", "aria-label": t("web_playlist_choose"), hidden: true }, unchosen, fresh);
  const chooseFirst = fieldNote(names, "selection-choose-first");
  // Whether the playlists were read (those there are are in `names`), and
  // their reading.
  let listed = false;
  let listing = Promise.resolve();
  // A new playlist: a name, then the playlist is created with the choice
  // in it. With no playlist yet, that is what adding offers.
  const newName = el("input", { id: "selection-new-name", "aria-label": t("web_playlist_name"), placeholder: t("web_playlist_name") });
  const noneYet = el("span", { class: "meta", id: "selection-none", role: "status" });
  const refused = fieldNote(newName, "selection-new-refused");
  const closeNew = () => {
    create.hidden = true;
    newName.value = "";
    refused.hide();
  };
  const cancel = el("button", {
    type: "button",
    id: "selection-new-cancel",
    onclick: () => {
      closeNew();
      if (names.selectedOptions[0] === fresh) unchosen.selected = true;
      if (!names.hidden) names.focus();
    },
  }, t("web_cancel"));
  const create = el("form", { class: "group", id: "selection-new", hidden: true }, noneYet, newName, el("button", { type: "submit" }, t("web_playlist_create_add")), cancel, refused.note);
  const openNew = () => {
    chooseFirst.hide();
    const none = listed && names.hidden;
    noneYet.textContent = none ? t("web_playlist_none_yet") : "";
    noneYet.hidden = !none;
    create.hidden = false;
    newName.focus();
  };
  const addTo = async (name) => {
    await addToPlaylist(name, selection.items());
    showInfo(t("web_added_to_playlist", name));
  };
  const addName = (name) => {
    if (![...names.options].some((option) => option !== unchosen && option !== fresh && option.value === name)) names.insertBefore(el("option", { value: name }, name), fresh);
    names.hidden = false;
    names.value = name;
  };
  names.addEventListener("change", () => {
    const option = names.selectedOptions[0];
    if (option === fresh) {
      openNew();
      return;
    }
    closeNew();
  });
  create.addEventListener("submit", async (event) => {
    event.preventDefault();
    refused.hide();
    // A name of spaces only is sent as it is left (empty): the server says
    // what a name needs, and the sentence shows under the field.
    const name = newName.value.trim();
    // A new playlist only: a name that is taken is said, and nothing is
    // added to that playlist.
    try {
      if (!(await createPlaylist(name, selection.items().map((item) => item.id)))) {
        refused.show(t("web_refused_playlist_taken", name));
        return;
      }
    } catch (error) {
      refused.show(error.message);
      return;
    }
    showInfo(t("web_added_to_playlist", name));
    addName(name);
    closeNew();
  });
  const bar = el(
    "div",
    { class: "selection", id: "selection-bar" },
    count,
    el("button", { type: "button", onclick: () => selection.clear() }, t("web_clear_selection")),
    el("a", { class: "button", href: "#/player?play=selection" }, t("web_play_selection")),
    el(
      "span",
      { class: "group" },
      names,
      el("button", {
        type: "button",
        id: "selection-add",
        onclick: async () => {
          // Whether there is a playlist to add to is known once they are read.
          if (!listed) await listing;
          const option = names.selectedOptions[0];
          if (names.hidden || option === fresh) {
            openNew();
            return;
          }
          if (!option || option === unchosen) {
            chooseFirst.show(t("web_playlist_choose_first"));
            return;
          }
          try {
            await addTo(names.value);
          } catch (error) {
            showError(error.message);
          }
        },
      }, t("web_add_to_playlist")),
      chooseFirst.note,
    ),
    create,
  );
  const update = () => {
    count.textContent = t("web_selected", selection.size);
    bar.hidden = selection.size === 0;
  };
  update();
  // The playlists to add to, read once the list came (with the password it
  // asked for, when it did: no second sign-in at the same time).
  const fill = () => {
    listing = playlistNames()
      .then((all) => {
        listed = true;
        for (const name of all) names.insertBefore(el("option", { value: name }, name), fresh);
        names.hidden = all.length === 0;
      })
      .catch(() => {});
  };
  return { bar, update, fill };
}

function searchForm(params) {
  const type = el(
    "select",
    { name: "type", id: "search-type", "aria-label": t("web_search_type") },
    el("option", { value: "audio" }, t("web_type_audio")),
    el("option", { value: "image" }, t("web_type_image")),
    el("option", { value: "video" }, t("web_type_video")),
  );
  // Outside a search, the kind of the tree one is in (photo, music or video root).
  const kindOfTree = { M1: "image", M2: "audio", M3: "video" }[(params.id || "").split("$")[0]];
  type.value = params.type || kindOfTree || "audio";
  const find = el("input", { type: "search", name: "find", id: "search-find", value: params.find || "", "aria-label": t("web_search_words"), placeholder: t("web_search_words") });
  const form = el("form", { class: "search", role: "search" }, type, find, el("button", { type: "submit" }, t("web_search")));
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    location.hash = `#/search?type=${encodeURIComponent(type.value)}&find=${encodeURIComponent(find.value)}`;
  });
  return form;
}

export async function render(main, params, signal, name) {
  const toTop = pageChosen;
  pageChosen = false;
  const searching = name === "search";
  const id = params.id || "0";
  const page = Math.max(0, parseInt(params.page || "0", 10) || 0);
  const request = searching ? url("/browse/search", { type: params.type || "", find: params.find || "" }) : url("/browse", { id });

  const heading = el("h1", {}, searching ? t("web_search_results", params.find || "") : id === "0" ? t("web_library") : "");
  // Below the heading: what a needed sign-in replaces.
  const body = el("div", { id: "browse-body" });
  main.append(heading, body);
  body.append(searchForm(params));
  // The list could not be had: the heading names the view, never an id.
  let failed = false;
  // The way to the folder, drawn once its names are known; true when every
  // step was named.
  let way = el("nav", { class: "crumbs" });
  const drawWay = () =>
    pathTo(id, signal).then((path) => {
      if (signal.aborted || failed) return true;
      const last = path[path.length - 1];
      heading.textContent = last && last.title !== null ? last.title : t("web_library");
      const drawn = crumbs(path);
      way.replaceWith(drawn);
      way = drawn;
      return path.every((step) => step.title !== null);
    });
  let wayDrawn = Promise.resolve(true);
  if (!searching) {
    body.append(way);
    wayDrawn = drawWay();
  }

  const tools = el("div", { class: "tools" });
  // The folder's own files as one ZIP or M3U: offered only where there are
  // some (an artist or a root holds folders only, and the server answers
  // those with a sentence, not an empty archive).
  const offerFiles = () => {
    tools.append(
      el("a", {
        class: "button",
        href: url("/zip", { id }),
        download: "",
        id: "folder-zip",
        onclick: async (event) => {
          if (!hasCredentials("browsing")) return;
          event.preventDefault();
          location.href = await withToken(id, url("/zip", { id }));
        },
      }, t("web_download_zip")),
      el("a", {
        class: "button",
        href: url("/browse", { id, format: "m3u" }),
        id: "folder-m3u",
        onclick: (event) => {
          event.preventDefault();
          download("/browse", { id, format: "m3u" }, "playlist.m3u").catch(() => {});
        },
      }, t("web_download_m3u")),
    );
  };
  const { bar, update, fill } = selectionBar();
  const stop = selection.listen(update);
  signal.addEventListener("abort", stop);
  const listHolder = el("div", { class: "list", "aria-busy": "true" }, t("web_loading"));
  body.append(tools, bar, listHolder);

  // A first visit reads the list again; paging reuses it.
  let items = params.page ? lists.get(request) : null;
  if (!items) {
    // While the server says to come back later (the library locked by
    // another program): its sentence and Try again in place of the list,
    // and the list once it answers.
    const waiting = waitingView(listHolder);
    try {
      items = (await get(request, { signal, quiet: true, busy: waiting.busy })) || [];
    } catch (error) {
      if (error.name === "AbortError") return;
      failed = true;
      if (!searching) heading.textContent = t("web_library");
      if (refusedView(error, body)) return;
      // The server's sentence in place of the list.
      clear(listHolder);
      listHolder.removeAttribute("aria-busy");
      listHolder.append(el("p", { class: "error", id: "list-refused", role: "alert" }, error.message));
      return;
    }
    lists.set(request, items);
    for (const item of items) titles.set(item.id, item.title);
  }
  if (signal.aborted) return;
  // Names that could not be had while the list waited are asked again.
  wayDrawn.then((named) => {
    if (!named && !signal.aborted) drawWay();
  });
  fill();
  if (!searching && items.some((item) => !item.container)) offerFiles();
  clear(listHolder);
  listHolder.removeAttribute("aria-busy");
  if (items.length === 0) {
    listHolder.append(el("p", { class: "empty" }, searching ? t("web_search_none") : t("web_folder_empty")));
    return;
  }
  // Pick every media item of this page.
  const start = Math.min(page, Math.ceil(items.length / PAGE_SIZE) - 1) * PAGE_SIZE;
  const shown = items.slice(start, start + PAGE_SIZE);
  for (const item of shown) shownIn.set(item.id, location.hash);
  const media = shown.filter((item) => !item.container);
  if (media.length > 0) {
    const all = el("input", { type: "checkbox", id: "pick-page" });
    all.addEventListener("change", () => {
      for (const item of media) (all.checked ? selection.add(item) : selection.remove(item.id));
      for (const box of listHolder.querySelectorAll("input.pick")) box.checked = all.checked;
    });
    tools.append(el("label", { class: "pick-all" }, all, " ", t("web_pick_page")));
  }
  if (searching) listHolder.append(el("p", { class: "meta", id: "search-count", role: "status" }, t("web_found", items.length)));
  const goTo = (n) => {
    const base = searching ? `#/search?type=${encodeURIComponent(params.type || "")}&find=${encodeURIComponent(params.find || "")}` : `#/browse?id=${encodeURIComponent(id)}`;
    pageChosen = true;
    location.hash = `${base}&page=${n}`;
  };
  const ul = el("ul", { class: "entries", id: "entries" });
  for (const item of shown) ul.append(row(item, signal));
  if (items.length > PAGE_SIZE) listHolder.append(pager(items.length, PAGE_SIZE, start / PAGE_SIZE, goTo));
  listHolder.append(ul);
  if (items.length > PAGE_SIZE) listHolder.append(pager(items.length, PAGE_SIZE, start / PAGE_SIZE, goTo));
  if (toTop) window.scrollTo(0, 0);
}
