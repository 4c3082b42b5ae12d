// Small shared pieces of the views: the confirmation dialog, what a view
// shows without the password it needs or for an address the server does
// not admit, the sentence under a refused field, the pager and the
// selection of library items.
import { addressRefused, get, heldText, hideNotice } from "./api.js";
import { clear, el } from "./dom.js";
import { t } from "./labels.js";

// Asks a yes/no question in the page's own dialog; resolves true for yes.
export function confirmDialog(text) {
  const dialog = document.getElementById("confirm");
  dialog.querySelector("#confirm-text").textContent = text;
  dialog.returnValue = "";
  return new Promise((resolve) => {
    dialog.addEventListener("close", () => resolve(dialog.returnValue === "yes"), { once: true });
    dialog.showModal();
  });
}

// Shows the view again (its menu entry does the same).
const showAgain = () => window.dispatchEvent(new HashChangeEvent("hashchange"));

// The one rule of every view for the answers that end it: what `box` holds
// gives way to a card that says why, and true is returned; the view then
// ends there and starts nothing that would ask again by itself (no
// refresh, no retry, no poll), so nothing comes back until the person asks.
// False for every other answer.
//
// 403 for the address (the server does not admit the address the request
// came from, which only its owner can change in the settings): the
// server's refusal in the person's language, with the address, and a
// button that tries again; on an administration view also the library,
// where it admits the address (offerLibrary).
//
// 401 (the sign-in was cancelled or refused, or only the library's
// password is known, as for a visitor under the server's outside name):
// this part needs that password, and a button that asks for it again and
// shows the view (for the administration also the library, one tap away
// where it admits the address: on a phone the menu is folded away). 429 (the address sent too many
// wrong passwords and is held off): the card says how long to wait,
// counting down, and offers the Sign in button once the wait is over: the
// page itself sends no password meanwhile (api.js forgets the one held
// off), so the right one typed then gets in at once.
export function refusedView(error, box) {
  if (addressRefused(error)) {
    hideNotice();
    clear(box);
    box.removeAttribute("aria-busy");
    const values = error.problem.values && typeof error.problem.values === "object" ? error.problem.values : {};
    const buttons = el("div", { class: "buttons" }, el("button", { type: "button", id: "address-refused-again", onclick: showAgain }, t("web_try_again")));
    const card = el(
      "div",
      { class: "card", id: "address-refused", role: "alert", dataset: { address: String(values.address ?? "") } },
      el("p", { id: "address-refused-text" }, error.message),
      buttons,
    );
    box.append(card);
    if (error.area === "control") offerLibrary(card, buttons, "refused-library");
    return true;
  }
  if (!error || (error.status !== 401 && error.status !== 429)) return false;
  hideNotice();
  clear(box);
  box.removeAttribute("aria-busy");
  const library = error.area === "browsing";
  const text = el("p", { id: "sign-in-text" });
  const again = el("button", { type: "button", id: "sign-in-again", onclick: showAgain }, t("web_login_ok"));
  const buttons = el("div", { class: "buttons" }, again);
  const card = el(
    "div",
    { class: "card", id: "sign-in-needed", role: "status", dataset: { area: library ? "library" : "administration" } },
    text,
    buttons,
  );
  box.append(card);
  if (!library) offerLibrary(card, buttons, "sign-in-library");
  if (error.status === 401) {
    text.textContent = t(library ? "web_needs_library" : "web_needs_admin");
    return true;
  }
  // Held off: the seconds left, from the server's Retry-After.
  card.dataset.held = "1";
  again.hidden = true;
  const until = Date.now() + Math.max(1, error.retryAfter || 1) * 1000;
  const tick = () => {
    if (!card.isConnected) return;
    const left = Math.ceil((until - Date.now()) / 1000);
    if (left > 0) {
      text.textContent = heldText(left);
      setTimeout(tick, Math.min(1000, until - Date.now() - (left - 1) * 1000));
      return;
    }
    delete card.dataset.held;
    text.textContent = t("web_held_over");
    again.hidden = false;
  };
  tick();
  return true;
}

// The card of a view that waits for the server, with a button that asks
// again at once: id "server-lost" while the server cannot be reached,
// "server-busy" while it answers "not now" (the library locked by another
// program), with the server's sentence in the person's language.
function waitCard(id, text) {
  return el(
    "div",
    { class: "card", id, role: "alert" },
    el("p", { id: `${id}-text` }, text),
    el("div", { class: "buttons" }, el("button", { type: "button", id: `${id}-again`, onclick: showAgain }, t("web_try_again"))),
  );
}

// What a view shows while the server cannot be reached and it waits for
// the answer (the request retries; the view shows itself when it comes):
// its name, that, and a button that asks again at once.
export function showLost(main, heading) {
  waitingView(main, heading).lost();
}

// What a view shows in `box` while its request waits for the server (the
// request's lost and busy callbacks): the card of the wait, under the
// heading `heading` where one is given. A card is drawn again only when
// what it says changes; the view clears `box` once the answer comes.
export function waitingView(box, heading = null) {
  let shown = "";
  const show = (id, text) => {
    if (shown === `${id}\n${text}`) return;
    shown = `${id}\n${text}`;
    clear(box);
    box.removeAttribute("aria-busy");
    if (heading !== null) box.append(el("h1", {}, heading));
    box.append(waitCard(id, text));
  };
  return {
    lost: () => show("server-lost", t("web_error_lost")),
    busy: (error) => show("server-busy", error.message),
  };
}

// The library has lists of its own, and may admit an address that the
// administration refuses: the card offers it only when it does. The
// library is asked once, as the card shows (its root, the first thing it
// would show), and nothing more; card.dataset.library says the answer
// ("asking", then "open" or "closed"). Open: the library answered, or it
// asks for its password (401) or for a wait (429), which its own card then
// says. Closed: the same refusal, no answer at all, or the library
// switched off (404).
async function offerLibrary(card, buttons, id) {
  card.dataset.library = "asking";
  let open = true;
  try {
    await get("/browse", { query: { id: "0" }, as: "none", quiet: true, login: false, retry: false });
  } catch (error) {
    open = error.status === 401 || error.status === 429;
  }
  if (!card.isConnected) return;
  card.dataset.library = open ? "open" : "closed";
  if (open) buttons.append(el("a", { class: "button", id, href: "#/browse" }, t("web_open_library")));
}

// The sentence under a field that says why what was typed in it was
// refused (the server's own sentence where it gave one). `note` goes into
// the field's form; show(text) puts the sentence there, marks the field and
// gives it the focus; typing in the field again, or hide(), takes it away.
export function fieldNote(input, id) {
  const note = el("span", { class: "error below", id, role: "alert", hidden: true });
  const hide = () => {
    note.hidden = true;
    input.removeAttribute("aria-invalid");
    input.removeAttribute("aria-describedby");
  };
  input.addEventListener("input", hide);
  return {
    note,
    hide,
    show(text) {
      note.textContent = text;
      note.hidden = false;
      input.setAttribute("aria-invalid", "true");
      input.setAttribute("aria-describedby", id);
      input.focus();
      // Below the field, perhaps below the screen's edge (a phone).
      note.scrollIntoView({ block: "nearest" });
    },
  };
}

// The view shown before this one (its address after "#"), so that an item
// found in a list goes back to that list: the search results, or the page
// of the folder it was on. "" after a reload.
let shownBefore = "";
let shownNow = "";
export function noteView(hash) {
  if (hash === shownNow) return;
  shownBefore = shownNow;
  shownNow = hash;
}
export function previousView() {
  return shownBefore;
}

// The view shown now takes another address (a playlist renamed in its
// view), without being shown again: the address replaces its own in the
// browser's history and here.
export function renameView(hash) {
  history.replaceState(history.state, "", hash);
  shownNow = location.hash;
}

// A pager for `total` entries in pages of `size`; onPage(n) with n from 0.
export function pager(total, size, page, onPage) {
  const pages = Math.max(1, Math.ceil(total / size));
  const nav = el("nav", { class: "pager", "aria-label": t("web_pages") });
  const go = (n) => () => onPage(Math.min(pages - 1, Math.max(0, n)));
  nav.append(
    el("button", { type: "button", onclick: go(0), disabled: page === 0, "aria-label": t("web_page_first") }, "«"),
    el("button", { type: "button", onclick: go(page - 1), disabled: page === 0, "aria-label": t("web_page_prev") }, "‹"),
    el("span", { class: "pager-text" }, t("web_page_of", page + 1, pages, total)),
    el("button", { type: "button", onclick: go(page + 1), disabled: page >= pages - 1, "aria-label": t("web_page_next") }, "›"),
    el("button", { type: "button", onclick: go(pages - 1), disabled: page >= pages - 1, "aria-label": t("web_page_last") }, "»"),
  );
  return nav;
}

// The items a person picked while browsing (kept while the page is open),
// in the order picked: { id, title, type, url }.
const picked = new Map();
const listeners = new Set();

export const selection = {
  has: (id) => picked.has(id),
  add(item) {
    picked.set(item.id, { id: item.id, title: item.title, type: item.type, url: item.url });
    listeners.forEach((fn) => fn());
  },
  remove(id) {
    picked.delete(id);
    listeners.forEach((fn) => fn());
  },
  clear() {
    picked.clear();
    listeners.forEach((fn) => fn());
  },
  items: () => [...picked.values()],
  get size() {
    return picked.size;
  },
  listen(fn) {
    listeners.add(fn);
    return () => listeners.delete(fn);
  },
};

// The type icon that stands for an item without a thumbnail.
export function typeIcon(item) {
  if (item.type === "image") return "icons/image_big.png";
  if (item.type === "audio") return "icons/audio_big.png";
  if (item.type === "video") return "icons/video_big.png";
  return "icons/folder.svg";
}

// The XML list of ids that the playlist and player routes take.
export function idListXml(ids) {
  const escape = (s) => String(s).replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");
  return `<items>${ids.map((id) => `<item id="${escape(id)}"/>`).join("")}</items>`;
}
