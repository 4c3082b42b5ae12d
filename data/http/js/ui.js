// Small shared pieces of the views: the confirmation dialog, the pager and
// the selection of library items.
import { el } from "./dom.js";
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

// A view of the administration whose password the person did not give
// (the sign-in was cancelled, as by a visitor with the library's password
// only): says that it needs the administrator's password, with a button
// that asks for it again and shows the view.
export function signInNeeded() {
  return el(
    "div",
    { class: "card", id: "sign-in-needed", role: "status" },
    el("p", {}, t("web_needs_admin")),
    el("button", { type: "button", id: "sign-in-again", onclick: () => window.dispatchEvent(new HashChangeEvent("hashchange")) }, t("web_login_ok")),
  );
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
