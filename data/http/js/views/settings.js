// The settings that the configuration route carries, grouped as the
// configuration file groups them. Password fields start empty and are sent
// only when something was typed: the stored digest is never shown.
import { get, hideInfo, request, showInfo, showRefusedIn } from "../api.js";
import { clear, el, xmlEscape } from "../dom.js";
import { applyLabels, knownLanguages, loadLabels, nameOfLanguage, t } from "../labels.js";
import { refusedView } from "../ui.js";

// [path, kind, choices]: kind text, bool, number, list (";"-separated),
// choice, password, level (the logging level attribute), locale (a
// language of the server), language (a language tag such as de-DE; the
// stored "locale", the server's own language, shows as an empty field).
const SECTIONS = [
  ["general", [
    ["general/friendly_name", "text"],
    ["general/locale", "locale"],
    ["general/update_check", "choice", ["none", "stable", "beta"]],
    ["general/logging", "level", ["debug", "verbose", "info", "warn", "error", "fatal"]],
    ["general/upnp_enabled", "bool"],
    ["general/scan_startup", "bool"],
    ["general/scan_background", "bool"],
    ["general/scan_scheduled", "bool"],
    ["general/scan_time", "number"],
    ["general/ignored_paths", "list"],
    ["general/ignored_files", "list"],
    ["general/cache_thumbnails", "bool"],
    ["general/rotate_images", "bool"],
    ["general/artist_thumbnail_type", "choice", ["montage", "download"]],
    ["general/search_video_thumbnails", "bool"],
    ["general/search_video_filename_cleanup", "list"],
    ["general/moviedb_lang", "language"],
    ["general/download_lyrics", "bool"],
    ["general/save_lyrics_mode", "choice", ["no", "confirm", "yes"]],
    ["general/save_lyrics_type", "choice", ["tags", "txt", "lrc"]],
  ]],
  ["network", [
    ["network/forced_local_ip", "text"],
    ["network/http_config_ports", "list"],
  ]],
  ["security", [
    ["security/upnp_allowed_ips", "list"],
    ["security/config_allowed_ips", "list"],
    ["security/config_protected", "bool"],
    ["security/config_username", "text"],
    ["security/config_password", "password"],
    ["security/browsing_enabled", "bool"],
    ["security/browsing_allowed_ips", "list"],
    ["security/browsing_protected", "choice", ["never", "outside", "always"]],
    ["security/browsing_username", "text"],
    ["security/browsing_password", "password"],
  ]],
  ["navigation", [
    ["navigation/use_album_artist", "bool"],
    ["navigation/show_compilations", "bool"],
    ["navigation/collapse_one_node_trees", "bool"],
    ["navigation/show_all_items_entry", "bool"],
    ["navigation/mute_prefixes", "list"],
    ["navigation/sort_artist_albums", "choice", ["alpha", "chrono"]],
  ]],
  ["player", [
    ["player/local", "bool"],
    ["player/uid", "text"],
    ["player/sonos_url", "text"],
  ]],
];

// The longest text the server takes for a field: the field stops the
// person's typing there. The server decides all the same, and the page
// shows its sentence when it refuses.
const MAX_LENGTH = {
  "general/friendly_name": 63,
  "network/forced_local_ip": 253,
  "security/config_username": 128,
  "security/config_password": 1024,
  "security/browsing_username": 128,
  "security/browsing_password": 1024,
  "player/uid": 255,
  "player/sonos_url": 2048,
};

// The language tag that stands for the server's own language.
const SERVER_LANGUAGE = "locale";

const fieldId = (path) => "cfg-" + path.replace(/\//g, "-");
const labelId = (path) => "web_cfg_" + path.split("/").pop();

function find(doc, path) {
  let node = doc.documentElement;
  for (const part of path.split("/")) {
    node = node ? [...node.children].find((child) => child.nodeName === part) : null;
  }
  return node;
}

function readValue(doc, path, kind) {
  const node = find(doc, path);
  if (!node) return "";
  if (kind === "level") return node.getAttribute("level") || "";
  return node.textContent;
}

function control(path, kind, choices, value, locales) {
  const id = fieldId(path);
  if (kind === "bool") return el("input", { type: "checkbox", id, name: path, checked: value === "1" || value.toLowerCase() === "true" });
  if (kind === "choice" || kind === "level" || kind === "locale") {
    const select = el("select", { id, name: path });
    const options = kind === "locale" ? locales.map((l) => [l.id, l.name]) : choices.map((c) => [c, t(`web_opt_${c}`)]);
    for (const [key, text] of options) select.append(el("option", { value: key }, text));
    if (value && ![...select.options].some((o) => o.value === value)) select.append(el("option", { value }, value));
    select.value = value;
    return select;
  }
  const maxlength = MAX_LENGTH[path];
  if (kind === "password") return el("input", { type: "password", id, name: path, value: "", autocomplete: "new-password", placeholder: t("web_password_unchanged"), maxlength });
  if (kind === "language") {
    const own = value.toLowerCase() === SERVER_LANGUAGE;
    return el("input", { type: "text", id, name: path, value: own ? "" : value, placeholder: t("web_opt_locale"), spellcheck: "false" });
  }
  if (kind === "number") return el("input", { type: "number", id, name: path, value, inputmode: "numeric" });
  return el("input", { type: "text", id, name: path, value, spellcheck: "false", maxlength });
}

function documentFrom(form) {
  const groups = {};
  for (const [section, fields] of SECTIONS) {
    for (const [path, kind] of fields) {
      const input = form.elements[path];
      if (!input) continue;
      const [group, key] = path.split("/");
      let xml;
      if (kind === "bool") xml = `<${key}>${input.checked ? "1" : "0"}</${key}>`;
      else if (kind === "level") xml = `<${key} level="${xmlEscape(input.value)}"/>`;
      else if (kind === "language") xml = `<${key}>${xmlEscape(input.value.trim() || SERVER_LANGUAGE)}</${key}>`;
      else if (kind === "password") {
        if (!input.value) continue;
        xml = `<${key}>${xmlEscape(input.value)}</${key}>`;
      } else xml = `<${key}>${xmlEscape(input.value)}</${key}>`;
      (groups[group] = groups[group] || []).push(xml);
      void section;
    }
  }
  return `<configuration>${Object.entries(groups).map(([g, items]) => `<${g}>${items.join("")}</${g}>`).join("")}</configuration>`;
}

function parse(text) {
  return new DOMParser().parseFromString(text, "application/xml");
}

// The settings a refusal of the server names ("... fill in a user name
// (security/config_username) ..."), in the order it names them: for an
// answer without problem details.
function namedFields(form, sentence) {
  const paths = SECTIONS.flatMap(([, fields]) => fields.map(([path]) => path));
  return paths
    .map((path) => ({ path, at: sentence.indexOf(path) }))
    .filter(({ path, at }) => at >= 0 && form.elements[path])
    .sort((a, b) => a.at - b.at)
    .map(({ path }) => form.elements[path]);
}

// How the page words each reason of a refusal (the server's problem
// details, sdk/config_refusal.h): the label and its arguments, from the
// reason's values and the labels of the fields it names.
const REFUSALS = {
  too_long: (v, fields) => [`web_refused_too_long_${v.unit}`, fields[0], v.length],
  too_many: (v, fields) => ["web_refused_too_many", fields[0], v.items],
  entry_too_long: (v, fields) => [`web_refused_entry_too_long_${v.unit}`, fields[0], v.length],
  entry_form: (v, fields) => [`web_refused_entry_${v.form}`, fields[0], v.entry],
  text_form: (v, fields) => [`web_refused_text_${v.form}`, fields[0], v.value],
  number_range: (v, fields) => ["web_refused_number_range", fields[0], v.low, v.high, v.value],
  password_needed: (v, fields) => [`web_refused_password_${v.area}_${fields.length}`, ...fields],
  self_excluded: (v, fields) => ["web_refused_self_excluded", fields[0], v.address],
  value_needed: (v, fields) => ["web_refused_value_needed", fields[0]],
};

// The refusal in the person's language, naming each field by its label;
// "" when the page has no words for it (the server's sentence is shown).
function refusalText(problem) {
  const words = REFUSALS[problem.reason];
  const paths = Array.isArray(problem.settings) ? problem.settings : [];
  const fields = paths.map((path) => t(labelId(path)));
  if (!words || paths.length === 0 || fields.some((label, i) => label === labelId(paths[i]))) return "";
  const [id, ...args] = words(problem.values || {}, fields);
  const text = t(id, ...args);
  return text === id ? "" : text;
}

function clearRefusal(form) {
  for (const note of form.querySelectorAll(".refusal")) note.remove();
  for (const input of form.querySelectorAll("[aria-invalid]")) {
    input.removeAttribute("aria-invalid");
    input.removeAttribute("aria-describedby");
  }
}

// Shows the server's refusal under the first field it concerns, worded in
// the person's language with the fields' labels, and marks every field it
// concerns; false when it concerns none of the page's fields.
function showRefusal(form, error) {
  const problem = error.problem;
  const fields = problem && Array.isArray(problem.settings)
    ? problem.settings.map((path) => form.elements[path]).filter((input) => input)
    : namedFields(form, error.sentence);
  if (fields.length === 0) return false;
  const sentence = (problem && refusalText(problem)) || error.sentence;
  const id = `${fields[0].id}-refused`;
  fields[0].closest(".field").append(el("span", { class: "error refusal", id, role: "alert" }, sentence));
  for (const input of fields) {
    input.setAttribute("aria-invalid", "true");
    input.setAttribute("aria-describedby", id);
  }
  fields[0].focus();
  fields[0].scrollIntoView({ block: "center" });
  return true;
}

// The languages of the server, by name; the languages the page knows when
// the server's list cannot be had, with the configured one named by its
// own language file.
async function serverLanguages(configured, signal) {
  let list = null;
  try {
    list = await get("/control/locales", { signal, quiet: true, login: false, retry: false });
  } catch {
    list = null;
  }
  if (Array.isArray(list) && list.length > 0) return list;
  list = knownLanguages();
  if (configured && !list.some((language) => language.id === configured)) {
    list.push({ id: configured, name: await nameOfLanguage(configured) });
  }
  return list;
}

export async function render(main, params, signal) {
  main.append(el("h1", {}, t("web_settings_title")));
  const holder = el("div", { "aria-busy": "true" }, t("web_loading"));
  main.append(holder);
  let text;
  try {
    text = await get("/control/config", { as: "text", signal });
  } catch (error) {
    if (error.name === "AbortError" || refusedView(error, holder)) return;
    holder.removeAttribute("aria-busy");
    holder.textContent = error.message;
    return;
  }
  if (signal.aborted) return;
  // The server's languages, asked for once the configuration came: with the
  // same rights, so without a second sign-in.
  const configured = readValue(parse(text), "general/locale", "locale");
  const locales = await serverLanguages(configured, signal);
  if (signal.aborted) return;
  const draw = (doc) => {
    clear(holder);
    holder.removeAttribute("aria-busy");
    const form = el("form", { id: "settings", class: "settings" });
    for (const [section, fields] of SECTIONS) {
      const set = el("fieldset", {}, el("legend", {}, t(`web_cfg_${section}`)));
      for (const [path, kind, choices] of fields) {
        const input = control(path, kind, choices, readValue(doc, path, kind), locales || []);
        const row = kind === "bool"
          ? el("div", { class: "field check" }, input, el("label", { for: input.id }, t(labelId(path))))
          : el("div", { class: "field" }, el("label", { for: input.id }, t(labelId(path))), input);
        set.append(row);
      }
      form.append(set);
    }
    // Why the server kept nothing of a save, where it names no field (its
    // disk is full): by the button that saves again, with every change
    // still on screen, until the next save.
    const unsaved = el("p", { class: "error below", id: "settings-unsaved", role: "alert", hidden: true });
    form.append(el("div", { class: "buttons sticky" }, el("button", { type: "submit", id: "settings-save" }, t("web_save")), unsaved));
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      clearRefusal(form);
      unsaved.hidden = true;
      let answer;
      try {
        // A refusal comes as problem details: the page words it itself.
        const headers = { Accept: "application/xml, application/problem+json" };
        answer = await request("PATCH", "/control/config", { form: { xml: documentFrom(form) }, headers, as: "text", retry: false, quiet: true });
      } catch (error) {
        // Refused: nothing was changed; the server says why, by the fields
        // concerned when it names them.
        hideInfo();
        if (refusedView(error, holder)) return;
        if (!(error.sentence && showRefusal(form, error))) showRefusedIn(unsaved, error);
        return;
      }
      // The server's language may have changed: what it names follows.
      await loadLabels();
      applyLabels();
      showInfo(t("web_saved"));
      draw(parse(answer));
    });
    holder.append(form);
  };
  draw(parse(text));
}
