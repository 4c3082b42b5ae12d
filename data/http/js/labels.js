// The labels of the pages, read from the server's language files
// (/control/locale). The chosen language is kept in the browser; without a
// choice the server's configured language is used. Labels missing in a
// language fall back to English, then to their id.
//
// The server names a few things itself, in its own language: the roots and
// entries of the navigation trees, unknown artists, albums and genres, and
// the state of the scan. The page shows those in its language too
// (serverText, libraryTitle).
import { request } from "./api.js";

const BASE_LOCALE = "en_US";
const CHOICE_KEY = "kr-locale";
// The labels whose texts the server puts into its answers.
const SERVER_LABEL = /^(media_|node_|all_\w+_items$|unknown_|status_)/;

let table = {};
let languageName = "";
// Text of a server label in the server's language -> its id.
let serverLabels = new Map();

export function t(id, ...args) {
  let text = Object.prototype.hasOwnProperty.call(table, id) ? table[id] : id;
  args.forEach((arg, i) => {
    // A function: "$&" and the like in the argument stay as they are.
    text = text.replace(`{${i}}`, () => String(arg));
  });
  return text;
}

export function currentLanguageName() {
  return languageName;
}

export function chosenLocale() {
  return localStorage.getItem(CHOICE_KEY) || "";
}

async function readLanguage(id) {
  const doc = await request("GET", "/control/locale", { query: id ? { id } : {}, as: "xml", quiet: true, login: false });
  const root = doc.documentElement;
  if (!root || root.nodeName !== "language") return null;
  const labels = {};
  for (const label of root.getElementsByTagName("label")) {
    labels[label.getAttribute("id")] = label.textContent;
  }
  return { name: root.getAttribute("lang") || "", labels };
}

export async function loadLabels() {
  const base = await readLanguage(BASE_LOCALE).catch(() => null);
  let chosen = await readLanguage(chosenLocale()).catch(() => null);
  if (!chosen && chosenLocale()) chosen = await readLanguage("").catch(() => null);
  table = Object.assign({}, base ? base.labels : {}, chosen ? chosen.labels : {});
  languageName = chosen ? chosen.name : base ? base.name : "";
  const server = chosenLocale() ? await readLanguage("").catch(() => null) : chosen;
  serverLabels = new Map();
  for (const [id, text] of Object.entries(server ? server.labels : {})) {
    if (SERVER_LABEL.test(id) && !serverLabels.has(text)) serverLabels.set(text, id);
  }
  document.documentElement.lang = (chosenLocale() || BASE_LOCALE).replace("_", "-");
}

// A text the server wrote from one of its labels, in the page's language.
export function serverText(text) {
  const id = serverLabels.get(text);
  return id ? t(id) : text;
}

// The title of a library object as the page shows it: a root, a tree entry,
// an "all items" entry or an unknown artist, album or genre (an id whose
// last part is M, Z, S or *) is named by the server; every other title is
// the library's own.
export function libraryTitle(id, title) {
  const last = String(id).split("$").pop();
  return /^[MZS*]/.test(last) ? serverText(title) : title;
}

// The languages that come with the pages (the language files installed
// with them). The server's own list is an administrator's route: a visitor
// who has not signed in chooses from these, and from the language shown.
const SHIPPED_LANGUAGES = [
  { id: "de_DE", name: "Deutsch" },
  { id: "en_US", name: "English" },
];

export function knownLanguages() {
  const list = [...SHIPPED_LANGUAGES];
  if (languageName && !list.some((language) => language.name === languageName)) list.push({ id: chosenLocale(), name: languageName });
  return list.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

// The name of a language of the server, from its language file; its id
// when there is no such file.
export async function nameOfLanguage(id) {
  const language = await readLanguage(id).catch(() => null);
  return (language && language.name) || id;
}

export function chooseLocale(id) {
  localStorage.setItem(CHOICE_KEY, id);
}

// Fills every element that names a label: data-label (its text),
// data-label-title, data-label-aria (aria-label), data-label-placeholder.
export function applyLabels(root = document) {
  for (const node of root.querySelectorAll("[data-label]")) node.textContent = t(node.dataset.label);
  for (const node of root.querySelectorAll("[data-label-title]")) node.title = t(node.dataset.labelTitle);
  for (const node of root.querySelectorAll("[data-label-aria]")) node.setAttribute("aria-label", t(node.dataset.labelAria));
  for (const node of root.querySelectorAll("[data-label-placeholder]")) node.placeholder = t(node.dataset.labelPlaceholder);
  document.title = t("web_title");
}
