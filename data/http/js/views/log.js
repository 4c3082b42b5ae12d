// The server's log and the update check.
import { command, download, get, showInfo } from "../api.js";
import { el } from "../dom.js";
import { t } from "../labels.js";

export async function render(main, params, signal) {
  const pre = el("pre", { class: "log", id: "log-text", tabindex: "0", "aria-label": t("web_log_title") });
  const updates = el("p", { id: "update-answer", "aria-live": "polite" });
  const load = async () => {
    pre.textContent = t("web_loading");
    try {
      const text = await get("/utils/log", { as: "text", signal, quiet: true });
      // The newest lines matter most: show the end of a long log.
      const lines = text.split("\n");
      pre.textContent = lines.slice(-2000).join("\n");
      pre.scrollTop = pre.scrollHeight;
    } catch (error) {
      if (error.name !== "AbortError") pre.textContent = t("web_log_unavailable");
    }
  };
  const check = async () => {
    updates.textContent = t("web_update_checking");
    try {
      await command("/utils/check_update", null, { quiet: true });
      updates.textContent = t("web_update_done");
      await load();
      const found = pre.textContent.split("\n").filter((line) => /update|version/i.test(line)).pop();
      if (found) updates.textContent = found;
    } catch {
      updates.textContent = t("web_update_failed");
    }
  };
  main.append(
    el("h1", {}, t("web_log_title")),
    el(
      "div",
      { class: "tools" },
      el("button", { type: "button", id: "log-reload", onclick: load }, t("web_reload")),
      el("a", {
        class: "button",
        href: "/utils/log",
        id: "log-download",
        onclick: (event) => {
          event.preventDefault();
          download("/utils/log", null, "korvelandine.log").catch(() => {});
        },
      }, t("web_download")),
      el("button", { type: "button", id: "update-check", onclick: check }, t("web_update_check")),
    ),
    updates,
    pre,
  );
  await load();
  void showInfo;
}
