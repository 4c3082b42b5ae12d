// The server's status (followed live) and its commands. Without the
// administrator's password (a visitor under the server's outside name) the
// view says that it needs it, and shows neither facts nor commands.
import { command, get, hideInfo, hideNotice, reviseNotice, showInfo } from "../api.js";
import { clear, el } from "../dom.js";
import { serverText, t } from "../labels.js";
import { confirmDialog, refusedView, waitingView } from "../ui.js";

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

  // Whether another program holds the library now (the status says so, or
  // cannot be read for it).
  const libraryLocked = async () => {
    try {
      return !!(await get("/control/status", { signal, quiet: true, retry: false })).library_locked;
    } catch (error) {
      return error.status === 503 && !!error.problem && error.problem.reason === "library_locked";
    }
  };
  // The notices of commands refused for that lock ({ text, name }): once the
  // status says the program has let go, each that still shows says so.
  let lockRefusals = [];
  const lockGone = () => {
    for (const { text, name } of lockRefusals) reviseNotice(text, t("web_command_lock_over", t(name)));
    lockRefusals = [];
  };

  // A command's button: asks `question` first where there is one, says
  // that the command is under way until the server answers (in place of
  // what an earlier command left: its notice is not this one's), then
  // `done` once the server took it (a scan taken while another program
  // holds the library: extra.waits, that it starts once the program lets
  // go); a refusal names the command.
  const commandButton = (id, name, path, question, done, extra = {}) => {
    const query = extra.query || (() => null);
    const run = async () => {
      if (question && !(await confirmDialog(t(question)))) return;
      const underway = t("web_command_underway", t(name));
      hideNotice();
      showInfo(underway);
      // Said again before the notice would pass, as long as the answer is
      // not there (clearing a large library takes a while).
      const keep = setInterval(() => {
        if (!signal.aborted) showInfo(underway);
      }, 3000);
      try {
        await command(path, query(), { what: t(name) });
        showInfo(t(extra.waits && (await libraryLocked()) ? extra.waits : done));
        refresh();
      } catch (error) {
        hideInfo(); // the refusal is shown by the request
        if (error.problem && error.problem.reason === "library_locked") lockRefusals.push({ text: error.message, name });
      } finally {
        clearInterval(keep);
      }
    };
    return el("button", { type: "button", id, class: extra.danger ? "danger" : null, onclick: run }, t(name));
  };
  const scanButton = (id, name, path) => commandButton(id, name, path, null, "web_done_scan", { waits: "web_done_scan_waits" });

  // Without a scan the library stays empty (after the media database was
  // cleared, the crawler waits): the view says so and offers the scan.
  const scanNeeded = el(
    "div",
    { class: "card", id: "scan-needed", role: "status", hidden: true },
    el("p", {}, t("web_scan_needed")),
    scanButton("cmd-scan-now", "web_scan_now", "/control/scan"),
  );

  const body = el("div", { id: "status-body" });
  main.append(el("h1", {}, t("web_status_title")), body);
  // The facts, or while the server says to come back later (the library
  // locked by another program) its sentence and Try again; the commands
  // stay below.
  const now = el("div", { id: "status-now" }, state, scanNeeded, list);
  body.append(
    now,
    el("h2", {}, t("web_commands")),
    el(
      "div",
      { class: "commands" },
      scanButton("cmd-scan", "web_cmd_scan", "/control/scan"),
      scanButton("cmd-rescan-videos", "web_cmd_rescan_videos", "/control/rescan/videos"),
      commandButton("cmd-restart", "web_cmd_restart", "/control/restart", "web_ask_restart", "web_done_restart"),
      commandButton("cmd-stop", "web_cmd_stop", "/control/stop", "web_ask_stop", "web_done_stop", { danger: true }),
    ),
    el("h2", {}, t("web_maintenance")),
    el(
      "div",
      { class: "commands" },
      commandButton("cmd-clear-db", "web_cmd_clear_db", "/control/db/media/delete", "web_ask_clear_db", "web_done_clear_db", { danger: true }),
      el(
        "span",
        { class: "group" },
        commandButton("cmd-clear-thumbs", "web_cmd_clear_thumbs", "/control/db/thumb/delete", "web_ask_clear_thumbs", "web_done_clear_thumbs", {
          danger: true,
          query: () => (thumbsUser.checked ? { del_user_thumbs: 1 } : null),
        }),
        el("label", {}, thumbsUser, " ", t("web_clear_user_thumbs")),
      ),
    ),
  );

  let timer = null;
  // One ask at a time: a command's refresh while the poll waits for the
  // server joins that wait.
  let asking = null;
  const refresh = () => {
    if (!asking) asking = ask().finally(() => (asking = null));
    return asking;
  };
  async function ask() {
    clearTimeout(timer);
    try {
      const s = await get("/control/status", { signal, quiet: true, retry: false, busy: waitingView(now).busy });
      // Served: the facts in place of the card.
      if (!list.isConnected) {
        clear(now);
        now.append(state, scanNeeded, list);
      }
      clear(list);
      for (const [label, value] of rows(s)) list.append(el("dt", {}, t(label)), el("dd", { dataset: { key: label } }, value));
      if (!s.library_locked) lockGone();
      state.textContent = t("web_running");
      state.classList.remove("lost");
      // Said only of a library that lists nothing: a scan also waits (as
      // "Scan pending") beside another program's lock, while the library
      // lists what it holds.
      const listed = s.photo_count + s.music_count + s.video_count;
      scanNeeded.hidden = serverText(s.crawling_status) !== t("status_pending") || listed > 0;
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
