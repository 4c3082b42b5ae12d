// The playlist view in Debian's chromium with long playlists: a library of
// 6 000 tracks (each its own file and tags) and two playlists over it, of
// 6 000 entries and of 95 808 (the tracks in turn). Each is opened at phone
// and laptop width, and its first track moved down a few times. Printed
// per playlist and width:
//   - first row: milliseconds from the start of the page's navigation to
//     the first row of the playlist in the page;
//   - longest block: the longest task of the page's main thread until then
//     (the page answers nothing meanwhile), and their sum beyond 50 ms each;
//   - rows: the rows in the page;
//   - move: milliseconds from a press of "move down" to the next frame
//     drawn after it (median and highest of the moves);
//   - saved: seconds from the first move to "Saved." (the save sends the
//     whole list), and the longest task of the main thread from the first
//     row until then (the list read in the background, the save);
//   - server CPU: user+sys seconds of the server process from the
//     navigation to the first row, and to "Saved.";
//   - the saved file is checked: the first track moved down once per move.
// Run on a home network of its own after a build:
//   tests/browser/lan.sh node bench/web_pages/playlist_view.mjs [moves] [only]
// KR_BIN_DIR names another build's bin folder (the build before). `only`:
// "6000" or "95808" for one playlist alone.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { PHONE, Server, WIDE, launchBrowser } from "../../tests/browser/harness.mjs";

const MOVES = Number(process.argv[2] || 5);
const ONLY = process.argv[3] || "";
const TRACKS = 6000;

// ID3v2.3 text frames in ISO-8859-1.
function tag(title, artist, album) {
  const frame = (id, text) => {
    const data = Buffer.concat([Buffer.from([0]), Buffer.from(text, "latin1")]);
    const head = Buffer.alloc(10);
    head.write(id, 0, "latin1");
    head.writeUInt32BE(data.length, 4);
    return Buffer.concat([head, data]);
  };
  const frames = Buffer.concat([frame("TIT2", title), frame("TPE1", artist), frame("TALB", album)]);
  const n = frames.length;
  return Buffer.concat([Buffer.from([0x49, 0x44, 0x33, 3, 0, 0, (n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f]), frames]);
}

// `count` tracks in album folders of 100: one second of tone without tags,
// each behind a tag of its own. Returns their paths.
function makeTracks(folder, count) {
  fs.mkdirSync(folder, { recursive: true });
  const tone = path.join(folder, ".tone.mp3");
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-map_metadata", "-1", "-id3v2_version", "0", "-write_xing", "0", "-c:a", "libmp3lame", "-b:a", "32k", tone]);
  const audio = fs.readFileSync(tone);
  fs.rmSync(tone);
  const files = [];
  for (let i = 0; i < count; i += 1) {
    const album = Math.floor(i / 100);
    const dir = path.join(folder, `Album ${String(album).padStart(3, "0")}`);
    if (i % 100 === 0) fs.mkdirSync(dir, { recursive: true });
    const file = path.join(dir, `t${String(i).padStart(6, "0")}.mp3`);
    fs.writeFileSync(file, Buffer.concat([tag(`Track ${i}`, `Artist ${album % 37}`, `Album ${album}`), audio]));
    files.push(file);
  }
  return files;
}

// Before the page's own scripts: when the first row of the playlist came,
// and every long task of the main thread.
function watchPage() {
  window.__bench = { firstRow: null, tasks: [] };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__bench.tasks.push([entry.startTime, entry.duration]);
  }).observe({ type: "longtask", buffered: true });
  new MutationObserver((changes, observer) => {
    if (document.querySelector("#playlist-items li.entry")) {
      window.__bench.firstRow = performance.now();
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
}

// A press of the down button of the row `row` (from 0), in the page, and
// the time to the next frame drawn after it.
function moveDown(row) {
  return new Promise((resolve) => {
    const button = document.querySelectorAll("#playlist-items li.entry button.down")[row];
    const t0 = performance.now();
    button.click();
    requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// User+sys seconds of the server process so far.
function serverCpu(server) {
  const fields = fs.readFileSync(`/proc/${server.process.pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), "kr-bench-home-"));
const files = makeTracks(path.join(home, "Music"), TRACKS);
const server = await new Server({ home }).start(900000);
fs.mkdirSync(server.file("playlists"), { recursive: true });
const lists = { 6000: files.slice(0, 6000), 95808: Array.from({ length: 95808 }, (_, i) => files[i % files.length]) };
for (const [name, entries] of Object.entries(lists)) fs.writeFileSync(server.file(`playlists/${name}.m3u`), `#EXTM3U\n${entries.join("\n")}\n`);
console.log(`build: ${process.env.KR_BIN_DIR || "this worktree"}; ${TRACKS} tracks; ${MOVES} moves each`);
try {
  for (const name of Object.keys(lists)) {
    if (ONLY && ONLY !== name) continue;
    for (const [width, viewport] of [["390 px", PHONE], ["1366 px", WIDE]]) {
      // Saved back as it was, so that every run opens the same list.
      fs.writeFileSync(server.file(`playlists/${name}.m3u`), `#EXTM3U\n${lists[name].join("\n")}\n`);
      const browser = await launchBrowser(viewport);
      try {
        const page = await browser.newPage();
        await page.addInitScript(watchPage);
        const cpu0 = serverCpu(server);
        await page.goto(`${server.base}/#/playlist?title=${name}`);
        await page.waitForFunction(() => window.__bench.firstRow !== null, null, { timeout: 900000, polling: 100 });
        const cpuFirst = serverCpu(server) - cpu0;
        const opened = await page.evaluate(() => {
          const until = window.__bench.firstRow;
          const tasks = window.__bench.tasks.filter(([start]) => start < until);
          return {
            firstRow: until,
            longest: Math.max(0, ...tasks.map(([, d]) => d)),
            blocked: tasks.reduce((sum, [, d]) => sum + Math.max(0, d - 50), 0),
            rows: document.querySelectorAll("#playlist-items li.entry").length,
          };
        });
        const movedAt = await page.evaluate(() => performance.now());
        const moves = [];
        for (let i = 0; i < MOVES; i += 1) moves.push(await page.evaluate(moveDown, i));
        await page.waitForFunction(() => document.getElementById("playlist-state")?.textContent === "Saved.", null, { timeout: 1800000, polling: 200 });
        const cpuSaved = serverCpu(server) - cpu0;
        const after = await page.evaluate((from) => ({
          saved: performance.now(),
          longest: Math.max(0, ...window.__bench.tasks.filter(([start]) => start >= from).map(([, d]) => d)),
          rows: document.querySelectorAll("#playlist-items li.entry").length,
        }), opened.firstRow);
        const lines = fs.readFileSync(server.file(`playlists/${name}.m3u`), "utf8").split(/\r?\n/).filter((line) => line && !line.startsWith("#"));
        const expected = [...lists[name].slice(1, MOVES + 1), lists[name][0], ...lists[name].slice(MOVES + 1)];
        const kept = lines.length === expected.length && lines.every((line, i) => line === expected[i]);
        console.log(`${name.padStart(6)} entries, ${width.padEnd(8)} first row ${opened.firstRow.toFixed(0).padStart(7)} ms   longest block ${opened.longest.toFixed(0).padStart(6)} ms (sum beyond 50 ms: ${opened.blocked.toFixed(0)})   rows ${String(opened.rows).padStart(6)} (after the moves ${after.rows})   move median ${median(moves).toFixed(0).padStart(6)} ms, highest ${Math.max(...moves).toFixed(0).padStart(6)} ms   saved ${((after.saved - movedAt) / 1000).toFixed(1)} s after the first move, longest block meanwhile ${after.longest.toFixed(0)} ms   server CPU ${cpuFirst.toFixed(2)} s to the first row, ${cpuSaved.toFixed(2)} s to "Saved."   file ${kept ? "as moved" : `WRONG (${lines.length} lines)`}`);
      } finally {
        await browser.close();
      }
    }
  }
} finally {
  await server.stop();
  server.remove();
  fs.rmSync(home, { recursive: true, force: true });
}
