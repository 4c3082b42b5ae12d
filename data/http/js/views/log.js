// The server's log and the update check (both need the administrator's
// password).
import { download, get } from "../api.js";
import { el } from "../dom.js";
import { t } from "../labels.js";
import { refusedView } from "../ui.js";

export async function render(main, params, signal) {
  const pre = el("pre", { class: "log", id: "log-text", tabindex: "0", "aria-label": t("web_log_title") });
  const updates = el("p", { id: "update-answer", "aria-live": "polite" });
  const body = el("div", { id: "log-body" });
  const load = async () => {
    pre.textContent = t("web_loading");
    try {
      const text = await get("/utils/log", { as: "text", signal, quiet: true });
      // The newest lines matter most: show the end of a long log.
      const lines = text.split("\n");
      pre.textContent = lines.slice(-2000).join("\n");
      pre.scrollTop = pre.scrollHeight;
    } catch (error) {
      if (error.name === "AbortError" || refusedView(error, body)) return;
      pre.textContent = t("web_log_unavailable");
    }
  };
  // What the server's check found, in a sentence of the page's language
  // (the server's own sentence for an outcome the page does not know).
  const outcome = (found) => {
    switch (found.outcome) {
      case "current": return t("web_update_current");
      case "newer": return t(found.channel === "beta" ? "web_update_newer_beta" : "web_update_newer", found.release);
      case "unreachable": return t("web_update_unreachable");
      case "unreadable": return t("web_update_unreadable");
      case "off": return t("web_update_off", t("web_cfg_update_check"));
      default: return found.sentence || t("web_update_failed");
    }
  };
  const check = async () => {
    updates.textContent = t("web_update_checking");
    try {
      const found = await get("/utils/check_update", { quiet: true, retry: false });
      updates.textContent = outcome(found || {});
      updates.dataset.outcome = (found && found.outcome) || "";
      await load();
    } catch (error) {
      if (refusedView(error, body)) return;
      updates.textContent = error.sentence || t("web_update_failed");
    }
  };
  main.append(el("h1", {}, t("web_log_title")), body);
  body.append(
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
}
