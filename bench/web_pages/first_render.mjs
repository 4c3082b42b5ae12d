// Time to first render of the web interface in Debian's chromium: the home
// page (the server's status) and a folder of 5000 items, each loaded
// afresh several times, plus the step from a folder's parent into it.
// Run inside the private network namespace after a build:
//   scripts/in-netns.sh node bench/web_pages/first_render.mjs [items] [runs]
// (the browser tests' packages come from tests/browser, which
// scripts/install-deps.sh fills). It prints the measurements.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { DESKTOP, Server, launchBrowser, makeLibrary } from "../../tests/browser/harness.mjs";

const ITEMS = Number(process.argv[2] || 5000);
const RUNS = Number(process.argv[3] || 7);

function summary(name, values) {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  console.log(`${name.padEnd(34)} median ${median.toFixed(0).padStart(6)} ms   min ${sorted[0].toFixed(0).padStart(6)} ms   max ${sorted[sorted.length - 1].toFixed(0).padStart(6)} ms`);
}

// Milliseconds from the start of navigation to the view's first render.
async function firstRender(context, address, ready) {
  const page = await context.newPage();
  await page.goto(address);
  await page.waitForFunction(() => performance.getEntriesByName("kr-view-rendered").length > 0, null, { timeout: 120000 });
  await page.waitForSelector(ready);
  const result = await page.evaluate(() => ({
    ms: performance.getEntriesByName("kr-view-rendered")[0].startTime,
    nodes: document.getElementsByTagName("*").length,
  }));
  await page.close();
  return result;
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), "kr-bench-home-"));
let started = Date.now();
await makeLibrary(home, ITEMS);
console.log(`library of ${ITEMS + 7} files made in ${Date.now() - started} ms`);
started = Date.now();
const server = await new Server({ home }).start(600000);
console.log(`server up and its first scan done in ${Date.now() - started} ms`);
const folders = await server.json("/browse?id=" + encodeURIComponent((await server.json("/browse?id=M1")).find((i) => i.title === "Folders").id));
const many = folders.find((i) => i.title === "many");
const answers = [];
let bytes = 0;
for (let i = 0; i < RUNS; i += 1) {
  const t0 = performance.now();
  const list = await server.fetch("/browse?id=" + encodeURIComponent(many.id));
  bytes = (await list.text()).length;
  answers.push(performance.now() - t0);
}
console.log(`folder "many": ${ITEMS} items, ${(bytes / 1024).toFixed(0)} KB of JSON`);
summary(`its list from the server alone`, answers);

const context = await launchBrowser(DESKTOP);
try {
  const homeTimes = [];
  const folderTimes = [];
  let nodes = 0;
  for (let i = 0; i < RUNS; i += 1) {
    homeTimes.push((await firstRender(context, `${server.base}/`, "#status-facts dd")).ms);
    const folder = await firstRender(context, `${server.base}/#/browse?id=${encodeURIComponent(many.id)}`, "#entries li");
    folderTimes.push(folder.ms);
    nodes = folder.nodes;
  }
  summary("home page, first render", homeTimes);
  summary(`folder of ${ITEMS}, first render`, folderTimes);
  console.log(`elements in the page with the folder shown: ${nodes}`);

  // In the page: from the parent folder into the big one.
  const page = await context.newPage();
  const steps = [];
  for (let i = 0; i < RUNS; i += 1) {
    await page.goto(`${server.base}/#/browse?id=${encodeURIComponent(folders[0].id.split("$").slice(0, -1).join("$"))}`);
    await page.waitForSelector("#entries li");
    const link = page.locator("#entries a.title", { hasText: "many" });
    const t0 = await page.evaluate(() => performance.now());
    await link.click();
    await page.waitForFunction(() => document.querySelector("h1")?.textContent === "many" && document.querySelectorAll("#entries li").length > 0);
    steps.push((await page.evaluate(() => performance.now())) - t0);
  }
  summary(`into the folder of ${ITEMS} (click)`, steps);
} finally {
  await context.close();
  await server.stop();
  server.remove();
  fs.rmSync(home, { recursive: true, force: true });
}
