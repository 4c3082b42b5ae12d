// Debian's chromium saving a playlist through the page's own code while
// hostile hosts hold the room for uploads: 8 addresses x 4 connections,
// each the head of a PUT /playlist announcing 16 MiB that then sends
// nothing (or 1.1 KB/s), opened again when answered or closed. The
// playlist saved is large enough (about 200 KB) to need room on the disk
// budget. Run on a home network of its own after a build:
//   tests/browser/lan.sh node bench/web_pages/upload_room.mjs [tries] [rate]
// (under lan.sh the attackers get addresses 10.99.0.10-17 beside the
// browser's). It prints each save's answer and seconds.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Server, holdUploadRoom, launchBrowser, makeLibrary } from "../../tests/browser/harness.mjs";

const TRIES = Number(process.argv[2] || 3);
const RATE = Number(process.argv[3] || 0);

const home = fs.mkdtempSync(path.join(os.tmpdir(), "kr-bench-home-"));
await makeLibrary(home);
const server = await new Server({ home }).start();
const hold = holdUploadRoom(server.port, RATE);
await sleep(3000);
const browser = await launchBrowser();
const page = await browser.newPage();
await page.goto(`${server.base}/#/playlists`);
await page.waitForSelector("#playlist-new-name");
for (let t = 0; t < TRIES; t += 1) {
  const result = await page.evaluate(async (n) => {
    const { savePlaylist } = await import("/js/views/playlists.js");
    const ids = [];
    for (let i = 0; i < 4000; i += 1) ids.push(`M2$S1$F1000$F1001$F1002$${i}`);
    const started = performance.now();
    try {
      await savePlaylist(`room ${n}`, ids);
      return { answer: "saved", seconds: (performance.now() - started) / 1000 };
    } catch (error) {
      return { answer: `refused ${error.status ?? ""} ${error.message ?? error}`, seconds: (performance.now() - started) / 1000 };
    }
  }, t);
  console.log(`save ${t + 1}: ${result.answer} in ${result.seconds.toFixed(2)} s`);
  await sleep(2000);
}
hold.stop();
console.log(`attack (${RATE ? `${RATE} B/s` : "bodiless"}) ended: ${JSON.stringify(hold.ends)}`);
await browser.close();
await server.stop();
process.exit(0);
