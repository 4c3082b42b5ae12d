// The server's status (followed live) and its commands. Without the
// administrator's password (a visitor under the server's outside name) the
// view says that it needs it, and shows neither facts nor commands.
import { command, get, showInfo } from "../api.js";
import { clear, el } from "../dom.js";
import { serverText, t } from "../labels.js";
import { confirmDialog, refusedView } from "../ui.js";

const POLL_MS = 3000;

function rows(s) {
  return [
    ["web_status_scan", serverText(s.crawling_status)],
    ["web_status_photos", s.photo_count],
    ["web_status_music", s.music_count],
    ["web_status_videos", s.video_count],
    ["web_status_db", s.db_size_kb],
    ["web_status_address", s.local_ip],
    ["web_status_port", s.config_port],
    ["web_status_web", `http://${location.host}/`],
    ["web_status_browsing", s.browsing_enabled ? t("web_on") : t("web_off")],
    ["web_status_uptime", s.uptime],
    ["web_status_version", s.version],
  ];
}

export async function render(main, params, signal) {
  const list = el("dl", { class: "facts", id: "status-facts" });
  const state = el("p", { class: "state", id: "server-state" });
  const thumbsUser = el("input", { type: "checkbox", id: "thumbs-user" });

  const run = async (path, query, question, done) => {
    if (question && !(await confirmDialog(question))) return;
    try {
      await command(path, query);
      showInfo(done);
      refresh();
    } catch {
      /* shown by the request */
    }
  };

  // Without a scan the library stays empty (after the media database was
  // cleared, the crawler waits): the view says so and offers the scan.
  const scanNeeded = el(
    "div",
    { class: "card", id: "scan-needed", role: "status", hidden: true },
    el("p", {}, t("web_scan_needed")),
    el("button", { type: "button", id: "cmd-scan-now", onclick: () => run("/control/scan", null, null, t("web_done_scan")) }, t("web_scan_now")),
  );

  const body = el("div", { id: "status-body" });
  main.append(el("h1", {}, t("web_status_title")), body);
  body.append(
    state,
    scanNeeded,
    list,
    el("h2", {}, t("web_commands")),
    el(
      "div",
      { class: "commands" },
      el("button", { type: "button", id: "cmd-scan", onclick: () => run("/control/scan", null, null, t("web_done_scan")) }, t("web_cmd_scan")),
      el("button", { type: "button", id: "cmd-rescan-videos", onclick: () => run("/control/rescan/videos", null, null, t("web_done_scan")) }, t("web_cmd_rescan_videos")),
      el("button", { type: "button", id: "cmd-restart", onclick: () => run("/control/restart", null, t("web_ask_restart"), t("web_done_restart")) }, t("web_cmd_restart")),
      el("button", { type: "button", id: "cmd-stop", class: "danger", onclick: () => run("/control/stop", null, t("web_ask_stop"), t("web_done_stop")) }, t("web_cmd_stop")),
    ),
    el("h2", {}, t("web_maintenance")),
    el(
      "div",
      { class: "commands" },
      el("button", { type: "button", id: "cmd-clear-db", class: "danger", onclick: () => run("/control/db/media/delete", null, t("web_ask_clear_db"), t("web_done_clear_db")) }, t("web_cmd_clear_db")),
      el(
        "span",
        { class: "group" },
        el("button", {
          type: "button",
          id: "cmd-clear-thumbs",
          class: "danger",
          onclick: () => run("/control/db/thumb/delete", thumbsUser.checked ? { del_user_thumbs: 1 } : null, t("web_ask_clear_thumbs"), t("web_done_clear_thumbs")),
        }, t("web_cmd_clear_thumbs")),
        el("label", {}, thumbsUser, " ", t("web_clear_user_thumbs")),
      ),
    ),
  );

  let timer = null;
  async function refresh() {
    clearTimeout(timer);
    try {
      const s = await get("/control/status", { signal, quiet: true, retry: false });
      clear(list);
      for (const [label, value] of rows(s)) list.append(el("dt", {}, t(label)), el("dd", { dataset: { key: label } }, value));
      state.textContent = t("web_running");
      state.classList.remove("lost");
      scanNeeded.hidden = serverText(s.crawling_status) !== t("status_pending");
    } catch (error) {
      if (error.name === "AbortError") return;
      // Not retried: only the card's button asks again.
      if (refusedView(error, body)) return;
      // Lost, or the server's own sentence when it answered.
      state.textContent = error.status ? error.message : t("web_offline");
      state.classList.add("lost");
    }
    if (!signal.aborted) timer = setTimeout(refresh, POLL_MS);
  }
  signal.addEventListener("abort", () => clearTimeout(timer));
  await refresh();
}
