// One item of the library: its picture, sound or film played in the page,
// its details, lyrics and film database id, and its download.
import { get, mediaUrl, request, showInfo } from "../api.js";
import { clear, el, formatSize, formatTime } from "../dom.js";
import { t } from "../labels.js";
import { cachedItem, listShowing, parentId } from "./browse.js";
import { previousView, refusedView, selection, waitingView } from "../ui.js";

// The album of a track; for a picture or a film the server's album field
// holds its path in the share: its folder is shown (nothing for a file at
// the top of the share, where it would only repeat the file name).
function albumRow(item) {
  if (item.type === "audio") return ["web_tag_album", item.album];
  const path = item.album || "";
  return ["web_tag_folder", path.includes("/") ? path.slice(0, path.lastIndexOf("/")) : ""];
}

function details(item) {
  const rows = [
    ["web_tag_type", t(`web_type_${item.type}`)],
    ["web_tag_title", item.title],
    ["web_tag_artist", item.artist],
    ["web_tag_performer", item.performer],
    albumRow(item),
    ["web_tag_genre", item.genre],
    ["web_tag_track", item.index],
    ["web_tag_year", item.year],
    ["web_tag_date", item.date],
    ["web_tag_duration", item.duration_raw ? formatTime(item.duration_raw) : ""],
    ["web_tag_resolution", item.width && item.height ? `${item.width} × ${item.height}` : ""],
    ["web_tag_bitrate", item.bitrate ? `${Math.round(item.bitrate)} kbit/s` : ""],
    ["web_tag_codec", item.codec],
    ["web_tag_range", item.dynamic_range],
    ["web_tag_mime", item.mime_type],
    ["web_tag_size", item.size ? formatSize(item.size) : ""],
    ["web_tag_modified", item.last_modified ? new Date(item.last_modified * 1000).toLocaleString(document.documentElement.lang) : ""],
    ["web_tag_moviedb", item.type === "video" ? item.moviedb_id || t("web_none") : ""],
  ];
  const dl = el("dl", { class: "facts", id: "item-facts" });
  for (const [label, value] of rows) {
    if (value === undefined || value === null || value === "" || value === 0) continue;
    dl.append(el("dt", {}, t(label)), el("dd", { dataset: { key: label } }, value));
  }
  return dl;
}

async function viewer(item) {
  const source = await mediaUrl(item);
  // The UPnP server's address of the same file is the second choice.
  const sources = [source, item.upnp_url].filter(Boolean);
  if (item.type === "image") {
    const img = el("img", { class: "picture", id: "media", alt: item.title });
    img.addEventListener("error", () => {
      if (sources.length > 1 && img.src !== new URL(sources[1], location.href).href) img.src = sources[1];
    });
    img.src = sources[0];
    return img;
  }
  const tag = item.type === "video" ? "video" : "audio";
  const media = el(tag, { controls: true, preload: "metadata", id: "media", "aria-label": t("web_play_here", item.title) });
  if (tag === "video") media.setAttribute("playsinline", "");
  for (const src of sources) media.append(el("source", { src }));
  return media;
}

async function lyrics(item, box) {
  let answer;
  try {
    answer = await get("/utils/lyrics", { query: { id: item.id }, quiet: true, retry: false });
  } catch {
    return;
  }
  if (!answer) return;
  clear(box);
  box.append(el("h2", {}, t("web_lyrics")));
  const text = el("textarea", { id: "lyrics-text", rows: 10, "aria-label": t("web_lyrics"), readOnly: !answer.editable }, answer.lyrics || "");
  box.append(answer.found ? el("p", { class: "meta" }, answer.origin || "") : el("p", { class: "meta" }, t("web_lyrics_none")), text);
  if (answer.editable) {
    box.append(
      el("button", {
        type: "button",
        id: "lyrics-save",
        onclick: async () => {
          await request("PUT", "/utils/lyrics", { query: { id: item.id }, plain: text.value, as: "none", retry: false });
          showInfo(t("web_saved"));
        },
      }, t("web_save")),
    );
  }
}

export async function render(main, params, signal) {
  const id = params.id || "";
  // Without the item: why (not there any more, a sign-in needed, a wait,
  // an address the server does not admit, the server's own sentence), and
  // the way to the library.
  const missing = (text) => {
    main.append(el("h1", { id: "item-missing" }, text), el("p", {}, el("a", { href: "#/browse" }, t("web_library"))));
  };
  // While the server cannot be reached, or says to come back later (the
  // library locked by another program): that, under the view's name, until
  // it answers.
  const waiting = waitingView(main, t("web_library"));
  let item = null;
  try {
    item = await get("/item", { query: { id }, signal, quiet: true, retry: true, lost: waiting.lost, busy: waiting.busy });
  } catch (error) {
    if (error.name === "AbortError") return;
    clear(main);
    const body = el("div", { id: "item-body" });
    main.append(el("h1", {}, t("web_library")), body);
    if (refusedView(error, body)) return;
    clear(main);
    missing(error.status === 404 ? t("web_not_found") : error.message);
    return;
  }
  if (signal.aborted) return;
  clear(main);
  // An answer without the item (an older server): the one the lists know.
  if (!item) item = cachedItem(id);
  if (!item) {
    missing(t("web_not_found"));
    return;
  }
  // Back to the list the item was picked from (search results, a page of
  // a folder), else to its folder.
  const from = listShowing(id);
  const back = from && from === previousView() ? from : `#/browse?id=${encodeURIComponent(parentId(id))}`;
  main.append(
    el("nav", { class: "crumbs" }, el("a", { href: back }, t("web_back"))),
    el("h1", { id: "item-title" }, item.title || t("web_untitled")),
  );
  const stage = el("div", { class: "stage" });
  main.append(stage);
  stage.append(await viewer(item));

  const pick = el("button", {
    type: "button",
    id: "item-pick",
    onclick: () => {
      selection.add(item);
      showInfo(t("web_selected", selection.size));
    },
  }, t("web_pick_item"));
  main.append(
    el(
      "div",
      { class: "tools" },
      el("a", { class: "button", id: "item-download", href: await mediaUrl(item, "download=1"), download: "" }, t("web_download")),
      pick,
    ),
    details(item),
  );
  const lyricsBox = el("section", { class: "lyrics", id: "lyrics" });
  main.append(lyricsBox);
  if (item.type === "audio") lyrics(item, lyricsBox);
}
