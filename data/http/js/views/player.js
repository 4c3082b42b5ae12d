// The players: the server's own audio player and the remote players that
// registered with it. Play the picked items or a playlist, pause, stop,
// skip, seek and set the volume; the status follows the player live
// through the long-poll route.
import { command, get, request, showError } from "../api.js";
import { clear, el, formatTime } from "../dom.js";
import { t } from "../labels.js";
import { playlistItems } from "./playlists.js";
import { idListXml, refusedView, selection } from "../ui.js";

const CHOICE_KEY = "kr-player";

function parsePlaylist(text) {
  try {
    const list = typeof text === "string" ? JSON.parse(text) : text;
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

export async function render(main, params, signal) {
  // Below the heading: what a needed sign-in replaces; after that the view
  // asks the server nothing more by itself.
  const body = el("div", { id: "player-body" });
  main.append(el("h1", {}, t("web_player_title")), body);
  let signInShown = false;
  const signIn = (error) => (signInShown = signInShown || refusedView(error, body));
  let players;
  try {
    players = (await get("/player/list", { signal })) || [];
  } catch (error) {
    if (error.name === "AbortError" || signIn(error)) return;
    throw error;
  }
  if (signal.aborted) return;
  if (players.length === 0) {
    body.append(el("p", { class: "empty", id: "player-none" }, t("web_player_none")));
    return;
  }
  let uid = sessionStorage.getItem(CHOICE_KEY) || (players.find((p) => p.default) || players[0]).uid;
  if (!players.some((p) => p.uid === uid)) uid = players[0].uid;

  const chooser = el("fieldset", { class: "players" }, el("legend", {}, t("web_player_choose")));
  for (const p of players) {
    const radio = el("input", { type: "radio", name: "player", value: p.uid, id: `player-${p.uid}`, checked: p.uid === uid });
    radio.addEventListener("change", () => {
      uid = p.uid;
      sessionStorage.setItem(CHOICE_KEY, uid);
      refresh();
    });
    chooser.append(el("label", {}, radio, " ", p.name || p.uid));
  }

  const state = el("p", { class: "state", id: "player-state", "aria-live": "polite" });
  const position = el("input", { type: "range", id: "player-position", min: 0, max: 0, value: 0, step: 1, "aria-label": t("web_player_position") });
  const time = el("span", { class: "meta", id: "player-time" });
  const volume = el("input", { type: "range", id: "player-volume", min: 0, max: 100, value: 0, step: 5, "aria-label": t("web_player_volume") });
  const queue = el("ol", { class: "entries ordered", id: "player-queue" });
  let status = { status: "stopped", position: 0, volume: 0, index: -1 };
  let playlist = [];

  // Carries out a command, then shows the player's state. A command the
  // player cannot carry out in the state it is in by now (409: another
  // page or device changed it meanwhile) is said in plain words.
  const act = async (work) => {
    try {
      await work();
    } catch (error) {
      if (error.name === "AbortError" || signIn(error)) return;
      showError(error.status === 409 ? t("web_player_not_now") : error.message);
    }
    refresh();
  };
  const send = (path, query) => act(() => command(`/player${path}`, { player: uid, ...query }, { quiet: true }));
  const playIds = async (ids, index) => {
    if (ids.length === 0) return;
    await act(() => request("POST", "/player/play", { query: { index, player: uid }, form: { xml: idListXml(ids) }, as: "none", retry: false, quiet: true }));
  };
  // Play: goes on when paused; when stopped, plays the queue from its
  // current item.
  const play = () => (status.status === "paused" ? send("/play") : playIds(playlist.map((p) => p.id), Math.max(0, status.index)));

  const transport = {};
  const button = (id, label, action) => (transport[id] = el("button", { type: "button", id, "aria-label": t(label), title: t(label), onclick: action }, t(label)));
  const volumeDown = button("player-volume-down", "web_player_quieter", () => send("/volume/down"));
  const volumeUp = button("player-volume-up", "web_player_louder", () => send("/volume/up"));
  // Only what the player can do now is offered: a sound is loaded (playing
  // or paused) for pause, stop, seeking and the volume; the queue holds
  // items for play (when stopped), previous and next.
  const offer = (s, queued) => {
    const loaded = s.status === "playing" || s.status === "paused";
    const focused = document.activeElement;
    const can = {
      "player-prev": queued,
      "player-play": s.status === "paused" || (s.status === "stopped" && queued),
      "player-pause": s.status === "playing",
      "player-stop": loaded,
      "player-next": queued,
    };
    for (const [id, allowed] of Object.entries(can)) transport[id].disabled = !allowed;
    for (const control of [position, volume, volumeDown, volumeUp]) control.disabled = !loaded;
    // The keyboard stays in the player when the button it was on goes.
    if (focused && focused.disabled && Object.values(transport).includes(focused)) {
      const next = Object.values(transport).find((b) => !b.disabled);
      if (next) next.focus();
    }
  };

  const show = (s) => {
    status = s;
    playlist = parsePlaylist(s.playlist);
    const current = playlist[s.index];
    state.textContent = `${t(`web_player_${s.status}`)}${current ? " — " + current.title : ""}`;
    state.dataset.status = s.status;
    offer(s, playlist.length > 0);
    const length = current && current.duration_raw ? current.duration_raw : 0;
    position.max = String(length);
    if (document.activeElement !== position) position.value = String(s.position || 0);
    time.textContent = `${formatTime(s.position || 0)} / ${formatTime(length)}`;
    if (document.activeElement !== volume) volume.value = String(Math.round((s.volume || 0) * 100));
    clear(queue);
    playlist.forEach((item, i) => {
      queue.append(el("li", { class: i === s.index ? "entry current" : "entry", "aria-current": i === s.index ? "true" : null },
        el("button", { type: "button", class: "link", onclick: () => playIds(playlist.map((p) => p.id), i) }, item.title || item.id),
        el("span", { class: "meta" }, item.artist || "")));
    });
  };

  async function refresh() {
    if (signInShown) return;
    try {
      show(await get("/player/status/get", { query: { player: uid }, signal, quiet: true, retry: false }));
    } catch (error) {
      signIn(error); // else keeps the last status
    }
  }

  position.addEventListener("change", () => send("/seek", { position: position.value }));
  volume.addEventListener("change", () => send("/volume/set", { volume: (Number(volume.value) / 100).toFixed(2) }));

  const actions = el("div", { class: "tools" });
  if (params.play === "selection" && selection.size > 0) {
    actions.append(el("button", { type: "button", id: "player-play-selection", onclick: () => playIds(selection.items().map((i) => i.id), 0) }, t("web_play_selection_n", selection.size)));
  }
  if (params.playlist) {
    actions.append(el("button", {
      type: "button",
      id: "player-play-playlist",
      onclick: async () => playIds((await playlistItems(params.playlist)).map((i) => i.id), 0),
    }, t("web_play_playlist", params.playlist)));
  }

  body.append(
    chooser,
    actions,
    state,
    el("div", { class: "transport" },
      button("player-prev", "web_player_prev", () => send("/prev")),
      button("player-play", "web_player_play", play),
      button("player-pause", "web_player_pause", () => send("/pause")),
      button("player-stop", "web_player_stop", () => send("/stop")),
      button("player-next", "web_player_next", () => send("/next"))),
    el("div", { class: "field" }, el("label", { for: "player-position" }, t("web_player_position")), el("div", { class: "row" }, position, time)),
    el("div", { class: "field" }, el("label", { for: "player-volume" }, t("web_player_volume")), el("div", { class: "row" }, volumeDown, volume, volumeUp)),
    el("h2", {}, t("web_player_queue")),
    queue,
  );
  await refresh();

  // Live status: wait on the long-poll route; each answer is the newest
  // status of the server's own player. Remote players are asked now and
  // then, and the position moves on by itself while playing.
  (async () => {
    while (!signal.aborted && !signInShown) {
      try {
        const pushed = await get("/player/subscribe", { signal, quiet: true, retry: false });
        if (pushed && pushed.uid === uid) show(pushed);
        else if (pushed) refresh();
      } catch (error) {
        if (error.name === "AbortError" || signIn(error)) return;
        await new Promise((r) => setTimeout(r, 2000));
      }
    }
  })();
  const tick = setInterval(() => {
    if (status.status === "playing") {
      status.position = (status.position || 0) + 1;
      if (document.activeElement !== position) position.value = String(status.position);
    }
  }, 1000);
  const poll = setInterval(refresh, 5000);
  signal.addEventListener("abort", () => {
    clearInterval(tick);
    clearInterval(poll);
  });
}
