// The one place where the pages talk to the server.
//
// Every request goes through request(): it adds the credentials the person
// entered (the browser's own password prompt is never used: requests carry
// no browser credentials, so a 401 comes back to us), asks for credentials
// on a 401 and repeats the request, shows every other error to the person,
// and when the server cannot be reached shows that it is lost and retries
// until it answers again. A view may also wait for a server that answers
// "not now" (503 with Retry-After) and ask again when it says (busy).
//
// Credentials the server answered with 401 (wrong) or 429 (the address is
// held off for sending too many wrong ones; they were not even checked) are
// forgotten at once: nothing is sent again that the person did not type
// again. A guess kept and sent by itself once a hold is over would be
// checked then, count as one more wrong password and hold the address off
// longer, the owner typing the right one included.
import { t } from "./labels.js";

// The two password areas of the server: the administration under /control
// and everything else (browsing, contents, playlists, player).
const AREA_KEY = { control: "kr-auth-control", browsing: "kr-auth-browsing" };
export const RETRY_MS = 2000;

let onlineListeners = [];
let offline = false;

// message: the server's sentence when it gave one, else a general text;
// sentence: the server's sentence alone ("" when it gave none); problem:
// the answer's problem details (RFC 9457) when the server gave them (a
// request that asks for them with Accept: application/problem+json), else
// null.
// area: the password area of the request ("control" or "browsing");
// retryAfter: for 429, the seconds the server holds the address off; for
// 503, the seconds it asked the page to wait before asking again (0: it
// named none).
export class ApiError extends Error {
  constructor(status, message, sentence = "", problem = null, area = "", retryAfter = 0) {
    super(message);
    this.status = status;
    this.sentence = sentence;
    this.problem = problem;
    this.area = area;
    this.retryAfter = retryAfter;
  }
}

// "{n} seconds" in the page's language, in the plural form the number takes.
export function secondsText(n) {
  let form = "other";
  try {
    form = new Intl.PluralRules(document.documentElement.lang || "en").select(n);
  } catch {
    form = n === 1 ? "one" : "other";
  }
  const id = `web_seconds_${form}`;
  return t(t(id) === id ? "web_seconds_other" : id, n);
}

// A refused change that is sent again by itself: why, and when.
export function resendText(error) {
  return `${error.message} ${t("web_resend_in", secondsText(error.retryAfter))}`;
}

// What the page says to an address held off for `seconds`.
export function heldText(seconds) {
  return t("web_held", secondsText(seconds));
}

// The refusals the server gives a reason for (problem details), with the
// names of the values each sentence takes, in order: the page words them in
// the person's language (label web_refused_<reason>).
const REASONS = {
  playlist_name_blank: [],
  playlist_name_unsafe: [],
  playlist_name_not_utf8: [],
  playlist_name_too_long: ["max"],
  playlist_taken: ["name"],
  share_no_folder: ["path"],
  share_unreadable: ["path"],
  share_taken: ["path"],
  share_taken_as: ["path", "stored"],
  tree_empty: [],
  address_not_admitted: ["address"],
  address_not_admitted_proxied: ["address"],
  address_not_admitted_unnamed: [],
  library_locked: [],
  upload_room: [],
  body_not_kept: [],
  disk_full: [],
};

// The refusals after which the server carried out nothing of the request
// and asks to send it again after Retry-After: a change the person made is
// then sent again by itself (RESEND_MAX times at most), never lost. A full
// disk (507, disk_full) is not among them: waiting makes no room there, so
// the change stays with the view that made it, to be saved again.
const NOTHING_DONE = ["library_locked", "upload_room", "body_not_kept"];
const RESEND_MAX = 12;

// The seconds an answer's Retry-After asks to wait (a number of seconds or
// an HTTP date); null when it names none.
function retryAfterOf(response) {
  const value = (response.headers.get("Retry-After") || "").trim();
  if (/^\d+$/.test(value)) return Number(value);
  const at = value ? Date.parse(value) : NaN;
  return Number.isNaN(at) ? null : Math.max(0, Math.ceil((at - Date.now()) / 1000));
}

// How long a view waits at most between two asks of a server that said to
// come back later, whatever its Retry-After says, and at least.
const BUSY_WAIT_S = { min: 1, max: 60 };

// Whether the server refused the request for the address it came from (not
// in the allowed addresses): nothing the page does changes that, only the
// server's owner can.
export function addressRefused(error) {
  return !!error && error.status === 403 && !!error.problem && String(error.problem.reason).startsWith("address_not_admitted");
}

// The refusal in the person's language; "" when the page has no words for
// its reason (the server's own sentence is shown). A refusal of a change
// or of a command (`what`: the command's name) is worded for it where the
// page has words of its own for that (label web_refused_<reason>_change or
// _command, the latter with the command's name): a locked library keeps a
// rescan from starting, not a page from showing again.
function reasonText(problem, change, what) {
  if (!problem || !Object.prototype.hasOwnProperty.call(REASONS, problem.reason)) return "";
  const values = problem.values && typeof problem.values === "object" ? problem.values : {};
  const id = `web_refused_${problem.reason}`;
  const own = what ? `${id}_command` : `${id}_change`;
  if ((change || what) && t(own) !== own) return t(own, what || "");
  const text = t(id, ...REASONS[problem.reason].map((name) => String(values[name] ?? "")));
  return text === id ? "" : text;
}

// The utility routes that belong to the administration.
const ADMIN_UTILS = ["/utils/folders/list", "/utils/port/open", "/utils/check_update", "/utils/log"];

export function areaOf(path) {
  return path.startsWith("/control") || ADMIN_UTILS.includes(path) ? "control" : "browsing";
}

export function authHeader(area) {
  return sessionStorage.getItem(AREA_KEY[area]) || "";
}

export function hasCredentials(area) {
  return authHeader(area) !== "";
}

// Forgets the area's credentials when they are still `sent` (the person may
// have typed others meanwhile).
function forgetSent(area, sent) {
  if (sent && authHeader(area) === sent) sessionStorage.removeItem(AREA_KEY[area]);
}

function setCredentials(area, user, password) {
  const bytes = new TextEncoder().encode(`${user}:${password}`);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  sessionStorage.setItem(AREA_KEY[area], "Basic " + btoa(binary));
}

export function forgetCredentials() {
  for (const key of Object.values(AREA_KEY)) sessionStorage.removeItem(key);
}

// Listeners told when the server is lost (false) or back (true).
export function onConnection(listener) {
  onlineListeners.push(listener);
}

// Tells the page whether the server answered (false) or could not be
// reached (true); the pages' requests tell it themselves.
export function setOffline(value) {
  if (offline === value) return;
  offline = value;
  const banner = document.getElementById("offline");
  if (banner) banner.hidden = !value;
  for (const listener of onlineListeners) listener(!value);
}

// Shows an error to the person; it stays until dismissed or replaced, and
// goes with the view it was shown in (see hideNotice).
let noticeView = "";
export function showError(text) {
  const box = document.getElementById("notice");
  if (!box) return;
  noticeView = location.hash;
  box.querySelector(".notice-text").textContent = text;
  box.hidden = false;
}

// Says why the server refused a change: its sentence in `note`, the
// paragraph by the button that sends the change again (the change stays on
// screen); the notice when the answer had no sentence (the server could not
// be reached).
export function showRefusedIn(note, error) {
  if (!error.sentence) {
    showError(error.message);
    return;
  }
  note.textContent = error.sentence;
  note.hidden = false;
  // On a narrow screen the buttons can sit at its bottom edge, and what is
  // said under them below it.
  note.scrollIntoView({ block: "nearest" });
}

// Hides the error notice unless it belongs to the view `keepFor`.
export function hideNotice(keepFor = null) {
  const box = document.getElementById("notice");
  if (box && noticeView !== keepFor) box.hidden = true;
}

// The error notice while it shows and says `text`; else null.
function noticeSaying(text) {
  const box = document.getElementById("notice");
  return text && box && !box.hidden && box.querySelector(".notice-text").textContent === text ? box : null;
}

// Hides the error notice while it still says `text` (nothing when ""):
// what it says is no longer so.
export function withdrawNotice(text) {
  const box = noticeSaying(text);
  if (box) box.hidden = true;
}

// Says `revised` in the error notice in place of `text`, while it still
// says that: what it said is no longer so.
export function reviseNotice(text, revised) {
  const box = noticeSaying(text);
  if (box) box.querySelector(".notice-text").textContent = revised;
}

// A passing notice; it belongs to the view it was shown in (see hideInfo).
let infoView = "";
export function showInfo(text) {
  const box = document.getElementById("info");
  if (!box) return;
  infoView = location.hash;
  box.textContent = text;
  box.hidden = false;
  clearTimeout(showInfo.timer);
  showInfo.timer = setTimeout(() => {
    box.hidden = true;
  }, 4000);
}

// Hides the passing notice, unless it belongs to the view `keepFor` (an
// action that shows its notice and then moves to another view keeps it).
export function hideInfo(keepFor = null) {
  const box = document.getElementById("info");
  if (box && infoView !== keepFor) box.hidden = true;
}

// Asks for a user name and password for the area; resolves true when the
// person entered them, false when they cancelled. `rejected`: the server
// refused the ones sent, which the dialog says (keeping the user name).
// One box at a time, and each asks for its own area: requests of the area
// whose box is open wait for that box; a request of the other area waits
// until it is answered or closed, then opens its own. A box that no request
// waits for any longer (the view that asked was left: `signal`) closes; the
// request that left throws AbortError.
let openLogin = null;

function aborted() {
  return new DOMException("aborted", "AbortError");
}

function openBox(area, rejected) {
  const dialog = document.getElementById("login");
  const form = dialog.querySelector("form");
  dialog.querySelector(".login-area").textContent = t(area === "control" ? "web_login_control" : "web_login_browsing");
  const user = form.elements.user.value;
  form.reset();
  const wrong = dialog.querySelector(".login-error");
  wrong.textContent = rejected ? t("web_login_wrong") : "";
  wrong.hidden = !rejected;
  if (rejected) form.elements.user.value = user;
  const login = { area, waiting: 0, close: null, answer: null };
  login.answer = new Promise((resolve) => {
    const cancelButton = dialog.querySelector(".login-cancel");
    // Once: a later box shows in the same dialog.
    let finished = false;
    const done = (ok) => {
      if (finished) return;
      finished = true;
      form.removeEventListener("submit", submit);
      dialog.removeEventListener("cancel", cancel);
      cancelButton.removeEventListener("click", cancel);
      if (dialog.open) dialog.close();
      if (openLogin === login) openLogin = null;
      resolve(ok);
    };
    const submit = (event) => {
      event.preventDefault();
      setCredentials(area, form.elements.user.value, form.elements.password.value);
      done(true);
    };
    const cancel = (event) => {
      event.preventDefault();
      done(false);
    };
    login.close = () => done(false);
    form.addEventListener("submit", submit);
    dialog.addEventListener("cancel", cancel);
    cancelButton.addEventListener("click", cancel);
  });
  dialog.showModal();
  (rejected && user ? form.elements.password : form.elements.user).focus();
  return login;
}

// Waits for the box's answer; throws AbortError when `signal` ends first.
function answerOf(login, signal) {
  login.waiting += 1;
  return new Promise((resolve, reject) => {
    let left = false;
    const leave = () => {
      left = true;
      login.waiting -= 1;
      if (login.waiting === 0) login.close();
      reject(aborted());
    };
    if (signal) signal.addEventListener("abort", leave, { once: true });
    login.answer.then((ok) => {
      if (signal) signal.removeEventListener("abort", leave);
      if (left) return;
      login.waiting -= 1;
      resolve(ok);
    });
  });
}

async function askCredentials(area, rejected, signal) {
  for (;;) {
    if (signal && signal.aborted) throw aborted();
    if (!openLogin) openLogin = openBox(area, rejected);
    if (openLogin.area === area) return answerOf(openLogin, signal);
    // The other area's box: its answer first.
    await openLogin.answer;
  }
}

// Waits `ms`; AbortError when `signal` aborts first. The abort listener
// goes with the wait, so a loop that waits on one signal holds nothing.
export function sleep(ms, signal) {
  return new Promise((resolve, reject) => {
    const stop = () => {
      clearTimeout(timer);
      reject(aborted());
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", stop);
      resolve();
    }, ms);
    signal?.addEventListener("abort", stop, { once: true });
  });
}

// The problem details of an error answer (application/problem+json), or
// null.
function problemDetails(body, type) {
  if (!(type || "").startsWith("application/problem+json")) return null;
  try {
    const problem = JSON.parse(body);
    return problem && typeof problem === "object" ? problem : null;
  } catch {
    return null;
  }
}

// The sentence of an error answer, as plain text: the page "Error 400 -
// Bad Request: <sentence>" (HTML, the sentence escaped), a plain text
// answer that is the sentence alone, or the "detail" of problem details;
// "" when the answer gives none.
export function serverSentence(body, type = "") {
  if ((type || "").startsWith("text/plain")) return body.trim().slice(0, 1000);
  const problem = problemDetails(body, type);
  if (problem) return typeof problem.detail === "string" ? problem.detail.trim().slice(0, 1000) : "";
  const match = /^Error \d+ - [^:]*: ([\s\S]+)$/.exec(body.trim());
  if (!match) return "";
  const sentence = new DOMParser().parseFromString(match[1], "text/html").documentElement.textContent.trim();
  return sentence.charAt(0).toUpperCase() + sentence.slice(1);
}

export function url(path, query) {
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query || {})) {
    if (value !== undefined && value !== null) params.set(key, String(value));
  }
  const text = params.toString();
  return text ? `${path}?${text}` : path;
}

// request(method, path, options) -> the answer, read as options.as says:
// "json" (default), "text", "xml" (a parsed document), "blob" or "none".
// options: query (object), form (object sent as a URL-encoded body), plain
// (a text body), headers (more request headers),
// quiet (no error shown), login (false: no credentials prompt on 401),
// signal (AbortSignal), retry (default: true for GET: wait for a lost
// server and repeat), lost (called each time the server could not be
// reached, before the wait), busy (a GET: called with the ApiError each
// time the server answers 503 with Retry-After, as while another program
// holds the library; the request then waits as long as it says, within
// BUSY_WAIT_S, and asks again; without it such an answer is thrown),
// what (a command's name, for the words of its refusal), cache (the
// fetch's cache mode; default "no-store"), onResponse (called with a
// successful answer's Response before its body is read: its headers).
// A change (any method but GET) that the server refuses having done
// nothing of it (NOTHING_DONE) is sent again after its Retry-After, up to
// RESEND_MAX times; each time busy(error) is called, else the notice says
// why and when, and goes once the request has its answer. Then it is
// thrown.
export async function request(method, path, options = {}) {
  const waited = { notice: "" };
  try {
    return await exchange(method, path, options, waited);
  } finally {
    withdrawNotice(waited.notice);
  }
}

// request(), which puts the notice of its waits in waited.notice.
async function exchange(method, path, options, waited) {
  const { query, form, plain, as = "json", quiet = false, login = true, signal, lost, busy, what, cache = "no-store", onResponse } = options;
  const retry = options.retry ?? method === "GET";
  const change = method !== "GET";
  const area = areaOf(path);
  // The sign-in is asked for at most three times for one request.
  let asked = 0;
  let resent = 0;
  for (;;) {
    // Proves to the server that this page sent the request: a page of
    // another site cannot add the header without the server's consent,
    // which it never gives.
    // A refusal the server gives a reason for comes as problem details,
    // which the page words in the person's language.
    const headers = { Accept: "*/*, application/problem+json", ...(options.headers || {}), "X-Requested-With": "XMLHttpRequest" };
    const auth = authHeader(area);
    if (auth) headers.Authorization = auth;
    let body;
    if (form) {
      headers["Content-Type"] = "application/x-www-form-urlencoded; charset=utf-8";
      body = new URLSearchParams(form).toString();
    } else if (plain !== undefined) {
      headers["Content-Type"] = "text/plain; charset=utf-8";
      body = plain;
    }
    let response;
    try {
      response = await fetch(url(path, query), { method, headers, body, credentials: "omit", cache, signal });
    } catch (error) {
      if (error.name === "AbortError") throw error;
      setOffline(true);
      if (!retry) {
        if (!quiet) showError(t("web_error_lost"));
        throw new ApiError(0, t("web_error_lost"));
      }
      // A view that was left meanwhile draws nothing into the next one.
      if (signal && signal.aborted) throw aborted();
      if (lost) lost();
      await sleep(RETRY_MS, signal);
      continue;
    }
    setOffline(false);
    if (response.status === 401 || response.status === 429) forgetSent(area, auth);
    if (response.status === 429) {
      // Held off: nothing was checked. The views say how long to wait
      // (ui.js refusedView) and ask again only when the person signs in.
      await response.arrayBuffer().catch(() => {});
      const seconds = Math.max(1, retryAfterOf(response) || 1);
      const text = heldText(seconds);
      if (!quiet) showError(text);
      throw new ApiError(429, text, text, null, area, seconds);
    }
    if (response.status === 401 && login) {
      // Read to its end first (see below), whatever the person answers.
      await response.arrayBuffer().catch(() => {});
      if (asked < 3 && (await askCredentials(area, auth !== "", signal))) {
        asked += 1;
        continue;
      }
      if (!quiet) showError(t("web_error_401"));
      throw new ApiError(401, t("web_error_401"), "", null, area);
    }
    if (!response.ok && response.status !== 204) {
      // The server says why in a sentence; the page shows that sentence,
      // in the person's language where the server names its reason.
      const body = await response.text().catch(() => "");
      const type = response.headers.get("Content-Type");
      const problem = problemDetails(body, type);
      const sentence = reasonText(problem, change, what) || serverSentence(body, type);
      const wait = retryAfterOf(response);
      const error = new ApiError(response.status, sentence || `${t("web_error_request")} (${response.status})`, sentence, problem, area, wait ?? 0);
      const again = change ? !!problem && NOTHING_DONE.includes(problem.reason) && resent < RESEND_MAX : !!busy;
      if (response.status === 503 && wait !== null && again) {
        if (signal && signal.aborted) throw aborted();
        error.retryAfter = Math.min(BUSY_WAIT_S.max, Math.max(BUSY_WAIT_S.min, wait));
        if (change) resent += 1;
        if (busy) {
          busy(error);
        } else {
          waited.notice = resendText(error);
          showError(waited.notice);
        }
        await sleep(error.retryAfter * 1000, signal);
        continue;
      }
      if (!quiet) showError(sentence || `${error.message}: ${method} ${path}`);
      throw error;
    }
    if (onResponse) onResponse(response);
    if (as === "none" || response.status === 204) {
      // Read to its end all the same: a body left unread keeps the request
      // open, and the browser reports it aborted when the page moves on.
      // The status has answered already: a read that fails changes nothing.
      await response.arrayBuffer().catch(() => {});
      return null;
    }
    if (as === "text") return response.text();
    if (as === "blob") return response.blob();
    if (as === "xml") {
      const text = await response.text();
      return new DOMParser().parseFromString(text, "application/xml");
    }
    const text = await response.text();
    return text ? JSON.parse(text) : null;
  }
}

export const get = (path, options) => request("GET", path, options);

// A command route (its success is the page "Error 200 - OK").
export const command = (path, query, options = {}) => request("GET", path, { query, as: "none", retry: false, ...options });

// An address that the browser itself fetches (an <audio>, <img> or download
// link cannot carry our credentials), for the object `id`: with a
// short-lived access token when browsing asks for a password.
export async function withToken(id, target) {
  if (!hasCredentials("browsing")) return target;
  try {
    const token = await request("GET", "/token", { query: { id }, as: "text", quiet: true, retry: false });
    return `${target}${target.includes("?") ? "&" : "?"}token=${encodeURIComponent(token.trim())}`;
  } catch {
    return target;
  }
}

// Shows a picture of the library (a thumbnail, its address `src`) in the
// image `img`, once the image comes near the screen. Where the library's
// credentials were entered in the page, the picture is fetched as every
// other request is, with them: an <img> cannot carry them, and under a name
// that is not the server's own (a dynamic DNS name) the library asks for
// its password for thumbnails too. Otherwise the browser fetches it itself.
// `missing` runs when there is no picture (or it could not be had). A
// fetch still running when the view is left (`signal`) is ended.
const nearScreen = typeof IntersectionObserver === "function"
  ? new IntersectionObserver((entries) => {
    for (const entry of entries) {
      if (!entry.isIntersecting) continue;
      nearScreen.unobserve(entry.target);
      const load = pictureLoads.get(entry.target);
      pictureLoads.delete(entry.target);
      if (load) load();
    }
  }, { rootMargin: "300px" })
  : null;
const pictureLoads = new WeakMap();

export function showPicture(img, src, signal, missing) {
  if (!hasCredentials("browsing")) {
    img.addEventListener("error", missing, { once: true });
    img.src = src;
    return;
  }
  const load = async () => {
    if (signal && signal.aborted) return;
    let blob = null;
    try {
      blob = await request("GET", src, { as: "blob", quiet: true, login: false, retry: false, signal, cache: "default" });
    } catch {
      blob = null;
    }
    if (!blob || blob.size === 0) {
      if (!(signal && signal.aborted)) missing();
      return;
    }
    const href = URL.createObjectURL(blob);
    const free = () => URL.revokeObjectURL(href);
    img.addEventListener("load", free, { once: true });
    img.addEventListener("error", () => {
      free();
      missing();
    }, { once: true });
    img.src = href;
  };
  if (!nearScreen) {
    load();
    return;
  }
  pictureLoads.set(img, load);
  nearScreen.observe(img);
  if (signal) {
    signal.addEventListener("abort", () => {
      nearScreen.unobserve(img);
      pictureLoads.delete(img);
    }, { once: true });
  }
}

// Saves a file of the server (a playlist, the log) through the browser: it
// is fetched as every other request is, with the credentials entered in the
// page, and handed over as a download. A plain link would make the browser
// ask for the password with its own prompt.
export async function download(path, query, fileName) {
  const blob = await request("GET", path, { query, as: "blob", retry: false });
  const href = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = href;
  link.download = fileName;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(href), 60000);
}

// The address of an item's file (extra: more query text).
export function mediaUrl(item, extra) {
  let target = item.url;
  if (extra) target += (target.includes("?") ? "&" : "?") + extra;
  return withToken(item.id, target);
}
