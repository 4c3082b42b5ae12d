// What the browser test files share beyond the harness: a server of a
// describe block's own, the words of the language files, and checks that
// wait for what they assert.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before } from "node:test";
import { Server, makeTone } from "./harness.mjs";

// Waits until the element `selector` of the tab `p` says `text` (its
// textContent, whole): a check after an action waits for what that action's
// answer shows, never reads what was there before it came.
export async function textIs(p, selector, text, what = selector, timeout = 15000) {
  try {
    await p.waitForFunction(([s, x]) => document.querySelector(s)?.textContent === x, [selector, text], { timeout });
  } catch {
    assert.equal(await p.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector), text, what);
  }
}

// Whether the element shows whole within the tab's screen (not below its
// lower edge).
export async function withinScreen(p, selector, what = selector) {
  const box = await p.locator(selector).boundingBox();
  const height = p.viewportSize().height;
  assert.ok(box && Math.round(box.y) >= 0 && Math.round(box.y + box.height) <= height, `${what}: ${selector} at ${box && Math.round(box.y)}-${box && Math.round(box.y + box.height)} px of ${height}`);
}

// Leaves the view by the menu's entry of another (on a phone, the menu
// opened first).
export async function leaveBy(p, view) {
  const toggle = p.locator(".menu-toggle");
  if (await toggle.isVisible()) await toggle.click();
  await p.locator(`#nav a[data-view='${view}']`).click();
}

// A server of its own over its tracks in Music/ (by default one, "Kept
// Tone"; `tones` maps file names to titles; `server` adds options of the
// Server) for the tests of a describe block, with what they open on it:
// tabs, a second browser (`other`), and more to end (`ends`), all closed
// after the block; `errors` gathers the tabs' script errors.
export function serverOfItsOwn({ tones = { "kept.mp3": "Kept Tone" }, server = {} } = {}) {
  const own = { home: fs.mkdtempSync(path.join(os.tmpdir(), "kr-home-")), target: null, other: null, tabs: [], errors: [], ends: [] };
  before(async () => {
    fs.mkdirSync(path.join(own.home, "Music"), { recursive: true });
    for (const [file, title] of Object.entries(tones)) await makeTone(path.join(own.home, "Music", file), title, "Band", "Album", 1);
    own.target = await new Server({ ...server, home: own.home }).start();
  });
  after(async () => {
    for (const tab of own.tabs) await tab.close();
    await own.other?.close();
    for (const end of own.ends) await end();
    await own.target?.stop();
    own.target?.remove();
    fs.rmSync(own.home, { recursive: true, force: true });
  });
  return own;
}

// The two tracks of the playlist tests.
export const twoTones = { "first.mp3": "First Tone", "second.mp3": "Second Tone" };

// The words of a language file's labels, lower-cased: label id -> text too.
export function languageFile(locale) {
  const text = fs.readFileSync(path.resolve(import.meta.dirname, `../../data/lang/${locale}.xml`), "utf8");
  const labels = Object.fromEntries([...text.matchAll(/<label id="([^"]+)">([^<]*)<\/label>/g)].map((m) => [m[1], m[2].replace(/&apos;/g, "'").replace(/&amp;/g, "&")]));
  const words = new Set(Object.values(labels).flatMap((v) => v.toLowerCase().match(/\p{L}{4,}/gu) || []));
  return { labels, words };
}

// Gathers the tab's script errors in `errors`: thrown, or caught and logged
// (a view that failed to draw), beside a request's own line, which is no
// error of the page.
export function watchErrors(tab, errors) {
  tab.on("pageerror", (e) => errors.push(e.stack || e.message));
  tab.on("console", (m) => {
    if (m.type() === "error" && !/Failed to load resource/.test(m.text())) errors.push(m.text());
  });
}
