// Debian's chromium saving a playlist through the page's own code while
// hostile hosts hold the room for uploads: 8 addresses x 4 connections,
// each the head of a PUT /playlist announcing 16 MiB that then sends
// nothing (or 1.1 KB/s), opened again when answered or closed. The
// playlist saved is large enough (about 200 KB) to need room on the disk
// budget. Run on a home network of its own after a build:
//   tests/browser/lan.sh node bench/web_pages/upload_room.mjs [tries] [rate]
// (under lan.sh the attackers get addresses 10.99.0.10-17 beside the
// browser's). It prints each save's answer and seconds.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { SERVER_ADDRESS, Server, launchBrowser, makeLibrary } from "../../tests/browser/harness.mjs";

const TRIES = Number(process.argv[2] || 3);
const RATE = Number(process.argv[3] || 0);

const attackers = [];
if (process.env.KR_LAN_ADDRESS) {
  for (let i = 10; i < 18; i += 1) {
    const address = `10.99.0.${i}`;
    execFileSync("ip", ["addr", "add", `${address}/24`, "dev", "lan0"]);
    attackers.push(address);
  }
} else {
  for (let i = 1; i < 9; i += 1) attackers.push(`127.0.1.${i}`);
}

// Holds the heads, each opened again when it ends; counts how they ended.
function hold(port, stop, ends) {
  const head = `PUT /playlist?title=hold HTTP/1.1\r\nHost: ${SERVER_ADDRESS}:${port}\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: ${16 * 1024 * 1024}\r\n\r\n`;
  const open = (address) => {
    if (stop.done) return;
    const socket = net.connect({ host: SERVER_ADDRESS, port, localAddress: address });
    let answer = "";
    let timer = null;
    socket.on("connect", () => {
      socket.write(head);
      if (RATE > 0) timer = setInterval(() => socket.write("x".repeat(Math.max(1, Math.round(RATE / 10)))), 100);
    });
    socket.on("data", (d) => (answer += d.toString("latin1")));
    socket.on("error", () => {});
    socket.on("close", () => {
      clearInterval(timer);
      const status = answer ? answer.split(" ")[1] : "closed";
      ends[status] = (ends[status] || 0) + 1;
      setTimeout(() => open(address), 50);
    });
    stop.sockets.push(socket);
  };
  for (const address of attackers) for (let i = 0; i < 4; i += 1) open(address);
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), "kr-bench-home-"));
await makeLibrary(home);
const server = await new Server({ home }).start();
const stop = { done: false, sockets: [] };
const ends = {};
hold(server.port, stop, ends);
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
stop.done = true;
for (const s of stop.sockets) s.destroy();
console.log(`attack (${RATE ? `${RATE} B/s` : "bodiless"}) ended: ${JSON.stringify(ends)}`);
await browser.close();
await server.stop();
process.exit(0);
