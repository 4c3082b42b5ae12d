// The web interface: boots the labels, the navigation and the views.
// Each view is a small module with render(container, params, signal); the
// address after "#" names the view and its parameters (#/browse?id=M2).
import { RETRY_MS, get, hasCredentials, hideInfo, hideNotice, onConnection, setOffline, sleep } from "./api.js";
import { clear } from "./dom.js";
import { applyLabels, chooseLocale, chosenLocale, currentLanguageName, knownLanguages, loadLabels, t } from "./labels.js";
import { noteView, showLost } from "./ui.js";

const views = {
  status: () => import("./views/status.js"),
  browse: () => import("./views/browse.js"),
  search: () => import("./views/browse.js"),
  item: () => import("./views/item.js"),
  playlists: () => import("./views/playlists.js"),
  playlist: () => import("./views/playlists.js"),
  player: () => import("./views/player.js"),
  shares: () => import("./views/shares.js"),
  settings: () => import("./views/settings.js"),
  trees: () => import("./views/trees.js"),
  log: () => import("./views/log.js"),
};

let current = null;
let firstView = true;

function parseHash() {
  const hash = location.hash.replace(/^#\/?/, "");
  const [name, query = ""] = hash.split("?");
  const params = Object.fromEntries(new URLSearchParams(query));
  return { name: views[name] ? name : "status", params };
}

async function show() {
  const { name, params } = parseHash();
  noteView(location.hash);
  hideInfo(location.hash);
  hideNotice(location.hash);
  if (current) current.abort();
  current = new AbortController();
  const signal = current.signal;
  for (const link of document.querySelectorAll("#nav a")) {
    const active = link.dataset.view === name || (name === "item" || name === "search" ? link.dataset.view === "browse" : false) || (name === "playlist" && link.dataset.view === "playlists");
    if (active) link.setAttribute("aria-current", "page");
    else link.removeAttribute("aria-current");
  }
  const main = document.getElementById("view");
  // The view's script, loaded when it is first shown. While the server
  // cannot be reached the view says so, and it is asked for again (as a
  // request is) until it comes.
  let module = null;
  for (let said = false; !module; ) {
    try {
      module = await views[name]();
    } catch {
      if (signal.aborted) return;
      setOffline(true);
      if (!said) {
        said = true;
        main.dataset.view = name;
        const entry = document.querySelector("#nav a[aria-current='page']");
        showLost(main, entry ? entry.textContent : "");
      }
      try {
        await sleep(RETRY_MS, signal);
      } catch {
        return;
      }
    }
  }
  if (signal.aborted) return;
  clear(main);
  main.dataset.view = name;
  try {
    await module.render(main, params, signal, name);
    // For the first-render measurements (bench/web_pages).
    if (!signal.aborted) performance.mark("kr-view-rendered", { detail: name });
    // After a move to another view, the keyboard goes on from its content.
    if (!firstView && !signal.aborted && !main.contains(document.activeElement)) main.focus({ preventScroll: true });
    firstView = false;
  } catch (error) {
    if (error.name !== "AbortError") console.error(error);
  }
}

async function fillLanguages() {
  const select = document.getElementById("language");
  // The server's list is an administrator's route: asked for only with the
  // administrator's password entered in the page (a request that can only
  // fail is not sent). Without it, or when it fails, the languages the page
  // knows are offered.
  let list = [];
  if (hasCredentials("control")) {
    try {
      list = (await get("/control/locales", { quiet: true, login: false, retry: false })) || [];
    } catch {
      list = [];
    }
  }
  if (!Array.isArray(list) || list.length === 0) list = knownLanguages();
  clear(select);
  const chosen = chosenLocale();
  for (const language of list) {
    const option = document.createElement("option");
    option.value = language.id;
    option.textContent = language.name;
    option.selected = chosen ? language.id === chosen : language.name === currentLanguageName();
    select.append(option);
  }
  select.closest("label").hidden = list.length === 0;
}

async function boot() {
  await loadLabels();
  applyLabels();
  document.querySelector(".notice-close").addEventListener("click", () => {
    document.getElementById("notice").hidden = true;
  });
  const toggle = document.querySelector(".menu-toggle");
  toggle.addEventListener("click", () => {
    const open = toggle.getAttribute("aria-expanded") !== "true";
    toggle.setAttribute("aria-expanded", String(open));
    document.getElementById("nav").classList.toggle("open", open);
  });
  document.getElementById("nav").addEventListener("click", (event) => {
    toggle.setAttribute("aria-expanded", "false");
    document.getElementById("nav").classList.remove("open");
    // The entry of the view shown shows it again (the address does not
    // change, so no hashchange comes): after a sign-in that was cancelled,
    // or a wait, that is the way to try again.
    const link = event.target.closest("a[href]");
    if (link && link.getAttribute("href") === location.hash) show();
  });
  document.getElementById("language").addEventListener("change", async (event) => {
    chooseLocale(event.target.value);
    hideInfo();
    await loadLabels();
    applyLabels();
    show();
  });
  onConnection((online) => {
    if (online) document.getElementById("info").textContent = t("web_online");
  });
  window.addEventListener("hashchange", show);
  // The languages are offered at once, also while the first view waits for
  // the server (the library locked by another program); after a sign-in
  // in that view, once more with the server's own list.
  const signedIn = hasCredentials("control");
  fillLanguages();
  await show();
  if (hasCredentials("control") !== signedIn) fillLanguages();
  document.body.dataset.ready = "1";
}

boot();
