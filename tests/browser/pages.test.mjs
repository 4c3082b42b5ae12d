// The web interface in a real browser: Debian's chromium driven by
// playwright-core against the built server over a generated library. Each
// task is done through the pages (clicks and keys) and its result checked
// on the server's side. Screenshots of the main views at phone and desktop
// width go to the build folder (KR_OUT_DIR).
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { DESKTOP, HOSTILE_TITLE, PHONE, Server, launchBrowser, makeLibrary, screenshots, waitFor } from "./harness.mjs";

const MANY = 250; // photos in one folder: three pages

const home = fs.mkdtempSync(path.join(os.tmpdir(), "kr-home-"));
let server;
let browser;
let page;
const dialogs = [];
const pageErrors = [];

async function open(hash) {
  await page.goto(`${server.base}/${hash}`);
  await page.waitForSelector("body[data-ready='1']");
}

// Follows links by their text from the library's root.
async function browseTo(...titles) {
  await open("#/browse?id=0");
  for (const title of titles) {
    await page.locator("#entries a.title", { hasText: title }).first().click();
    await page.waitForFunction((t) => document.querySelector("h1")?.textContent === t, title);
  }
}

before(async () => {
  await makeLibrary(home, MANY);
  server = await new Server({ home }).start();
  browser = await launchBrowser(DESKTOP);
  page = await browser.newPage();
  page.on("dialog", (d) => {
    dialogs.push(d.message());
    d.dismiss().catch(() => {});
  });
  page.on("pageerror", (e) => pageErrors.push(e.message));
});

after(async () => {
  if (browser) await browser.close();
  if (server) {
    await server.stop();
    server.remove();
  }
  fs.rmSync(home, { recursive: true, force: true });
});

describe("status and server commands", () => {
  test("the home page shows the server's status as the server reports it", async () => {
    await open("");
    const status = await server.json("/control/status");
    await page.waitForSelector("#status-facts dd");
    const fact = (key) => page.locator(`#status-facts dd[data-key="${key}"]`).innerText();
    assert.equal(await fact("web_status_photos"), String(status.photo_count));
    assert.equal(await fact("web_status_music"), String(status.music_count));
    assert.equal(await fact("web_status_videos"), String(status.video_count));
    assert.equal(await fact("web_status_port"), String(server.port));
    assert.equal(await fact("web_status_address"), status.local_ip);
    assert.equal(await fact("web_status_scan"), "Scan completed");
    assert.equal(await page.locator("#server-state").innerText(), "The server is running.");
    assert.ok(status.photo_count >= MANY);
    await screenshots(page, "status");
  });

  test("a rescan started from the page runs on the server", async () => {
    await open("#/status");
    const scans = server.logCount("scan command received");
    const crawls = server.logCount("Crawling completed (");
    await page.getByRole("button", { name: "Rescan the library" }).click();
    await waitFor(() => server.logCount("scan command received") > scans, 10000, "the scan command");
    await waitFor(() => server.logCount("Crawling completed (") > crawls, 60000, "the crawl");
    await page.locator("#info").filter({ hasText: "The scan has started." }).waitFor();
  });

  test("clearing the thumbnails asks first and is done by keyboard", async () => {
    await open("#/status");
    const before = server.logCount("delete thumbs command received");
    // Said no: nothing happens.
    await page.locator("#cmd-clear-thumbs").click();
    await page.locator("#confirm").getByRole("button", { name: "No" }).click();
    await page.locator("#thumbs-user").focus();
    await page.keyboard.press("Space");
    await page.locator("#cmd-clear-thumbs").focus();
    await page.keyboard.press("Enter");
    assert.equal(await page.locator("#confirm").isVisible(), true);
    await page.locator("#confirm").getByRole("button", { name: "Yes" }).focus();
    await page.keyboard.press("Enter");
    await waitFor(() => server.logCount("delete thumbs command received") > before, 10000, "the thumbnails command");
    assert.equal(server.logCount("delete thumbs command received"), before + 1);
  });

  test("a restart from the page restarts the media server", async () => {
    await open("#/status");
    await page.locator("#cmd-restart").click();
    await page.locator("#confirm").getByRole("button", { name: "Yes" }).click();
    await waitFor(() => server.log().includes("restart command received"), 10000, "the restart");
  });
});

describe("browsing", () => {
  test("the trees of the server, with thumbnails, down to a picture", async () => {
    await browseTo("Photos", "Folders");
    const titles = await page.locator("#entries a.title").allInnerTexts();
    const upnp = await server.json("/browse?id=" + encodeURIComponent(await page.locator("#entries li").first().evaluate(() => new URLSearchParams(location.hash.split("?")[1]).get("id"))));
    assert.deepEqual(titles, upnp.map((i) => i.title));
    const thumb = page.locator("#entries li img.thumb").first();
    await waitFor(() => thumb.evaluate((img) => img.complete && img.naturalWidth > 0), 10000, "a thumbnail");
    await screenshots(page, "browse");
  });

  test(`a folder of ${MANY} items is shown a page at a time`, async () => {
    await browseTo("Photos", "Folders", "many");
    assert.equal(await page.locator("#entries li").count(), 100);
    assert.match(await page.locator(".pager-text").first().innerText(), new RegExp(`Page 1 of 3 \\(${MANY} entries\\)`));
    await page.getByRole("button", { name: "Next page" }).first().click();
    await page.waitForFunction(() => document.querySelector(".pager-text")?.textContent.startsWith("Page 2"));
    assert.equal(await page.locator("#entries li").first().locator("a.title").innerText(), "p00100");
    await page.getByRole("button", { name: "Last page" }).first().click();
    await page.waitForFunction(() => document.querySelector(".pager-text")?.textContent.startsWith("Page 3"));
    assert.equal(await page.locator("#entries li").count(), MANY - 200);
    await screenshots(page, "big-folder");
  });

  test("search finds tracks by words", async () => {
    await open("#/browse");
    await page.locator("#search-type").selectOption("audio");
    await page.locator("#search-find").fill("Morning");
    await page.locator("#search-find").press("Enter");
    await page.waitForFunction(() => location.hash.startsWith("#/search"));
    await page.locator("#entries li").first().waitFor();
    assert.deepEqual(await page.locator("#entries a.title").allInnerTexts(), ["Morning Tone"]);
  });

  test("library text is shown as text, never run as markup", async () => {
    await browseTo("Music", "Folders");
    const link = page.locator("#entries a.title", { hasText: HOSTILE_TITLE });
    assert.equal(await link.count(), 1);
    assert.equal(await link.innerText(), HOSTILE_TITLE);
    assert.equal(await page.locator("img[src='x']").count(), 0);
    await link.click();
    await page.locator("#item-title").waitFor();
    assert.equal(await page.locator("#item-title").innerText(), HOSTILE_TITLE);
    assert.equal(await page.locator("#item-facts dd[data-key='web_tag_artist']").innerText(), "Band <b>bold</b>");
    assert.equal(await page.locator("#view b").count(), 0);
    assert.equal(await page.locator("img[src='x']").count(), 0);
    assert.deepEqual(dialogs, []);
  });
});

describe("items", () => {
  test("an audio item's details, and its sound played in the page", async () => {
    await browseTo("Music", "Folders", "Morning Tone");
    const fact = (key) => page.locator(`#item-facts dd[data-key="${key}"]`).innerText();
    assert.equal(await fact("web_tag_title"), "Morning Tone");
    assert.equal(await fact("web_tag_artist"), "Band");
    assert.equal(await fact("web_tag_album"), "First Album");
    assert.equal(await fact("web_tag_duration"), "0:20");
    assert.match(await fact("web_tag_size"), /KB$/);
    const audio = page.locator("audio#media");
    await audio.evaluate((a) => {
      a.muted = true;
      return a.play();
    });
    await waitFor(() => audio.evaluate((a) => a.currentTime > 0.3), 20000, "the sound to play");
    // A jump in the track: the server serves byte ranges.
    await audio.evaluate((a) => (a.currentTime = 15));
    await waitFor(() => audio.evaluate((a) => a.currentTime >= 15 && !a.seeking), 20000, "the jump");
    await screenshots(page, "item-audio");
  });

  test("a picture and a film open in the page", async () => {
    await browseTo("Photos", "Folders", "beach");
    const img = page.locator("img#media");
    await waitFor(() => img.evaluate((i) => i.complete && i.naturalWidth === 320), 20000, "the picture");
    assert.equal(await page.locator(`#item-facts dd[data-key="web_tag_resolution"]`).innerText(), "320 × 240");
    await screenshots(page, "item-picture");
    await browseTo("Videos", "Films", "clip");
    const video = page.locator("video#media");
    await waitFor(() => video.evaluate((v) => v.readyState >= 1 && v.videoWidth === 320), 20000, "the film's first frame");
  });
});

describe("language", () => {
  test("the labels come from the language files and the language can be switched", async () => {
    await open("#/status");
    assert.equal(await page.locator("#nav a[data-view='browse']").innerText(), "Library");
    await page.locator("#language").selectOption({ label: "Deutsch" });
    await page.waitForFunction(() => document.querySelector("#nav a[data-view='browse']").textContent === "Mediathek");
    assert.equal(await page.locator("#view h1").innerText(), "Serverstatus");
    await page.reload();
    await page.waitForSelector("body[data-ready='1']");
    assert.equal(await page.locator("#nav a[data-view='browse']").innerText(), "Mediathek");
    await page.locator("#language").selectOption({ label: "English" });
    await page.waitForFunction(() => document.querySelector("#nav a[data-view='browse']").textContent === "Library");
  });

  test("at phone width the menu opens from its button", async () => {
    await page.setViewportSize(PHONE);
    await open("#/status");
    assert.equal(await page.locator("#nav").isVisible(), false);
    await page.getByRole("button", { name: "Menu" }).click();
    await page.locator("#nav a[data-view='browse']").click();
    await page.waitForFunction(() => location.hash === "#/browse");
    await page.setViewportSize(DESKTOP);
  });
});

describe("a protected administration", () => {
  test("asks for the credentials in the page and then carries out the command", async () => {
    const guarded = await new Server({ home, security: Server.protection("admin", "s3cret pass") }).start();
    const context = await launchBrowser(DESKTOP);
    try {
      const p = await context.newPage();
      await p.goto(`${guarded.base}/`);
      await p.waitForSelector("body[data-ready='1']");
      // The status is open without a password.
      await p.locator("#status-facts dd").first().waitFor();
      const scans = guarded.logCount("scan command received");
      await p.locator("#cmd-scan").click();
      const login = p.locator("#login");
      await login.waitFor({ state: "visible" });
      await screenshots(p, "login");
      // A wrong password is asked again.
      await p.getByLabel("User name").fill("admin");
      await p.getByLabel("Password").fill("wrong");
      await p.getByLabel("Password").press("Enter");
      await login.waitFor({ state: "visible" });
      await p.getByLabel("User name").fill("admin");
      await p.getByLabel("Password").fill("s3cret pass");
      await p.getByRole("button", { name: "Sign in" }).click();
      await waitFor(() => guarded.logCount("scan command received") > scans, 10000, "the scan after signing in");
      assert.equal(await login.isVisible(), false);
    } finally {
      await context.close();
      await guarded.stop();
      guarded.remove();
    }
  });
});

describe("the end", () => {
  test("clearing the database empties the library", async () => {
    await open("#/status");
    await page.locator("#cmd-clear-db").click();
    await page.locator("#confirm").getByRole("button", { name: "Yes" }).click();
    await waitFor(() => server.log().includes("delete media command received"), 10000, "the clear command");
  });

  test("stopping the server from the page, which then shows it lost", async () => {
    await open("#/status");
    await page.locator("#cmd-stop").click();
    await page.locator("#confirm").getByRole("button", { name: "Yes" }).click();
    assert.equal(await server.exit, 0);
    await page.locator("#offline").waitFor({ state: "visible", timeout: 15000 });
    await page.locator("#server-state.lost").waitFor();
    await screenshots(page, "server-lost");
    assert.deepEqual(pageErrors, []);
  });
});
