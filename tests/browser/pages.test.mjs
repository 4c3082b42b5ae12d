// The web interface in a real browser: Debian's chromium driven by
// playwright-core against the built server over a generated library. Each
// task is done through the pages (clicks and keys) and its result checked
// on the server's side. Screenshots of the main views at phone and desktop
// width go to the build folder (KR_OUT_DIR).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { DESKTOP, HOSTILE_TITLE, LAN_ADDRESS, PHONE, SERVER_ADDRESS, Server, WIDE, launchBrowser, makeLibrary, makePicture, makeTone, screenshots, waitFor } from "./harness.mjs";
import { languageFile, serverOfItsOwn, textIs } from "./shared.mjs";

const MANY = 250; // photos in one folder: three pages

const home = fs.mkdtempSync(path.join(os.tmpdir(), "kr-home-"));
await makeLibrary(home, MANY);
const server = await new Server({ home }).start();
// Views whose routes this build lacks are not tested (and named as such).
const routes = await server.routes();
const needs = (...groups) => {
  const missing = groups.filter((group) => !routes[group]);
  return missing.length === 0 ? {} : { skip: `the ${missing.join(" and ")} routes are not in this build` };
};
let browser;
let page;
const dialogs = [];
// Script errors of the page: thrown, or caught and logged (a view that
// failed to draw), beside a request's own line, which is no error of the page.
const pageErrors = [];
const requestedHosts = new Set();
// Requests that change something and that the browser reports as failed
// (aborted, reset), though the server answered them.
const failedChanges = [];

// Opens a view in the page. Within the page (only the address after "#"
// changes) the view shown before stays until the new one replaces it: the
// checks that follow wait for that, so that they never find what the view
// before left (a field of the same name, a button it had).
async function open(hash) {
  const target = `${server.base}/${hash}`;
  const again = await page.evaluate((address) => location.href === new URL(address).href, target).catch(() => false);
  if (!again) await page.evaluate(() => document.querySelectorAll("#view > *").forEach((node) => (node.dataset.left = "1"))).catch(() => {});
  await page.goto(target);
  await page.waitForSelector("body[data-ready='1']");
  await page.waitForFunction(() => !document.querySelector("#view > [data-left]"));
}

// The page's language, chosen in its menu; its words (labels). The view
// shown is drawn again in it, also when it was the language already: the
// checks that follow wait for that, so that no view drawn then replaces one
// they have opened meanwhile.
async function chooseLanguage(locale) {
  const labels = languageFile(locale).labels;
  const drawn = await page.evaluate(() => performance.getEntriesByName("kr-view-rendered").length);
  await page.locator("#language").selectOption(locale);
  await page.waitForFunction((n) => performance.getEntriesByName("kr-view-rendered").length > n, drawn);
  await page.waitForFunction((name) => document.querySelector("#nav a[data-view='browse']").textContent === name, labels.web_nav_library);
  return labels;
}

// Follows links by their text from the library's root.
async function browseTo(...titles) {
  await open("#/browse?id=0");
  for (const title of titles) {
    await page.locator("#entries a.title", { hasText: title }).first().click();
    await page.waitForFunction((t) => {
      const list = document.querySelector("#view .list");
      return document.querySelector("h1")?.textContent === t && !(list && list.hasAttribute("aria-busy"));
    }, title);
  }
}

// What each row's thumbnail shows: "picture" (the server's thumbnail),
// "icon" (the type icon) or "" (nothing yet: an empty grey box).
function thumbnailsShown(p) {
  return p.locator("#entries li img.thumb").evaluateAll((images) =>
    images.map((img) => {
      if (img.complete && img.naturalWidth > 0) return img.src.includes("/thumb?") ? "picture" : "icon";
      return /url\(.*icons\//.test(getComputedStyle(img).backgroundImage) ? "icon" : "";
    }),
  );
}

// The address of the artist picture service, set in the server's
// configuration file (read again by the running server).
function setArtistService(target, address) {
  const file = target.file("korvelandine.xml");
  const text = fs.readFileSync(file, "utf8");
  fs.writeFileSync(file, text.replace(/<artist_search_address>[^<]*<\/artist_search_address>/, `<artist_search_address>${address}</artist_search_address>`));
}

// A stand-in for the online artist picture service on loopback. It holds
// every search until released, then answers with a picture for the artist
// `withPicture` and with none for the others, and serves that picture.
async function fakeArtistService(withPicture, picture) {
  const asked = [];
  const held = [];
  let holding = true;
  let base = "";
  const answer = (artist, response) => {
    const results = artist === withPicture ? [`${base}/i/64s/picture.png`] : [];
    response.writeHead(200, { "Content-Type": "application/json" });
    response.end(JSON.stringify({ count: results.length, results }));
  };
  const service = http.createServer((request, response) => {
    const target = new URL(request.url, "http://127.0.0.1");
    if (target.pathname === "/i/770x0/picture.png") {
      response.writeHead(200, { "Content-Type": "image/png" });
      response.end(picture);
      return;
    }
    const artist = target.searchParams.get("artist");
    asked.push(artist);
    if (holding) held.push(() => answer(artist, response));
    else answer(artist, response);
  });
  await new Promise((resolve) => service.listen(0, LAN_ADDRESS, resolve));
  base = `http://${LAN_ADDRESS}:${service.address().port}`;
  return {
    address: `${base}/lastfm.php`,
    asked,
    release() {
      holding = false;
      held.splice(0).forEach((reply) => reply());
    },
    close: () => new Promise((resolve) => service.close(resolve)),
  };
}

before(async () => {
  browser = await launchBrowser(DESKTOP);
  page = await browser.newPage();
  page.on("dialog", (d) => {
    dialogs.push(d.message());
    d.dismiss().catch(() => {});
  });
  page.on("pageerror", (e) => pageErrors.push(e.stack || e.message));
  page.on("console", (m) => {
    if (m.type() === "error" && !/Failed to load resource/.test(m.text())) pageErrors.push(m.text());
  });
  page.on("request", (r) => requestedHosts.add(new URL(r.url()).hostname));
  page.on("requestfailed", (r) => {
    if (r.method() !== "GET") failedChanges.push(`${r.method()} ${new URL(r.url()).pathname}: ${r.failure()?.errorText}`);
  });
});

after(async () => {
  if (browser) await browser.close();
  await server.stop();
  server.remove();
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

  test("a command says that it is under way until the server answers, in place of the notice of the one before", async () => {
    await open("#/status");
    await page.locator("#cmd-rescan-videos").click();
    await page.locator("#info", { hasText: "The scan has started." }).waitFor();
    // The next command's answer is held back for a while.
    let release;
    const answered = new Promise((resolve) => (release = resolve));
    const target = "**/control/db/thumb/delete*";
    await page.route(target, async (route) => {
      await answered;
      await route.continue();
    });
    await page.locator("#cmd-clear-thumbs").click();
    await page.locator("#confirm").getByRole("button", { name: "Yes" }).click();
    await page.locator("#info", { hasText: "“Clear the thumbnails” is under way…" }).waitFor();
    // Still said once a passing notice would have gone (4 s).
    await page.waitForTimeout(5000);
    assert.equal(await page.locator("#info").innerText(), "“Clear the thumbnails” is under way…");
    assert.equal(await page.locator("#info").isVisible(), true);
    release();
    await page.locator("#info", { hasText: "The thumbnails were deleted." }).waitFor();
    await page.unroute(target);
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
    await page.locator("#search-count").waitFor();
    assert.deepEqual(await page.locator("#entries a.title").allInnerTexts(), ["Morning Tone"]);
  });

  test("a folder opened by its link, or reloaded, names every step of its way", async (t) => {
    const band = ((await server.json("/browse?id=" + encodeURIComponent("M2$M0"))) || []).find((a) => a.title === "Band");
    const album = (await server.json("/browse?id=" + encodeURIComponent(band.id)))[0];
    const films = ((await server.json("/browse?id=M3")) || []).find((f) => f.title === "Films");
    const track = ((await server.json("/browse?id=" + encodeURIComponent("M2$M3"))) || []).find((i) => i.title === "Morning Tone");
    // A new tab: nothing of an earlier visit is known.
    const tab = await browser.newPage();
    // The heading and the way shown, once the page has drawn them.
    const way = async () => {
      await tab.waitForSelector("body[data-ready='1']");
      await tab.waitForFunction(() => document.querySelector("#view nav.crumbs a") && !document.querySelector("#view .list[aria-busy]"));
      return `${await tab.locator("#view h1").innerText()} | ${await tab.locator("#view nav.crumbs").innerText()}`;
    };
    try {
      await tab.goto(`${server.base}/#/browse?id=${encodeURIComponent(album.id)}`);
      const opened = await way();
      await tab.reload();
      const reloaded = await way();
      t.diagnostic(`opened by its link: ${opened}; after a reload: ${reloaded}`);
      await screenshots(tab, "breadcrumb-reload");
      for (const shown of [opened, reloaded]) assert.equal(shown, "First Album | Library / Music / Artists / Band / First Album");
      await tab.locator("#view nav.crumbs a", { hasText: "Artists" }).click();
      await tab.waitForFunction(() => location.hash.endsWith(encodeURIComponent("M2$M0")) || location.hash.endsWith("M2$M0"));
      assert.equal(await way(), "Artists | Library / Music / Artists");
      // A collapsed tree level is no step of the way.
      await tab.goto(`${server.base}/#/browse?id=${encodeURIComponent(films.id)}`);
      assert.equal(await way(), "Films | Library / Videos / Films");
      // An item's way back leads to its folder.
      await tab.goto(`${server.base}/#/item?id=${encodeURIComponent(track.id)}`);
      await tab.locator("#item-title").waitFor();
      await tab.locator("#view nav.crumbs a").click();
      await tab.waitForFunction(() => location.hash.startsWith("#/browse"));
      assert.equal(await way(), "Folders | Library / Music / Folders");
    } finally {
      await tab.close();
    }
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

describe("finding one's way back", () => {
  test("Back from an item found by a search goes to the results", async () => {
    await open("#/search?type=audio&find=Tone");
    await page.locator("#entries a.title", { hasText: "Morning Tone" }).click();
    await page.locator("#item-title", { hasText: "Morning Tone" }).waitFor();
    await page.getByRole("link", { name: "Back" }).click();
    await page.waitForFunction(() => location.hash.startsWith("#/search?"));
    assert.equal(new URLSearchParams(await page.evaluate(() => location.hash.split("?")[1])).get("find"), "Tone");
    await page.locator("#entries a.title", { hasText: "Morning Tone" }).waitFor();
    assert.match(await page.locator("#search-count").innerText(), /\d/);
    await screenshots(page, "item-back-to-results");
  });

  test("the pager at the bottom of a page opens the next page at its top", async () => {
    await browseTo("Photos", "Folders", "many");
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    assert.ok((await page.evaluate(() => window.scrollY)) > 1000);
    await page.getByRole("button", { name: "Next page" }).last().click();
    await page.waitForFunction(() => document.querySelector(".pager-text")?.textContent.startsWith("Page 2"));
    await page.locator("#entries li a.title", { hasText: "p00100" }).waitFor();
    assert.equal(await page.evaluate(() => window.scrollY), 0);
    assert.equal(await page.locator("#entries li").first().evaluate((li) => li.getBoundingClientRect().top < window.innerHeight), true);
    await screenshots(page, "pager-next-page");
  });
});

describe("artist pictures", () => {
  const ARTISTS = 12;
  const musicHome = fs.mkdtempSync(path.join(os.tmpdir(), "kr-home-"));
  let artistServer;
  let service;
  let tab;
  const artistsView = async () => {
    await tab.goto(`${artistServer.base}/#/browse?id=0`);
    await tab.waitForSelector("body[data-ready='1']");
    await tab.locator("#entries a.title", { hasText: "Music" }).click();
    await tab.locator("#entries a.title", { hasText: "Folders" }).waitFor();
    const start = Date.now();
    await tab.locator("#entries a.title", { hasText: "Artists" }).click();
    await tab.waitForFunction((n) => document.querySelectorAll("#entries li").length === n, ARTISTS);
    return start;
  };
  const filled = async () => (await thumbnailsShown(tab)).every((shown) => shown !== "");
  // Every thumbnail request of the page has been answered.
  const settled = () => tab.locator("#entries li img.thumb").evaluateAll((images) => images.every((img) => img.complete));

  before(async () => {
    fs.mkdirSync(path.join(musicHome, "Music"), { recursive: true });
    const names = Array.from({ length: ARTISTS }, (_, i) => `Artist ${String(i + 1).padStart(2, "0")}`);
    await Promise.all(names.map((name) => makeTone(path.join(musicHome, "Music", `${name}.mp3`), `${name} song`, name, `${name} album`, 1)));
    const picture = path.join(musicHome, "picture.png");
    await makePicture(picture, 300, 300);
    service = await fakeArtistService("Artist 03", fs.readFileSync(picture));
    artistServer = new Server({ home: musicHome });
    setArtistService(artistServer, service.address);
    await artistServer.start();
    tab = await browser.newPage();
  });
  after(async () => {
    if (tab) await tab.close();
    service?.release();
    await artistServer?.stop();
    artistServer?.remove();
    await service?.close();
    fs.rmSync(musicHome, { recursive: true, force: true });
  });

  test("the type icons show at once; a picture replaces its icon when it arrives; no artist is searched twice", async () => {
    await artistsView();
    // The service holds every search: no picture can have arrived yet.
    await waitFor(filled, 5000, "the type icon of every artist");
    assert.ok((await thumbnailsShown(tab)).every((shown) => shown === "icon"));
    await screenshots(tab, "artists-waiting");
    service.release();
    const row = tab.locator("#entries li", { hasText: "Artist 03" }).locator("img.thumb");
    await waitFor(() => row.evaluate((img) => img.complete && img.naturalWidth > 0 && img.src.includes("/thumb?")), 30000, "the picture of Artist 03");
    await waitFor(() => new Set(service.asked).size === ARTISTS, 30000, "a search for every artist");
    await waitFor(settled, 30000, "every thumbnail answered");
    assert.deepEqual((await thumbnailsShown(tab)).filter((shown) => shown === "picture").length, 1);
    // Seen again: the picture is stored, the artists without one are
    // remembered; nothing is searched again.
    await artistsView();
    await waitFor(settled, 30000, "every thumbnail answered again");
    assert.equal(service.asked.length, ARTISTS, service.asked.join(", "));
  });

  test("offline the view is filled at once, and the failing service is logged once", async (t) => {
    const reloads = artistServer.logCount("Configuration file reloaded");
    setArtistService(artistServer, "http://127.0.0.1:9/lastfm.php"); // a closed port
    await waitFor(() => artistServer.logCount("Configuration file reloaded") > reloads, 20000, "the new setting");
    for (const visit of [1, 2]) {
      const start = await artistsView();
      if (visit === 1) await screenshots(tab, "artists-offline");
      await waitFor(filled, 60000, "a filled view");
      t.diagnostic(`visit ${visit}: the Artists view (offline) was filled ${Date.now() - start} ms after the click`);
      await waitFor(settled, 60000, "every thumbnail answered");
    }
    t.diagnostic(`log: ${artistServer.logCount("The artist picture service")} lines about the service, ${artistServer.logCount("curl_easy_perform failed")} failed transfers`);
    assert.equal(artistServer.logCount("The artist picture service http://127.0.0.1:9/lastfm.php fails"), 1);
    assert.equal(artistServer.logCount("curl_easy_perform failed"), 0);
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

  test("a picture's or film's details name its folder, never its file as album", async () => {
    const facts = async () => Object.fromEntries(await page.locator("#item-facts dd").evaluateAll((dds) => dds.map((dd) => [dd.dataset.key, dd.textContent])));
    await browseTo("Photos", "Folders", "many", "p00000");
    let shown = await facts();
    assert.equal(shown.web_tag_folder, "many");
    assert.equal(shown.web_tag_album, undefined);
    assert.match(await page.locator("#item-facts").innerText(), /Folder\s+many/);
    // At the top of a share the folder would only repeat the file name.
    for (const way of [["Photos", "Folders", "beach"], ["Videos", "Films", "clip"]]) {
      await browseTo(...way);
      shown = await facts();
      assert.equal(shown.web_tag_album, undefined, way.join(" / "));
      assert.equal(shown.web_tag_folder, undefined, way.join(" / "));
      assert.doesNotMatch(await page.locator("#item-facts").innerText(), /\.(jpg|mp4)/);
    }
  });
});

describe("language", () => {
  test("the labels come from the language files and the language can be switched", async () => {
    await open("#/status");
    assert.equal(await page.locator("#nav a[data-view='browse']").innerText(), "Library");
    await chooseLanguage("de_DE");
    // The view is drawn again after the menu's labels.
    await textIs(page, "#view h1", "Serverstatus");
    await page.reload();
    await page.waitForSelector("body[data-ready='1']");
    assert.equal(await page.locator("#nav a[data-view='browse']").innerText(), "Mediathek");
    await chooseLanguage("en_US");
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

describe("a protected interface", () => {
  let guarded;
  let context;
  let p;
  before(async () => {
    const browsing = "<browsing_protected>always</browsing_protected><browsing_username>guest</browsing_username>" +
      `<browsing_password>${Server.md5("listen")}</browsing_password>`;
    guarded = await new Server({ home, security: Server.protection("admin", "s3cret pass") + browsing }).start();
    context = await launchBrowser(DESKTOP);
    p = await context.newPage();
  });
  after(async () => {
    await context.close();
    await guarded.stop();
    guarded.remove();
  });

  test("asks for the administration's credentials in the page, then carries out the command", async () => {
    await p.goto(`${guarded.base}/`);
    await p.waitForSelector("body[data-ready='1']");
    // The status is open without a password.
    await p.locator("#status-facts dd").first().waitFor();
    const scans = guarded.logCount("scan command received");
    await p.locator("#cmd-scan").click();
    const login = p.locator("#login");
    await login.waitFor({ state: "visible" });
    assert.match(await login.innerText(), /administration/);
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
  });

  test("asks for the library's credentials, and plays a track with them", async () => {
    await p.goto(`${guarded.base}/#/browse?id=0`);
    const login = p.locator("#login");
    await login.waitFor({ state: "visible" });
    assert.match(await login.innerText(), /library/);
    await p.getByLabel("User name").fill("guest");
    await p.getByLabel("Password").fill("listen");
    await p.getByLabel("Password").press("Enter");
    await p.locator("#entries a.title", { hasText: "Music" }).click();
    await p.locator("#entries a.title", { hasText: "Folders" }).click();
    await p.locator("#entries a.title", { hasText: "Morning Tone" }).click();
    const audio = p.locator("audio#media");
    await audio.evaluate((a) => {
      a.muted = true;
      return a.play();
    });
    await waitFor(() => audio.evaluate((a) => a.currentTime > 0.3), 20000, "the sound to play");
    // The browser fetches the file itself, with an access token in place of the password.
    if (routes.contents) assert.match(await audio.evaluate((a) => a.currentSrc), /\/download\/first\.mp3\?id=.*&token=[0-9a-f-]{36}$/);
  });

  test("saves the playlist and the log with the credentials entered in the page", needs("utils"), async () => {
    // Both passwords were entered above; the browser's own prompt never comes.
    await p.goto(`${guarded.base}/#/browse?id=0`);
    await p.locator("#entries a.title", { hasText: "Music" }).click();
    await p.locator("#entries a.title", { hasText: "Folders" }).click();
    await p.locator("#folder-m3u").waitFor();
    const [m3u] = await Promise.all([p.waitForEvent("download"), p.locator("#folder-m3u").click()]);
    assert.equal(m3u.suggestedFilename(), "playlist.m3u");
    assert.match(fs.readFileSync(await m3u.path(), "utf8"), /^#EXTM3U\n/);
    await p.goto(`${guarded.base}/#/log`);
    await p.locator("#log-download").waitFor();
    const [log] = await Promise.all([p.waitForEvent("download"), p.locator("#log-download").click()]);
    assert.equal(log.suggestedFilename(), "korvelandine.log");
    assert.match(fs.readFileSync(await log.path(), "utf8"), /HTTP server Browsing listening/);
  });

  test("a playlist's M3U is saved with the library's credentials, and the page stays", needs("playlists"), async () => {
    const q = await context.newPage();
    try {
      await q.goto(`${guarded.base}/#/playlists`);
      const login = q.locator("#login");
      await login.waitFor({ state: "visible" });
      await q.getByLabel("User name").fill("guest");
      await q.getByLabel("Password").fill("listen");
      await q.getByLabel("Password").press("Enter");
      await q.locator("#playlist-new-name").fill("Night drive");
      await q.locator("#playlist-new-name").press("Enter");
      await q.waitForFunction(() => document.querySelector("#playlist-title")?.textContent === "Night drive");
      const link = q.getByRole("link", { name: "M3U playlist" });
      const [m3u] = await Promise.all([q.waitForEvent("download", { timeout: 10000 }), link.click()]);
      assert.equal(m3u.suggestedFilename(), "Night drive.m3u");
      assert.match(fs.readFileSync(await m3u.path(), "utf8"), /^#EXTM3U\r?\n/);
      assert.equal(new URL(q.url()).hash, "#/playlist?title=Night%20drive");
      assert.equal(await login.isVisible(), false);
      await screenshots(q, "playlist-m3u-protected");
    } finally {
      await q.close();
    }
  });

  test("a wrong password is named as such in the sign-in box", async () => {
    const q = await context.newPage();
    try {
      await q.goto(`${guarded.base}/`);
      await q.waitForSelector("body[data-ready='1']");
      const scans = guarded.logCount("scan command received");
      await q.locator("#cmd-scan").click();
      const login = q.locator("#login");
      await login.waitFor({ state: "visible" });
      assert.equal(await q.locator("#login .login-error").isVisible(), false);
      await q.getByLabel("User name").fill("admin");
      await q.getByLabel("Password").fill("wrong");
      await q.getByLabel("Password").press("Enter");
      const wrong = q.locator("#login .login-error");
      await wrong.waitFor({ state: "visible", timeout: 10000 });
      assert.equal(await wrong.innerText(), "The user name or password was wrong.");
      // The name stays; the password is asked again.
      assert.equal(await q.getByLabel("User name").inputValue(), "admin");
      assert.equal(await q.getByLabel("Password").inputValue(), "");
      await screenshots(q, "login-wrong");
      await q.getByLabel("Password").fill("s3cret pass");
      await q.getByLabel("Password").press("Enter");
      await waitFor(() => guarded.logCount("scan command received") > scans, 10000, "the scan after signing in");
      assert.equal(await login.isVisible(), false);
    } finally {
      await q.close();
    }
  });

  test("a visitor who has not signed in keeps the language picker", async () => {
    // The languages installed with the server, by their names.
    const lang = path.resolve(import.meta.dirname, "../../data/lang");
    const names = fs.readdirSync(lang).filter((f) => f.endsWith(".xml")).map((f) => /<language lang="([^"]+)"/.exec(fs.readFileSync(path.join(lang, f), "utf8"))[1]).sort();
    const q = await context.newPage();
    // A request that can only fail is not sent: the server's list of
    // languages needs the administrator's password.
    const asked = [];
    q.on("request", (r) => {
      if (new URL(r.url()).pathname === "/control/locales") asked.push(r.url());
    });
    const consoleErrors = [];
    q.on("console", (m) => {
      if (m.type() === "error") consoleErrors.push(m.text());
    });
    try {
      await q.goto(`${guarded.base}/#/status`);
      await q.waitForSelector("body[data-ready='1']");
      await q.locator("#status-facts dd").first().waitFor();
      assert.deepEqual(asked, []);
      assert.deepEqual(consoleErrors, []);
      const picker = q.locator("#language");
      await waitFor(() => picker.isVisible(), 10000, "the language picker");
      assert.deepEqual(await picker.locator("option").allInnerTexts(), names);
      assert.equal(await picker.locator("option:checked").innerText(), "English");
      await picker.selectOption({ label: "Deutsch" });
      await q.waitForFunction(() => document.querySelector("#nav a[data-view='browse']").textContent === "Mediathek");
      await q.waitForFunction(() => document.querySelector("#view h1")?.textContent === "Serverstatus");
      assert.equal(await picker.locator("option:checked").innerText(), "Deutsch");
      assert.equal(await q.locator("#login").isVisible(), false);
      await screenshots(q, "language-visitor");
      await picker.selectOption({ label: "English" });
      await q.waitForFunction(() => document.querySelector("#nav a[data-view='browse']").textContent === "Library");
    } finally {
      await q.evaluate(() => localStorage.removeItem("kr-locale")).catch(() => {});
      await q.close();
    }
  });
  test("a visitor who cancels the sign-in on Settings, Navigation or Shares is told it needs the administrator's password, and can sign in", async () => {
    const q = await context.newPage();
    const errors = [];
    q.on("pageerror", (e) => errors.push(e.message));
    try {
      const cancelled = async (view, shot) => {
        await q.goto(`${guarded.base}/#/${view}`);
        const login = q.locator("#login");
        await login.waitFor({ state: "visible" });
        assert.match(await login.innerText(), /administration/);
        await q.getByRole("button", { name: "Cancel" }).click();
        const said = q.locator("#sign-in-needed");
        await said.waitFor({ state: "visible", timeout: 10000 });
        assert.equal(await said.locator("p").innerText(), "This part needs the administrator's password.");
        assert.equal(await q.locator("#view [aria-busy='true']").count(), 0);
        assert.doesNotMatch(await q.locator("#view").innerText(), /Loading/);
        await screenshots(q, shot);
      };
      await cancelled("settings", "settings-visitor");
      await cancelled("trees", "trees-visitor");
      assert.equal(await q.locator("#tree-photo").count(), 0);
      await cancelled("shares", "shares-visitor");
      // No form that cannot work.
      assert.equal(await q.locator("#share-add").count(), 0);
      // Signing in from there shows the view.
      await q.locator("#sign-in-again").click();
      await q.locator("#login").waitFor({ state: "visible" });
      await q.getByLabel("User name").fill("admin");
      await q.getByLabel("Password").fill("s3cret pass");
      await q.getByLabel("Password").press("Enter");
      await q.locator("#share-add").waitFor({ timeout: 10000 });
      assert.equal(await q.locator("#sign-in-needed").count(), 0);
      await q.goto(`${guarded.base}/#/settings`);
      await q.locator("#settings").waitFor({ timeout: 10000 });
      assert.deepEqual(errors, []);
    } finally {
      await q.close();
    }
  });
});

// Reached through a name that is not the server's own (a dynamic DNS name
// mapped to the server's address in the browser), with both passwords set.
describe("a remote name with passwords", () => {
  const NAME = "mediabox.example";
  let remote;
  let context;
  let base;
  // What the browser fetched itself (pictures, sound, the page) and did not
  // get, and what the page's own requests reported failed.
  const refused = [];
  const failed = [];
  const watch = (q) => {
    q.on("response", (r) => {
      if (r.status() >= 400 && r.request().resourceType() !== "fetch") refused.push(`${r.status()} ${new URL(r.url()).pathname}`);
    });
    q.on("requestfailed", (r) => {
      if (r.method() !== "GET") failed.push(`${r.method()} ${new URL(r.url()).pathname}: ${r.failure()?.errorText}`);
    });
    return q;
  };
  const signIn = async (q, user, password) => {
    await q.getByLabel("User name").fill(user);
    await q.getByLabel("Password").fill(password);
    await q.getByLabel("Password").press("Enter");
  };
  before(async () => {
    const browsing = "<browsing_protected>always</browsing_protected><browsing_username>guest</browsing_username>" +
      `<browsing_password>${Server.md5("listen")}</browsing_password>`;
    remote = await new Server({ home, security: Server.protection("admin", "s3cret pass") + browsing }).start();
    context = await launchBrowser(DESKTOP, [`--host-resolver-rules=MAP ${NAME} ${SERVER_ADDRESS}`]);
    base = `http://${NAME}:${remote.port}`;
  });
  after(async () => {
    await context.close();
    await remote.stop();
    remote.remove();
  });

  test("the page, its labels and its sign-in load under the name; the administrator's password opens the administration", async () => {
    const q = watch(await context.newPage());
    try {
      await q.goto(`${base}/`);
      // The status view asks for the administrator's password at once.
      const login = q.locator("#login");
      await login.waitFor({ state: "visible" });
      assert.equal(await q.locator("#nav a[data-view='browse']").innerText(), "Library");
      assert.equal(await q.locator("#login-title").innerText(), "Sign in");
      assert.match(await login.innerText(), /administration/);
      assert.equal(await q.locator("header .brand img").evaluate((img) => img.complete && img.naturalWidth > 0), true);
      await screenshots(q, "remote-name-sign-in");
      await signIn(q, "admin", "s3cret pass");
      await q.locator("#status-facts dd").first().waitFor({ timeout: 10000 });
      assert.equal(await login.isVisible(), false);
      await screenshots(q, "remote-name-status");
      // Each area has its own password: the administrator's opens no library.
      await q.goto(`${base}/#/browse?id=0`);
      await login.waitFor({ state: "visible" });
      assert.match(await login.innerText(), /library/);
      await signIn(q, "admin", "s3cret pass");
      await q.locator("#login .login-error").waitFor({ state: "visible", timeout: 10000 });
      await signIn(q, "guest", "listen");
      await q.locator("#entries a.title", { hasText: "Music" }).waitFor({ timeout: 10000 });
      assert.deepEqual(refused, []);
      assert.deepEqual(failed, []);
    } finally {
      await q.close();
    }
  });

  test("the library's password shows thumbnails and plays sound under the name", needs("contents"), async () => {
    const q = watch(await context.newPage());
    try {
      await q.goto(`${base}/#/browse?id=0`);
      const login = q.locator("#login");
      await login.waitFor({ state: "visible" });
      assert.match(await login.innerText(), /library/);
      await signIn(q, "guest", "listen");
      for (const title of ["Photos", "Folders"]) {
        await q.locator("#entries a.title", { hasText: title }).first().click();
        await q.waitForFunction((t) => document.querySelector("h1")?.textContent === t, title);
      }
      const thumb = q.locator("#entries li", { hasText: "beach" }).locator("img.thumb");
      await waitFor(() => thumb.evaluate((img) => img.complete && img.naturalWidth > 0 && !img.src.includes("/icons/")), 15000, "a thumbnail under the remote name");
      await screenshots(q, "remote-name-thumbnails");
      await q.goto(`${base}/#/browse?id=0`);
      for (const title of ["Music", "Folders", "Morning Tone"]) await q.locator("#entries a.title", { hasText: title }).first().click();
      const audio = q.locator("audio#media");
      await audio.evaluate((a) => {
        a.muted = true;
        return a.play();
      });
      await waitFor(() => audio.evaluate((a) => a.currentTime > 0.3), 20000, "the sound to play under the remote name");
      assert.match(await audio.evaluate((a) => a.currentSrc), new RegExp(`^http://${NAME.replace(".", "\\.")}:\\d+/download/first\\.mp3\\?id=.*&token=`));
      await screenshots(q, "remote-name-audio");
      assert.deepEqual(refused, []);
      assert.deepEqual(failed, []);
    } finally {
      await q.close();
    }
  });

  test("a visitor with the library's password only: Status and Log ask once, then say what they need, with the library one tap away", needs("utils"), async () => {
    const q = watch(await context.newPage());
    const errors = [];
    q.on("pageerror", (e) => errors.push(e.message));
    // Every time the administrator's password was asked for, in the
    // server's answers and in the page's sign-in box.
    const unauthorized = [];
    q.on("response", (r) => {
      if (r.status() === 401) unauthorized.push(new URL(r.url()).pathname);
    });
    const asked = () => q.evaluate(() => window.krSignInOpened);
    // Nothing asks again by itself: no sign-in box and no 401 in a while
    // longer than the status view's refresh.
    const quiet = async () => {
      const before = [await asked(), unauthorized.length];
      await new Promise((resolve) => setTimeout(resolve, 8000));
      assert.deepEqual([await asked(), unauthorized.length], before, unauthorized.join(", "));
      assert.equal(await q.locator("#login").isVisible(), false);
    };
    const cancel = async () => {
      const login = q.locator("#login");
      await login.waitFor({ state: "visible" });
      assert.match(await login.innerText(), /administration/);
      await q.getByRole("button", { name: "Cancel" }).click();
      const card = q.locator("#sign-in-needed");
      await card.waitFor({ state: "visible", timeout: 10000 });
      assert.equal(await card.locator("p").innerText(), "This part needs the administrator's password.");
      assert.equal(await card.locator("#sign-in-again").innerText(), "Sign in");
      assert.equal(await q.locator("#notice").isVisible(), false);
    };
    try {
      await q.setViewportSize(PHONE);
      await q.goto(`${base}/#/browse?id=0`);
      await q.locator("#login").waitFor({ state: "visible" });
      await signIn(q, "guest", "listen");
      await q.locator("#entries a.title", { hasText: "Music" }).waitFor({ timeout: 10000 });
      await q.evaluate(() => {
        window.krSignInOpened = 0;
        new MutationObserver(() => {
          if (document.getElementById("login").open) window.krSignInOpened += 1;
        }).observe(document.getElementById("login"), { attributes: true, attributeFilter: ["open"] });
      });

      // The start page: asked once; after the cancel, the card and nothing
      // of the server's commands or facts.
      await q.evaluate(() => (location.hash = "#/status"));
      await cancel();
      assert.equal(await asked(), 1);
      assert.equal(await q.locator("#view button[id^='cmd-'], #status-facts, #server-state").count(), 0);
      await quiet();
      await screenshots(q, "status-visitor");
      // The library in one tap on a phone, with the menu folded.
      assert.equal(await q.locator("#nav").isVisible(), false);
      await q.locator("#sign-in-library").click();
      await q.locator("#entries a.title", { hasText: "Music" }).waitFor({ timeout: 10000 });
      assert.equal(new URL(q.url()).hash, "#/browse");

      // The log: the same card, never "cannot be read".
      const opened = await asked();
      await q.evaluate(() => (location.hash = "#/log"));
      await cancel();
      assert.equal(await asked(), opened + 1);
      assert.doesNotMatch(await q.locator("#view").innerText(), /cannot be read/);
      assert.equal(await q.locator("#log-text, #update-check").count(), 0);
      await quiet();
      await screenshots(q, "log-visitor");
      // Its button asks again, and the administrator's password shows the log.
      await q.locator("#sign-in-again").click();
      await q.locator("#login").waitFor({ state: "visible" });
      await signIn(q, "admin", "s3cret pass");
      await q.locator("#log-text", { hasText: "HTTP server" }).waitFor({ timeout: 10000 });
      assert.equal(await q.locator("#sign-in-needed").count(), 0);
      assert.deepEqual(errors, []);
      assert.deepEqual(failed, []);
    } finally {
      await q.close();
    }
  });

  test("each sign-in box asks for its own area: cancelled on Status, Library opened, then Back, the administrator's password signs in", async () => {
    for (const [locale, admin, library] of [["en_US", /administration/, /library/], ["de_DE", /Verwaltung/, /Mediathek verlangt/]]) {
      const q = watch(await context.newPage());
      const errors = [];
      q.on("pageerror", (e) => errors.push(e.message));
      const login = q.locator("#login");
      // The area the open box names, once it names `area`.
      const asksFor = (area) => waitFor(async () => (await login.isVisible()) && area.test(await q.locator("#login .login-area").innerText()), 10000, `the box of ${area}`);
      try {
        await q.goto(`${base}/`);
        await q.evaluate((id) => localStorage.setItem("kr-locale", id), locale);
        await q.goto(`${base}/#/status`);
        await q.reload();
        await asksFor(admin);
        await q.locator("#login .login-cancel").click();
        await q.locator("#sign-in-needed").waitFor({ state: "visible", timeout: 10000 });
        // The library's box, then Back to Status: its own box again.
        await q.locator("#sign-in-library").click();
        await asksFor(library);
        await q.goBack();
        await q.waitForFunction(() => location.hash === "#/status");
        await asksFor(admin);
        assert.doesNotMatch(await q.locator("#login .login-area").innerText(), library);
        await screenshots(q, `sign-in-own-area-${locale.slice(0, 2)}`, WIDE);
        await q.locator("#login input[name='user']").fill("admin");
        await q.locator("#login input[name='password']").fill("s3cret pass");
        await q.locator("#login input[name='password']").press("Enter");
        await q.locator("#status-facts dd").first().waitFor({ timeout: 10000 });
        assert.equal(await login.isVisible(), false);
        assert.equal(await q.locator("#sign-in-needed").count(), 0);
        assert.deepEqual(errors, []);
      } finally {
        await q.evaluate(() => localStorage.removeItem("kr-locale")).catch(() => {});
        await q.close();
      }
    }
    assert.deepEqual(failed, []);
  });

  test("cancelling the library's sign-in: Library, Playlists and Players say what they need and sign in from there", async () => {
    const q = watch(await context.newPage());
    const errors = [];
    q.on("pageerror", (e) => errors.push(e.message));
    const login = q.locator("#login");
    const card = q.locator("#sign-in-needed");
    const saysLibrary = async (shot) => {
      await card.waitFor({ state: "visible", timeout: 10000 });
      assert.equal(await card.locator("p").innerText(), "This part needs the library's password.");
      assert.equal(await card.locator("#sign-in-again").isVisible(), true);
      assert.equal(await card.locator("#sign-in-library").count(), 0);
      assert.equal(await q.locator("#view [aria-busy='true']").count(), 0);
      assert.doesNotMatch(await q.locator("#view").innerText(), /Loading|refused/);
      assert.equal(await q.locator("#notice").isVisible(), false);
      if (shot) await screenshots(q, shot);
    };
    try {
      for (const [view, shot] of [["browse?id=0", "library-cancelled"], ["playlists", "playlists-cancelled"], ["player", "players-cancelled"]]) {
        await q.goto(`${base}/#/${view}`);
        await login.waitFor({ state: "visible" });
        assert.match(await login.innerText(), /library/);
        await q.getByRole("button", { name: "Cancel" }).click();
        await saysLibrary(shot);
      }
      // The menu entry of the view shown asks again.
      await q.locator("#nav a[data-view='player']").click();
      await login.waitFor({ state: "visible", timeout: 10000 });
      // Three wrong tries: the same card, not the server's refusal.
      for (const password of ["no-1", "no-2", "no-3"]) {
        await login.waitFor({ state: "visible", timeout: 10000 });
        await signIn(q, "guest", password);
        await q.waitForFunction(() => !document.getElementById("login").open || document.querySelector("#login .login-error:not([hidden])"));
      }
      await saysLibrary(null);
      // Signing in from the card shows the view.
      await q.locator("#sign-in-again").click();
      await login.waitFor({ state: "visible" });
      await signIn(q, "guest", "listen");
      await q.locator("#player-state, #player-none").first().waitFor({ timeout: 10000 });
      assert.equal(await card.count(), 0);
      assert.deepEqual(errors, []);
      assert.deepEqual(failed, []);
    } finally {
      await q.close();
    }
  });
});

// The server of this part admits the browser's address, until its lists
// are set to leave it out: then every view says so in the person's
// language, with the address, and asks nothing more by itself; once the
// lists admit the address again, the view's button shows it.
describe("an address the server does not admit", () => {
  const ownHome = fs.mkdtempSync(path.join(os.tmpdir(), "kr-home-"));
  let target;
  let tab;
  let base;
  let kept;
  let gone;
  const errors = [];
  // The page's requests to the server, as the browser sent them.
  const asked = [];
  const VIEWS = ["status", "log", "browse?id=M2", "item", "playlists", "player", "shares", "settings", "trees"];
  // The lists of the configuration file, read again by the running server;
  // null: the lists the server started with (for the library: the
  // administration's list, unless it is given one of its own).
  const setLists = async (list, libraryList = list) => {
    const file = target.file("korvelandine.xml");
    const reloads = target.logCount("Configuration file reloaded");
    let text = fs.readFileSync(file, "utf8").replace(/\s*<(browsing|config)_allowed_ips>[^<]*<\/(browsing|config)_allowed_ips>/g, "");
    if (list || libraryList) {
      const lists = (libraryList ? `<browsing_allowed_ips>${libraryList}</browsing_allowed_ips>` : "") + (list ? `<config_allowed_ips>${list}</config_allowed_ips>` : "");
      text = /<security\s*\/>/.test(text) ? text.replace(/<security\s*\/>/, `<security>${lists}</security>`) : text.replace("<security>", `<security>${lists}`);
    }
    fs.writeFileSync(file, text);
    await waitFor(() => target.logCount("Configuration file reloaded") > reloads, 20000, "the new lists");
  };
  const showIn = async (locale, view) => {
    await tab.goto(`${base}/#/${view === "item" ? `item?id=${encodeURIComponent(kept.id)}` : view}`);
    await tab.evaluate((id) => localStorage.setItem("kr-locale", id), locale);
    await tab.reload();
    await tab.waitForSelector("body[data-ready='1']");
  };

  before(async () => {
    fs.mkdirSync(path.join(ownHome, "Music"), { recursive: true });
    await makeTone(path.join(ownHome, "Music/kept.mp3"), "Kept Tone", "Band", "Album", 1);
    await makeTone(path.join(ownHome, "Music/gone.mp3"), "Gone Tone", "Band", "Album", 1);
    target = await new Server({ home: ownHome }).start();
    base = target.base;
    const tracks = (await target.json("/browse?id=" + encodeURIComponent("M2$M3"))) || [];
    kept = tracks.find((i) => i.title === "Kept Tone");
    gone = tracks.find((i) => i.title === "Gone Tone");
    tab = await browser.newPage();
    tab.on("pageerror", (e) => errors.push(e.stack || e.message));
    // The server's routes (not the page's own files).
    tab.on("request", (r) => {
      const where = new URL(r.url());
      if (r.url().startsWith(base) && where.pathname !== "/" && !/\.(html|js|css|png|svg|ico)$/.test(where.pathname)) asked.push(where.pathname);
    });
  });
  after(async () => {
    if (tab) await tab.close();
    await target?.stop();
    target?.remove();
    fs.rmSync(ownHome, { recursive: true, force: true });
  });

  test("the item view of an item no longer there says Not found, in English and German", needs("contents"), async () => {
    assert.ok(kept && gone, "the two tracks listed");
    await showIn("en_US", `item?id=${encodeURIComponent(gone.id)}`);
    await tab.locator("#item-title", { hasText: "Gone Tone" }).waitFor();
    const removed = await target.fetch(`/item?id=${encodeURIComponent(gone.id)}`, { method: "DELETE" });
    assert.equal(removed.status, 200);
    for (const [locale, words] of [["en_US", "Not found"], ["de_DE", "Nicht gefunden"]]) {
      await showIn(locale, `item?id=${encodeURIComponent(gone.id)}`);
      await tab.locator("#view h1", { hasText: words }).waitFor({ timeout: 10000 });
      assert.equal(await tab.locator("#view a[href='#/browse']").count(), 1);
      await screenshots(tab, `item-not-found-${locale.slice(0, 2)}`, WIDE);
    }
    assert.deepEqual(errors, []);
  });

  test("a refused address: each view says why in the person's language with the address, asks nothing more, and shows once admitted", async () => {
    assert.ok(kept, "the track listed");
    await setLists("10.99.0.3");
    const card = tab.locator("#address-refused");
    try {
      for (const locale of ["en_US", "de_DE"]) {
        const labels = languageFile(locale).labels;
        const sentence = labels.web_refused_address_not_admitted.replace("{0}", LAN_ADDRESS);
        for (const view of VIEWS) {
          await showIn(locale, view);
          await tab.locator("#view p", { hasText: sentence }).waitFor({ timeout: 10000 });
          assert.equal(await card.locator("#address-refused-text").innerText(), sentence, view);
          assert.equal(await card.locator("#address-refused-again").innerText(), labels.web_try_again, view);
          assert.equal(await card.getAttribute("data-address"), LAN_ADDRESS, view);
          const shown = await tab.locator("#view").innerText();
          for (const never of [labels.web_loading, labels.web_offline, labels.web_log_unavailable, "M2"]) assert.ok(!shown.includes(never), `${view}: "${never}" in ${shown}`);
          assert.equal(await tab.locator("#view [aria-busy='true']").count(), 0, view);
          assert.equal(await tab.locator("#notice").isVisible(), false, view);
          assert.notEqual(await tab.locator("#view h1").first().innerText(), "", view);
          if (["status", "log", "browse?id=M2", "item"].includes(view)) await screenshots(tab, `refused-${view.split("?")[0]}-${locale.slice(0, 2)}`, WIDE);
        }
      }
      // Nothing asks again by itself: not the status's refresh, not the
      // players' poll and long poll.
      for (const view of ["status", "player"]) {
        await showIn("en_US", view);
        await card.waitFor({ state: "visible", timeout: 10000 });
        // The card on an administration view asks the library once.
        await tab.locator("#address-refused:not([data-library='asking'])").waitFor({ timeout: 10000 });
        const before = asked.length;
        await new Promise((resolve) => setTimeout(resolve, 7000));
        assert.deepEqual(asked.slice(before), [], view);
      }
      // Admitted again: the card's button shows the view.
      await setLists(null);
      await card.locator("#address-refused-again").click();
      await tab.locator("#player-state, #player-none").first().waitFor({ timeout: 10000 });
      await showIn("en_US", "status");
      await tab.locator("#status-facts dd").first().waitFor({ timeout: 10000 });
      await showIn("en_US", "browse?id=M2");
      await tab.locator("#entries li").first().waitFor({ timeout: 10000 });
      // The heading comes with the folder's name, which may come after its list.
      await textIs(tab, "#view h1", "Music");
    } finally {
      await setLists(null).catch(() => {});
      await tab.evaluate(() => localStorage.removeItem("kr-locale")).catch(() => {});
    }
    assert.deepEqual(errors, []);
  });

  test("the card of an administration view offers the library only where the library admits the address", needs("contents"), async () => {
    const card = tab.locator("#address-refused");
    try {
      // The administration's list, the library's, whether the library is offered.
      for (const [list, libraryList, offered] of [
        ["10.99.0.3", "10.99.0.3", false],
        ["10.99.0.3", null, true],
      ]) {
        await setLists(list, libraryList);
        for (const locale of ["en_US", "de_DE"]) {
          const labels = languageFile(locale).labels;
          await showIn(locale, "status");
          await card.waitFor({ timeout: 10000 });
          await waitFor(async () => (await card.getAttribute("data-library")) !== "asking", 10000, "the library's answer");
          assert.equal(await card.locator("#address-refused-text").innerText(), labels.web_refused_address_not_admitted.replace("{0}", LAN_ADDRESS));
          assert.deepEqual(await card.locator(".buttons > *").allInnerTexts(), offered ? [labels.web_try_again, labels.web_open_library] : [labels.web_try_again]);
          await screenshots(tab, `refused-admin-${offered ? "library-open" : "library-closed"}-${locale.slice(0, 2)}`, WIDE);
          if (!offered) continue;
          await card.locator("#refused-library").click();
          await tab.locator("#entries li").first().waitFor({ timeout: 10000 });
          assert.equal(await tab.locator("#view h1").innerText(), labels.web_library);
        }
      }
    } finally {
      await setLists(null).catch(() => {});
      await tab.evaluate(() => localStorage.removeItem("kr-locale")).catch(() => {});
    }
    assert.deepEqual(errors, []);
  });

  test("the sign-in card of an administration view offers the library only where the library admits the address", needs("contents"), async () => {
    const file = target.file("korvelandine.xml");
    const original = fs.readFileSync(file, "utf8");
    const card = tab.locator("#sign-in-needed");
    const configure = async (text) => {
      const reloads = target.logCount("Configuration file reloaded");
      fs.writeFileSync(file, text);
      await waitFor(() => target.logCount("Configuration file reloaded") > reloads, 20000, "the new settings");
    };
    try {
      // The library's list, whether the library is offered; the
      // administration asks for its password.
      for (const [libraryList, offered] of [
        ["10.99.0.3", false],
        [null, true],
      ]) {
        const admin = Server.protection("admin", "s3cret pass") + (libraryList ? `<browsing_allowed_ips>${libraryList}</browsing_allowed_ips>` : "");
        const text = original.replace(/\s*<(browsing_allowed_ips|config_protected|config_username|config_password)>[^<]*<\/\1>/g, "");
        await configure(/<security\s*\/>/.test(text) ? text.replace(/<security\s*\/>/, `<security>${admin}</security>`) : text.replace("<security>", `<security>${admin}`));
        for (const locale of ["en_US", "de_DE"]) {
          const labels = languageFile(locale).labels;
          // The page is ready once it asks for the password.
          await tab.goto(`${base}/#/log`);
          await tab.evaluate((id) => localStorage.setItem("kr-locale", id), locale);
          await tab.reload();
          await tab.locator("#login").waitFor({ state: "visible", timeout: 10000 });
          await tab.locator("#login .login-cancel").click();
          await card.waitFor({ timeout: 10000 });
          await waitFor(async () => (await card.getAttribute("data-library")) !== "asking", 10000, "the library's answer");
          assert.deepEqual(await card.locator(".buttons > *").allInnerTexts(), offered ? [labels.web_login_ok, labels.web_open_library] : [labels.web_login_ok]);
          if (!offered) continue;
          await card.locator("#sign-in-library").click();
          await tab.locator("#entries li").first().waitFor({ timeout: 10000 });
          assert.equal(await tab.locator("#view h1").innerText(), labels.web_library);
        }
      }
    } finally {
      await configure(original).catch(() => {});
      await tab.evaluate(() => localStorage.removeItem("kr-locale")).catch(() => {});
    }
    assert.deepEqual(errors, []);
  });
});

// A server stopped while its page stays open in tabs (one in English, one
// in German), then started again on its port.
describe("a server stopped under an open page", () => {
  const own = serverOfItsOwn();

  test("an item opened meanwhile says the server cannot be reached, with Try again, and shows once it answers", needs("contents"), async () => {
    const { target, tabs, errors } = own;
    const folder = `${target.base}/#/browse?id=${encodeURIComponent("M2$M3")}`;
    // A browser of its own for the German tab: nothing of the first at hand.
    own.other = await launchBrowser(DESKTOP);
    for (const locale of ["en_US", "de_DE"]) {
      const tab = await (locale === "en_US" ? browser : own.other).newPage();
      tab.on("pageerror", (e) => errors.push(e.stack || e.message));
      await tab.goto(folder);
      await tab.evaluate((id) => localStorage.setItem("kr-locale", id), locale);
      await tab.reload();
      await tab.waitForSelector("body[data-ready='1']");
      await tab.locator("#entries a.title", { hasText: "Kept Tone" }).waitFor();
      tabs.push(tab);
    }
    // The English tab has shown an item before (its view's script is at
    // hand); the German one has not.
    await tabs[0].locator("#entries a.title", { hasText: "Kept Tone" }).click();
    await tabs[0].locator("#item-title").waitFor();
    await tabs[0].goBack();
    await tabs[0].locator("#entries a.title", { hasText: "Kept Tone" }).waitFor();
    const port = target.port;
    await target.stop();
    for (const [i, locale] of ["en_US", "de_DE"].entries()) {
      const tab = tabs[i];
      const labels = languageFile(locale).labels;
      await tab.locator("#entries a.title", { hasText: "Kept Tone" }).click();
      const card = tab.locator("#server-lost");
      await card.waitFor({ timeout: 15000 });
      assert.equal(await card.locator("#server-lost-text").innerText(), labels.web_error_lost);
      assert.equal(await card.locator("#server-lost-again").innerText(), labels.web_try_again);
      assert.equal(await tab.locator("#view h1").innerText(), labels.web_library);
      assert.equal(await tab.locator("#offline").isVisible(), true);
      await screenshots(tab, `item-offline-${locale.slice(0, 2)}`, WIDE);
    }
    // Try again while nothing answers: the same card, shown again.
    await tabs[0].evaluate(() => (document.getElementById("server-lost").dataset.before = "1"));
    await tabs[0].locator("#server-lost-again").click();
    await tabs[0].locator("#server-lost:not([data-before])").waitFor({ timeout: 15000 });
    // Started again on its port: each tab shows the item by itself.
    target.keepPort();
    await target.start();
    assert.equal(target.port, port);
    for (const tab of tabs) {
      await tab.locator("#item-title", { hasText: "Kept Tone" }).waitFor({ timeout: 15000 });
      assert.equal(await tab.locator("#server-lost").count(), 0);
    }
    assert.deepEqual(errors, []);
  });

  // A view waits between its asks on its own signal for as long as the
  // server stays away: each wait that ends lets go of what it put on it.
  test("a wait between asks holds nothing on the view's signal once over, and an abort still ends it", async () => {
    await open("#/status");
    const [held, ended] = await page.evaluate(async () => {
      const { sleep } = await import(new URL("js/api.js", document.baseURI).href);
      const controller = new AbortController();
      const signal = controller.signal;
      const listening = new Set();
      const add = signal.addEventListener.bind(signal);
      const remove = signal.removeEventListener.bind(signal);
      signal.addEventListener = (type, listener, options) => (listening.add(listener), add(type, listener, options));
      signal.removeEventListener = (type, listener, options) => (listening.delete(listener), remove(type, listener, options));
      for (let i = 0; i < 3; i++) await sleep(0, signal);
      const held = listening.size;
      const waiting = sleep(3600000, signal).then(() => "over", (error) => error.name);
      controller.abort();
      return [held, await waiting];
    });
    assert.deepEqual([held, ended], [0, "AbortError"]);
  });
});

// Another program holds the media database (a person's sqlite3 shell after
// "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;") while the server
// starts: the library's routes answer 503 with Retry-After until it lets go.
// `file`: the database; release() ends the hold.
async function holdDatabase(file, shape = "exclusive") {
  const shell = spawn("sqlite3", [file], { stdio: ["pipe", "pipe", "pipe"] });
  let said = "";
  shell.stdout.on("data", (d) => (said += d));
  shell.stderr.on("data", (d) => (said += d));
  const exited = new Promise((resolve) => shell.on("exit", resolve));
  // "write": a person's shell in "BEGIN IMMEDIATE; UPDATE ...": the library is read as ever.
  const take = shape === "write" ? "BEGIN IMMEDIATE;\nUPDATE MEDIA SET VERSION=VERSION WHERE ID=1000;\n" : "PRAGMA locking_mode=EXCLUSIVE;\nBEGIN EXCLUSIVE;\n";
  shell.stdin.write(`.timeout 30000\n${take}SELECT 'held';\n`);
  const held = () => said.trim().split("\n").pop() === "held";
  await waitFor(() => held() || shell.exitCode !== null, 40000, "the database held").catch(() => {});
  if (!held()) {
    shell.kill();
    assert.fail(`sqlite3 did not hold the database: ${said}`);
  }
  return {
    async release() {
      if (shell.exitCode === null) shell.stdin.end("COMMIT;\n");
      await exited;
    },
  };
}

describe("a library locked by another program", () => {
  const own = serverOfItsOwn();

  test("the library, a folder, a search, an item, a playlist, the shares and the status say so in the person's language with Try again, and show by themselves once it lets go", needs("contents", "playlists", "shares"), async (t) => {
    const { target, tabs, errors } = own;
    const track = (await target.json(`/browse?id=${encodeURIComponent("M2$M3")}`)).find((i) => i.title === "Kept Tone");
    // Each view, the route it lists from, and what it shows once served.
    const music = (await target.json("/control/shares")).find((entry) => entry.path.replace(/\/$/, "").endsWith("Music")).path;
    const views = {
      library: { hash: "#/browse?id=0", route: "/browse?id=0" },
      folder: { hash: `#/browse?id=${encodeURIComponent("M2$M3")}`, route: `/browse?id=${encodeURIComponent("M2$M3")}` },
      search: { hash: "#/search?type=audio&find=Kept", route: "/browse/search?type=audio&find=Kept" },
      item: { hash: `#/item?id=${encodeURIComponent(track.id)}`, route: `/item?id=${encodeURIComponent(track.id)}` },
      playlist: { hash: "#/playlist?title=Mix", route: "/playlist?title=Mix" },
      shares: { hash: "#/shares", route: "/control/shares" },
      status: { hash: "#/status", route: "/control/status" },
    };
    await target.stop();
    fs.mkdirSync(target.file("playlists"), { recursive: true });
    fs.writeFileSync(target.file("playlists/Mix.m3u"), `#EXTM3U\n${path.join(own.home, "Music/kept.mp3")}\n`);
    const holder = await holdDatabase(target.file("korvelandine.db"));
    own.ends.push(holder.release);
    target.keepPort();
    await target.start(120000, { scanned: false });
    assert.equal((await target.fetch(views.folder.route)).status, 503);

    // When each tab asked for its view's list (the browser's own clock; a
    // window of the playlist counts as its list).
    const asks = (tab, route) => tab.evaluate((r) => performance.getEntriesByType("resource").filter((e) => `${new URL(e.name).pathname}${new URL(e.name).search}&`.startsWith(`${r}&`)).map((e) => e.startTime), route);
    own.other = await launchBrowser(DESKTOP);
    const walks = [];
    for (const locale of ["en_US", "de_DE"]) {
      const labels = languageFile(locale).labels;
      for (const [name, view] of Object.entries(views)) {
        const tab = await (locale === "en_US" ? browser : own.other).newPage();
        tab.on("pageerror", (e) => errors.push(e.stack || e.message));
        tabs.push(tab);
        // The page is ready once its view is: not while it waits.
        await tab.goto(`${target.base}/${view.hash}`);
        await tab.evaluate((id) => localStorage.setItem("kr-locale", id), locale);
        await tab.reload();
        walks.push({ tab, name, view, labels, lang: locale.slice(0, 2) });
      }
    }
    // A tab that leaves its view while it waits asks no more for it.
    const leaving = await browser.newPage();
    tabs.push(leaving);
    await leaving.goto(`${target.base}/${views.folder.hash}`);
    await leaving.locator("#server-busy").waitFor({ timeout: 15000 });
    await leaving.evaluate(() => (location.hash = "#/playlists"));
    await leaving.locator("#playlists-body").waitFor();
    const left = (await asks(leaving, views.folder.route)).length;

    for (const { tab, name, labels, lang } of walks) {
      const card = tab.locator("#server-busy");
      await card.waitFor({ timeout: 15000 });
      assert.equal(await card.locator("#server-busy-text").innerText(), labels.web_refused_library_locked, `${name} ${lang}`);
      assert.equal(await card.locator("#server-busy-again").innerText(), labels.web_try_again);
      const heading = await tab.locator("#view h1").innerText();
      assert.equal(heading, { search: labels.web_search_results.replace("{0}", "Kept"), playlist: "Mix", shares: labels.web_shares_title, status: labels.web_status_title }[name] || labels.web_library, `${name} ${lang}`);
      assert.equal(await tab.locator("#notice").isVisible(), false);
      // The language can be chosen meanwhile.
      assert.equal(await tab.locator("#language option:checked").innerText(), lang === "en" ? "English" : "Deutsch");
      if (name === "folder") {
        // The root is named by the page; the folder's own name cannot be
        // had yet, and no step shows its id.
        await tab.waitForFunction(() => document.querySelector("#view nav.crumbs a"));
        assert.equal(await tab.locator("#view nav.crumbs").innerText(), `${labels.web_library} / ${labels.media_music} / …`);
      }
      await screenshots(tab, `library-locked-${name}-${lang}`);
    }
    // Each view asks again by itself, as long as the server said to wait.
    for (const { tab, name, view } of walks) {
      await waitFor(async () => (await asks(tab, view.route)).length >= 2, 20000, `${name} asked again`);
      const [first, second] = await asks(tab, view.route);
      assert.ok(second - first >= 4500, `${name}: asked again after ${Math.round(second - first)} ms, Retry-After 5 s`);
    }
    assert.equal((await asks(leaving, views.folder.route)).length, left);
    // A rescan is taken, and said to start once the lock goes (the crawler
    // scans then). A command refused for the lock (the cached thumbnails
    // cannot be deleted) says that it was not carried out, not that the
    // page shows it again, in the person's language; the view still waits.
    const statusTabs = walks.filter((walk) => walk.name === "status");
    for (const { tab, name, labels, lang } of statusTabs) {
      await tab.locator("#cmd-scan").click();
      await textIs(tab, "#info", labels.web_done_scan_waits, `${name} ${lang}`);
      await screenshots(tab, `library-locked-scan-${lang}`, WIDE);
      await tab.locator("#cmd-clear-thumbs").click();
      await tab.locator("#confirm").getByRole("button", { name: labels.web_yes }).click();
      await textIs(tab, "#notice:not([hidden]) .notice-text", labels.web_refused_library_locked_command.replace("{0}", labels.web_cmd_clear_thumbs), `${name} ${lang}`);
      assert.equal(await tab.locator("#server-busy").count(), 1);
      await screenshots(tab, `library-locked-command-${lang}`);
    }
    // Try again asks at once, and the card shows again while it is locked.
    const first = walks[0].tab;
    const before = (await asks(first, views.library.route)).length;
    await first.evaluate(() => (document.getElementById("server-busy").dataset.before = "1"));
    await first.locator("#server-busy-again").click();
    await first.locator("#server-busy:not([data-before])").waitFor({ timeout: 10000 });
    assert.ok((await asks(first, views.library.route)).length > before);

    await holder.release();
    const released = Date.now();
    const back = {};
    for (const { tab, name, labels, lang } of walks) {
      const [content, text] = {
        library: ["#entries a.title", labels.media_music],
        item: ["#item-title", "Kept Tone"],
        playlist: ["#playlist-items li.entry", "Kept Tone"],
        shares: ["#share-list li h3", music],
        status: ["#status-facts dd[data-key='web_status_music']", "1"],
      }[name] || ["#entries a.title", "Kept Tone"];
      await tab.locator(content, { hasText: text }).waitFor({ timeout: 30000 });
      // When the view was drawn, by the browser's clock.
      const drawn = await tab.evaluate(() => performance.timeOrigin + performance.getEntriesByName("kr-view-rendered").pop().startTime);
      back[`${name}-${lang}`] = Number(((drawn - released) / 1000).toFixed(1));
      assert.equal(await tab.locator("#server-busy").count(), 0);
      if (name === "folder") {
        await tab.waitForFunction((text) => document.querySelector("#view nav.crumbs")?.innerText === text, `${labels.web_library} / ${labels.media_music} / ${labels.node_folder}`, { timeout: 10000 });
        assert.equal(await tab.locator("#view h1").innerText(), labels.node_folder);
      }
      await screenshots(tab, `library-locked-after-${name}-${lang}`);
    }
    // The refusal's notice no longer says the library is locked.
    for (const { tab, name, labels, lang } of statusTabs) {
      await textIs(tab, "#notice:not([hidden]) .notice-text", labels.web_command_lock_over.replace("{0}", labels.web_cmd_clear_thumbs), `${name} ${lang}`);
      await screenshots(tab, `library-locked-command-over-${lang}`, WIDE);
    }
    t.diagnostic(`each view shown by itself, seconds after the lock went: ${JSON.stringify(back)}`);
    assert.deepEqual(errors, []);
  });
});

// A data disk that is full: a change of the settings or of a navigation
// tree is refused for good (507), which the pages say in the person's
// language by the button that saves again, with the change kept on
// screen; the server keeps using, and keeps in its file, what it had.
// Once there is room, saving again saves it.
describe("a settings or tree change on a full disk", () => {
  const own = serverOfItsOwn({ server: { disk: 48 * 1024 * 1024 } });

  test("is said in the person's language, kept on screen, and saved once there is room", needs("config"), async () => {
    const { target, tabs, errors } = own;
    const configFile = () => fs.readFileSync(target.file("korvelandine.xml"), "utf8");
    const cases = [
      { locale: "en_US", name: "Full Disk Room" },
      { locale: "de_DE", name: "Volle Platte" },
    ];
    own.other = await launchBrowser(DESKTOP);
    for (const c of cases) {
      c.settings = await (c.locale === "en_US" ? browser : own.other).newPage();
      c.trees = await (c.locale === "en_US" ? browser : own.other).newPage();
      for (const tab of [c.settings, c.trees]) {
        tab.on("pageerror", (e) => errors.push(e.stack || e.message));
        tabs.push(tab);
        await tab.goto(`${target.base}/#/${tab === c.settings ? "settings" : "trees"}`);
        await tab.evaluate((id) => localStorage.setItem("kr-locale", id), c.locale);
        await tab.reload();
      }
      await c.settings.locator("#settings").waitFor({ timeout: 30000 });
      await c.trees.locator("#tree-music-0-label").waitFor({ timeout: 30000 });
      c.labels = languageFile(c.locale).labels;
    }
    const before = configFile();
    target.fillDisk();
    for (const c of cases) {
      await c.settings.locator("#cfg-general-friendly_name").fill(c.name);
      await c.settings.locator("#settings-save").click();
      await c.settings.locator("#settings-unsaved").waitFor({ state: "visible", timeout: 20000 });
      assert.equal(await c.settings.locator("#settings-unsaved").innerText(), c.labels.web_refused_disk_full, c.locale);
      assert.equal(await c.settings.locator("#cfg-general-friendly_name").inputValue(), c.name, c.locale);
      assert.equal(await c.settings.locator("#info").isVisible(), false, "no “Saved.”");
      await screenshots(c.settings, `settings-disk-full-${c.locale.slice(0, 2)}`);

      await c.trees.locator("#tree-music-0-label").fill(c.name);
      await c.trees.locator("#tree-music-save").click();
      await c.trees.locator("#tree-music-refused").waitFor({ state: "visible", timeout: 20000 });
      assert.equal(await c.trees.locator("#tree-music-refused").innerText(), c.labels.web_refused_disk_full, c.locale);
      assert.equal(await c.trees.locator("#tree-music-0-label").inputValue(), c.name, c.locale);
      await screenshots(c.trees, `trees-disk-full-${c.locale.slice(0, 2)}`);
    }
    // The server serves and keeps what it had.
    assert.equal(configFile(), before);
    const served = await (await target.fetch("/control/config")).text();
    for (const c of cases) assert.ok(!served.includes(c.name), c.name);

    target.makeRoom();
    for (const c of cases) {
      await c.settings.locator("#settings-save").click();
      await waitFor(() => configFile().includes(`<friendly_name>${c.name}</friendly_name>`), 20000, `the name ${c.name} saved`);
      await c.settings.locator("#settings").waitFor();
      assert.equal(await c.settings.locator("#settings-unsaved").isVisible(), false, c.locale);
      await c.trees.locator("#tree-music-save").click();
      await waitFor(() => configFile().includes(`<node label="${c.name}">`), 20000, `the tree of ${c.name} saved`);
      assert.equal(await c.trees.locator("#tree-music-refused").isVisible(), false, c.locale);
    }
    assert.deepEqual(errors, []);
  });
});

// An address that sent too many wrong passwords is held off for a while
// (429 with Retry-After), longer for each wrong one after a hold. The
// pages, the browser and this test all send from the LAN address: one
// address, as a person at home.
describe("an address held off for wrong passwords", () => {
  const NAME = "mediabox.example";
  const heldHome = fs.mkdtempSync(path.join(os.tmpdir(), "kr-home-"));
  let target;
  let context;
  let remoteContext;
  let base;
  const basic = (user, password) => "Basic " + Buffer.from(`${user}:${password}`).toString("base64");
  const askConfig = async (auth) => {
    const response = await fetch(`${target.base}/control/config`, { headers: auth ? { Authorization: auth } : {} });
    await response.arrayBuffer();
    return response;
  };
  // The seconds the address is held off for; 0 when it is not (a request
  // without credentials is no guess).
  const heldFor = async () => {
    const response = await askConfig("");
    return response.status === 429 ? Number(response.headers.get("retry-after")) : 0;
  };
  // Holds the address off for at least `seconds`: wrong passwords, each one
  // sent after a hold holding it off twice as long.
  let guesses = 0;
  const holdOff = async (seconds) => {
    for (;;) {
      const left = await heldFor();
      if (left >= seconds) return left;
      if (left > 0) {
        await new Promise((resolve) => setTimeout(resolve, left * 1000));
        continue;
      }
      guesses += 1;
      await askConfig(basic("admin", `guess ${guesses}`));
    }
  };
  // Counts the openings of the sign-in box (window.krSignInOpened).
  const countSignIns = () => {
    document.addEventListener("DOMContentLoaded", () => {
      window.krSignInOpened = 0;
      new MutationObserver(() => {
        if (document.getElementById("login").open) window.krSignInOpened += 1;
      }).observe(document.getElementById("login"), { attributes: true, attributeFilter: ["open"] });
    });
  };
  const signIn = async (q, user, password) => {
    await q.getByLabel("User name").fill(user);
    await q.getByLabel("Password").fill(password);
    await q.getByLabel("Password").press("Enter");
  };
  const WAIT = /^Too many wrong passwords came from this address\. Wait (\d+) seconds?, then sign in again\.$/;

  before(async () => {
    for (const f of ["Music", "Pictures", "Videos"]) fs.mkdirSync(path.join(heldHome, f), { recursive: true });
    await makeTone(path.join(heldHome, "Music/one.mp3"), "One", "Band", "Album", 1);
    const browsing = "<browsing_protected>always</browsing_protected><browsing_username>guest</browsing_username>" +
      `<browsing_password>${Server.md5("listen")}</browsing_password>`;
    target = await new Server({ home: heldHome, security: Server.protection("admin", "s3cret pass") + browsing }).start();
    context = await launchBrowser(DESKTOP);
    await context.addInitScript(countSignIns);
    remoteContext = await launchBrowser(DESKTOP, [`--host-resolver-rules=MAP ${NAME} ${SERVER_ADDRESS}`]);
    base = `http://${NAME}:${target.port}`;
  });
  after(async () => {
    await context?.close();
    await remoteContext?.close();
    await target?.stop();
    target?.remove();
    fs.rmSync(heldHome, { recursive: true, force: true });
  });

  test("ten wrong passwords in Settings, then the wait, then the right password typed once gets in", needs("config"), async () => {
    const q = await context.newPage();
    const errors = [];
    q.on("pageerror", (e) => errors.push(e.message));
    // The requests of the page that carry credentials, from a moment on.
    let watching = false;
    const sentWithCredentials = [];
    q.on("request", (r) => {
      if (watching && r.headers().authorization) sentWithCredentials.push(new URL(r.url()).pathname);
    });
    const login = q.locator("#login");
    const card = q.locator("#sign-in-needed");
    try {
      await q.goto(`${target.base}/#/settings`);
      for (let i = 1; i <= 10; i += 1) {
        await login.waitFor({ state: "visible", timeout: 10000 });
        const opened = await q.evaluate(() => window.krSignInOpened);
        await signIn(q, "admin", `wrong ${i}`);
        // Asked again, or (after three tries) the card and its Sign in button.
        await waitFor(async () => (await q.evaluate(() => window.krSignInOpened)) > opened || (await card.isVisible()), 10000, `the answer to wrong password ${i}`);
        if (i < 10 && !(await login.isVisible())) await q.locator("#sign-in-again").click();
      }
      // Held off; a little longer (more wrong passwords from this address),
      // so that the page surely meets the hold.
      await holdOff(4);
      if (!(await login.isVisible())) await q.locator("#sign-in-again").click();
      await login.waitFor({ state: "visible", timeout: 10000 });
      watching = true;
      await signIn(q, "admin", "s3cret pass");
      // Not checked while held: the page says how long to wait, and offers
      // no Sign in until then.
      await card.locator("p", { hasText: WAIT }).waitFor({ timeout: 10000 });
      assert.ok(Number(WAIT.exec(await card.locator("p").innerText())[1]) >= 2);
      assert.equal(await q.locator("#sign-in-again").isVisible(), false);
      assert.equal(await q.locator("#notice").isVisible(), false);
      await screenshots(q, "held-settings");
      // The countdown, in words that fit the number.
      await card.locator("p", { hasText: "Wait 1 second, then sign in again." }).waitFor({ timeout: 15000 });
      await q.locator("#sign-in-again").waitFor({ state: "visible", timeout: 5000 });
      assert.equal(await card.locator("p").innerText(), "The wait is over: you can sign in again.");
      await screenshots(q, "held-over");
      // Nothing typed during the hold was sent again by itself.
      // Only what was typed went out, once: nothing was sent again by itself.
      assert.deepEqual(sentWithCredentials, ["/control/config"]);
      assert.equal(await heldFor(), 0);
      await q.locator("#sign-in-again").click();
      await login.waitFor({ state: "visible" });
      await signIn(q, "admin", "s3cret pass");
      await q.locator("#settings").waitFor({ timeout: 10000 });
      assert.equal(await login.isVisible(), false);
      assert.deepEqual(errors, []);
    } finally {
      await q.close();
    }
  });

  test("every view under the outside name says how long to wait, and signs in after it", async () => {
    const q = await remoteContext.newPage();
    const errors = [];
    q.on("pageerror", (e) => errors.push(e.message));
    const asked = [];
    q.on("request", (r) => asked.push(new URL(r.url()).pathname));
    try {
      // Long enough for every view to meet it.
      await holdOff(16);
      const views = ["status", "browse?id=0", "playlists", "player", "shares", "settings", "trees", "log"];
      for (const view of views) {
        await q.goto(`${base}/#/${view}`);
        await q.waitForSelector("body[data-ready='1']");
        const name = view.split("?")[0];
        await q.waitForFunction((n) => document.getElementById("view").dataset.view === n && document.querySelector("#sign-in-needed[data-held] p"), name, { timeout: 10000 });
        assert.match(await q.locator("#sign-in-needed p").innerText(), WAIT, view);
        assert.equal(await q.locator("#sign-in-again").isVisible(), false, view);
        assert.equal(await q.locator("#login").isVisible(), false, view);
        assert.equal(await q.locator("#notice").isVisible(), false, view);
        assert.doesNotMatch(await q.locator("#view").innerText(), /Loading|cannot be reached|cannot be read/, view);
        if (view === "browse?id=0") await screenshots(q, "held-library");
        if (view === "player") {
          // Its menu entry shows it again.
          const lists = asked.filter((p) => p === "/player/list").length;
          await q.locator("#nav a[data-view='player']").click();
          await waitFor(() => asked.filter((p) => p === "/player/list").length > lists, 5000, "the players asked again");
          await q.locator("#sign-in-needed[data-held]").waitFor();
        }
      }
      // After the wait the log's Sign in asks once, and the right password shows it.
      await q.locator("#sign-in-again").waitFor({ state: "visible", timeout: 25000 });
      await q.locator("#sign-in-again").click();
      await q.locator("#login").waitFor({ state: "visible" });
      await signIn(q, "admin", "s3cret pass");
      await q.locator("#log-text").waitFor({ timeout: 10000 });
      assert.equal(await q.locator("#sign-in-needed").count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await q.close();
    }
  });
});

describe("downloads", () => {
  test("thumbnails come from the server", needs("contents"), async () => {
    await browseTo("Photos", "Folders");
    const thumb = page.locator("#entries li", { hasText: "beach" }).locator("img.thumb");
    await waitFor(() => thumb.evaluate((img) => img.complete && img.naturalWidth > 0 && img.src.includes("/thumb?")), 10000, "a thumbnail of the server");
  });

  test("one item, and a folder as ZIP", needs("contents"), async () => {
    await browseTo("Music", "Folders", "Morning Tone");
    const [one] = await Promise.all([page.waitForEvent("download"), page.locator("#item-download").click()]);
    const file = await one.path();
    assert.equal(fs.statSync(file).size, fs.statSync(path.join(home, "Music/first.mp3")).size);
    await browseTo("Photos", "Folders", "many");
    const [zip] = await Promise.all([page.waitForEvent("download"), page.locator("#folder-zip").click()]);
    const bytes = fs.readFileSync(await zip.path());
    assert.equal(bytes.subarray(0, 2).toString(), "PK");
    assert.equal(zip.suggestedFilename(), "many.zip");
  });
});

// The playlist files of the server's data folder: name -> lines.
function playlistFiles() {
  const found = {};
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name.endsWith(".m3u")) found[entry.name.slice(0, -4)] = fs.readFileSync(full, "utf8").split(/\r?\n/).filter((l) => l && !l.startsWith("#"));
    }
  };
  walk(server.data);
  return found;
}

// A playlist created on Playlists; the page then shows it.
async function createPlaylist(name) {
  await open("#/playlists");
  await page.locator("#playlist-new-name").fill(name);
  await page.locator("#playlist-new-name").press("Enter");
  await page.waitForFunction((n) => document.querySelector("#playlist-title")?.textContent === n, name);
}

// A playlist deleted from its own view (the page in English): its file is
// gone, and the page is back on the list after the answer, so the next view
// is opened after that.
async function deletePlaylist(name) {
  await open(`#/playlist?title=${encodeURIComponent(name)}`);
  await page.locator("#playlist-delete").click();
  await page.locator("#confirm").getByRole("button", { name: "Yes" }).click();
  await waitFor(() => !playlistFiles()[name], 10000, "the playlist gone");
  await page.waitForFunction(() => location.hash === "#/playlists");
}

describe("playlists", () => {
  test("create, add items, reorder, rename and delete", needs("playlists"), async () => {
    const failedBefore = failedChanges.length;
    const errorsBefore = pageErrors.length;
    await createPlaylist("Road trip");
    await waitFor(() => playlistFiles()["Road trip"], 10000, "the new playlist file");

    // Picked in the library, added to the playlist.
    await browseTo("Music", "Folders");
    await page.locator("#entries li", { hasText: "Morning Tone" }).locator("input.pick").check();
    await page.locator("#entries li", { hasText: "Evening Tone" }).locator("input.pick").check();
    await page.locator("#selection-playlist").selectOption("Road trip");
    await page.locator("#selection-add").click();
    await waitFor(() => (playlistFiles()["Road trip"] || []).length === 2, 10000, "two entries");
    assert.deepEqual(playlistFiles()["Road trip"].map((l) => path.basename(l)), ["first.mp3", "second.mp3"]);
    await page.getByRole("button", { name: "Clear the choice" }).click();

    // Reordered by keyboard, saved as it is made.
    await open("#/playlist?title=Road%20trip");
    await page.locator("#playlist-items li").nth(1).waitFor();
    await page.getByRole("button", { name: "Move Morning Tone down" }).focus();
    await page.keyboard.press("Enter");
    assert.deepEqual(await page.locator("#playlist-items a.title").allInnerTexts(), ["Evening Tone", "Morning Tone"]);
    await waitFor(() => path.basename(playlistFiles()["Road trip"][0]) === "second.mp3", 10000, "the new order");
    await page.locator("#playlist-state", { hasText: "Saved." }).waitFor();
    await screenshots(page, "playlist");

    await page.locator("#playlist-rename-name").fill("Long road");
    await page.locator("#playlist-rename-name").press("Enter");
    await page.waitForFunction(() => document.querySelector("#playlist-title")?.textContent === "Long road");
    await waitFor(() => playlistFiles()["Long road"] && !playlistFiles()["Road trip"], 10000, "the renamed file");

    await deletePlaylist("Long road");
    // Every change reached its end in the browser too: none reported aborted.
    assert.deepEqual(failedChanges.slice(failedBefore), []);
    // Each view drew itself whole (the new playlist's empty one too).
    assert.deepEqual(pageErrors.slice(errorsBefore), []);
  });
});

describe("adding the choice to a playlist", () => {
  test("with no playlist yet, says so and creates one with the choice", needs("playlists"), async () => {
    assert.deepEqual(await server.json("/playlists"), []);
    await browseTo("Music", "Folders");
    await page.locator("#entries li", { hasText: "Morning Tone" }).locator("input.pick").check();
    await page.locator("#selection-add").click();
    const said = page.locator("#selection-none");
    await said.waitFor({ state: "visible", timeout: 10000 });
    assert.equal(await said.innerText(), "There is no playlist yet: name one, and the choice goes into it.");
    const name = page.locator("#selection-new-name");
    assert.equal(await name.evaluate((field) => field === document.activeElement), true);
    await screenshots(page, "selection-no-playlist");
    await name.fill("Firsts");
    await page.getByRole("button", { name: "Create and add" }).click();
    await waitFor(() => (playlistFiles().Firsts || []).length === 1, 10000, "the new playlist with the choice");
    assert.deepEqual(playlistFiles().Firsts.map((l) => path.basename(l)), ["first.mp3"]);
    await page.locator("#info", { hasText: "Added to Firsts." }).waitFor();
    assert.equal(await page.locator("#selection-playlist").inputValue(), "Firsts");
    assert.equal(await said.isVisible(), false);
    await page.getByRole("button", { name: "Clear the choice" }).click();

    await deletePlaylist("Firsts");
  });
});

describe("adding the choice to one of the playlists", () => {
  test("nothing is added before a playlist is chosen, a new one's Cancel adds nothing, the one chosen gets the choice", needs("playlists"), async () => {
    for (const name of ["Alpha", "Zulu"]) await createPlaylist(name);
    await waitFor(() => playlistFiles().Alpha && playlistFiles().Zulu, 10000, "the two playlists");
    try {
      for (const locale of ["en_US", "de_DE"]) {
        const labels = await chooseLanguage(locale);
        const lang = locale.slice(0, 2);
        await browseTo(labels.media_music, labels.node_folder);
        await page.locator("#entries li", { hasText: "Morning Tone" }).locator("input.pick").check();
        const names = page.locator("#selection-playlist");
        await names.locator("option", { hasText: "Zulu" }).waitFor({ state: "attached" });

        // Add, no playlist chosen: it asks for one, and adds nothing.
        await page.locator("#selection-add").click();
        const note = page.locator("#selection-choose-first");
        await page.locator("#selection-choose-first:visible, #info:visible").first().waitFor({ timeout: 10000 });
        assert.deepEqual([playlistFiles().Alpha, playlistFiles().Zulu.length], [[], lang === "en" ? 0 : 1]);
        assert.equal(await note.innerText(), labels.web_playlist_choose_first);
        assert.deepEqual(await names.locator("option").allInnerTexts(), [labels.web_playlist_choose_one, "Alpha", "Zulu", labels.web_playlist_new_option]);
        assert.equal(await names.evaluate((field) => field === document.activeElement), true);
        await screenshots(page, `playlist-choose-${lang}`, WIDE);

        // A new one, cancelled: nothing made, nothing added.
        await names.selectOption({ label: labels.web_playlist_new_option });
        assert.equal(await note.isVisible(), false);
        await page.locator("#selection-new-name").fill("Never");
        await screenshots(page, `playlist-new-${lang}`, WIDE);
        await page.locator("#selection-new-cancel").click();
        assert.equal(await page.locator("#selection-new").isVisible(), false);
        assert.equal(await names.evaluate((field) => field.selectedOptions[0].textContent), labels.web_playlist_choose_one);

        // The one chosen gets the choice.
        await names.selectOption("Zulu");
        await page.locator("#selection-add").click();
        await page.locator("#info", { hasText: labels.web_added_to_playlist.replace("{0}", "Zulu") }).waitFor({ timeout: 10000 });
        await page.getByRole("button", { name: labels.web_clear_selection }).click();
      }
      const files = playlistFiles();
      assert.deepEqual([files.Alpha, files.Zulu.map((l) => path.basename(l)), files.Never], [[], ["first.mp3", "first.mp3"], undefined]);
    } finally {
      await chooseLanguage("en_US");
      for (const name of ["Alpha", "Zulu"]) await deletePlaylist(name);
    }
  });
});

describe("a new playlist from the choice", () => {
  test("a name that is taken is refused in the person's language, and nothing is added to that playlist", needs("playlists"), async () => {
    await createPlaylist("Taken");
    await waitFor(() => playlistFiles().Taken, 10000, "the playlist");
    try {
      for (const locale of ["en_US", "de_DE"]) {
        const labels = await chooseLanguage(locale);
        await browseTo(labels.media_music, labels.node_folder);
        await page.locator("#entries li", { hasText: "Morning Tone" }).locator("input.pick").check();
        const names = page.locator("#selection-playlist");
        await names.locator("option", { hasText: "Taken" }).waitFor({ state: "attached" });
        await names.selectOption({ label: labels.web_playlist_new_option });
        // Typed as a person may, with a space around it.
        await page.locator("#selection-new-name").fill(" Taken ");
        await page.getByRole("button", { name: labels.web_playlist_create_add }).click();
        const refused = page.locator("#selection-new-refused");
        await refused.waitFor({ state: "visible", timeout: 10000 });
        assert.equal(await refused.innerText(), labels.web_refused_playlist_taken.replace("{0}", "Taken"));
        assert.equal(await page.locator("#selection-new-name").getAttribute("aria-invalid"), "true");
        assert.equal(await page.locator("#info").isVisible(), false);
        assert.deepEqual(playlistFiles().Taken, []);
        await screenshots(page, `playlist-new-taken-${locale.slice(0, 2)}`, WIDE);
        await page.getByRole("button", { name: labels.web_clear_selection }).click();
      }
    } finally {
      await chooseLanguage("en_US");
      await deletePlaylist("Taken");
    }
  });
});

describe("a name no playlist file can carry", () => {
  test("a name too long for its file is refused in the person's language, and nothing is made", needs("playlists"), async () => {
    // 252 bytes in UTF-8: one more than a file name leaves beside ".m3u".
    const name = "é".repeat(126);
    try {
      for (const locale of ["en_US", "de_DE"]) {
        await open("#/playlists");
        const labels = await chooseLanguage(locale);
        // The view as the language left it, drawn once.
        await open("#/playlists");
        await page.locator("#playlist-new-name").fill(name);
        await page.locator("#playlist-new-name").press("Enter");
        const refused = page.locator("#playlist-new-refused");
        await refused.waitFor({ state: "visible", timeout: 10000 });
        assert.equal(await refused.innerText(), labels.web_refused_playlist_name_too_long.replace("{0}", "251"));
        assert.equal(await page.locator("#playlist-new-name").getAttribute("aria-invalid"), "true");
        assert.equal(Object.keys(playlistFiles()).some((n) => n.startsWith("é")), false);
        await screenshots(page, `playlist-name-too-long-${locale.slice(0, 2)}`, WIDE);
      }
    } finally {
      await chooseLanguage("en_US");
    }
  });
});

describe("a playlist's name", () => {
  test("Create with an existing name keeps its songs, a rename onto another says why, a reorder is kept on leaving", needs("playlists"), async () => {
    const failedBefore = failedChanges.length;
    const errorsBefore = pageErrors.length;
    await createPlaylist("Keep");
    await browseTo("Music", "Folders");
    for (const title of ["Morning Tone", "Evening Tone", HOSTILE_TITLE]) await page.locator("#entries li", { hasText: title }).locator("input.pick").check();
    await page.locator("#selection-playlist").selectOption("Keep");
    await page.locator("#selection-add").click();
    await waitFor(() => (playlistFiles().Keep || []).length === 3, 10000, "three songs");
    await page.getByRole("button", { name: "Clear the choice" }).click();
    const three = playlistFiles().Keep;

    // The same name again: the playlist is opened as it is.
    await createPlaylist("Keep");
    assert.equal(await page.locator("#playlist-items li.entry").count(), 3);
    assert.deepEqual(playlistFiles().Keep, three);
    await page.locator("#info", { hasText: "There is already a playlist named Keep: here it is." }).waitFor();
    await screenshots(page, "playlist-create-existing");

    // A reorder is saved as it is made: leaving at once loses nothing.
    await page.getByRole("button", { name: "Move Morning Tone down" }).click();
    await open("#/playlists");
    await waitFor(() => path.basename(playlistFiles().Keep[0]) === "second.mp3", 10000, "the new order");
    assert.equal(playlistFiles().Keep.length, 3);

    // Renamed onto another playlist: one sentence, the server's, under the
    // field; no success.
    await createPlaylist("Other");
    await open("#/playlist?title=Keep");
    await page.locator("#playlist-items li.entry").first().waitFor();
    await page.locator("#playlist-rename-name").fill("Other");
    await page.locator("#playlist-rename-name").press("Enter");
    const refused = page.locator("#playlist-rename-refused");
    await refused.waitFor({ state: "visible", timeout: 10000 });
    assert.equal(await refused.innerText(), "There is already a playlist named Other.");
    assert.equal(await page.locator("#playlist-rename-name").getAttribute("aria-invalid"), "true");
    assert.equal(await page.locator("#notice").isVisible(), false);
    assert.equal(await page.locator("#info").isVisible(), false);
    assert.equal(await page.locator("#playlist-title").innerText(), "Keep");
    assert.equal(playlistFiles().Keep.length, 3);
    assert.deepEqual(playlistFiles().Other, []);
    await screenshots(page, "playlist-rename-taken");
    assert.deepEqual(pageErrors.slice(errorsBefore), []);
    assert.deepEqual(failedChanges.slice(failedBefore), []);

    for (const name of ["Keep", "Other"]) await deletePlaylist(name);
  });
});

describe("a playlist name the server refuses", () => {
  const UNSAFE = 'A playlist name cannot be "." or hold "/", "\\", ".." or control characters.';
  const BLANK = "A playlist name needs a character other than a space.";
  test("says why under the name's field on Playlists, from the library's choice and by a link, with no error in the page", needs("playlists"), async () => {
    const errorsBefore = pageErrors.length;
    const consoleErrors = [];
    const onConsole = (m) => {
      // A refused request's own line from the browser is not an error of the page.
      if (m.type() === "error" && !/Failed to load resource/.test(m.text())) consoleErrors.push(m.text());
    };
    page.on("console", onConsole);
    const before = playlistFiles();
    try {
      // [field, the sentence under it, the form's button]
      const refusedUnder = async (field, note, typed, sentence, submit) => {
        await page.locator(field).fill(typed);
        await submit();
        const said = page.locator(note);
        await said.waitFor({ state: "visible", timeout: 10000 });
        assert.equal(await said.innerText(), sentence);
        assert.equal(await page.locator(field).getAttribute("aria-invalid"), "true");
        assert.equal(await page.locator("#notice").isVisible(), false);
      };
      await open("#/playlists");
      const create = () => page.locator("#playlist-new-name").press("Enter");
      await refusedUnder("#playlist-new-name", "#playlist-new-refused", "AC/DC", UNSAFE, create);
      assert.equal(new URL(page.url()).hash, "#/playlists");
      await screenshots(page, "playlist-name-slash");
      await refusedUnder("#playlist-new-name", "#playlist-new-refused", "back\\slash", UNSAFE, create);
      await refusedUnder("#playlist-new-name", "#playlist-new-refused", ".", UNSAFE, create);
      await refusedUnder("#playlist-new-name", "#playlist-new-refused", "   ", BLANK, create);
      await screenshots(page, "playlist-name-spaces");
      // Typing again takes the sentence away.
      await page.locator("#playlist-new-name").pressSequentially("x");
      assert.equal(await page.locator("#playlist-new-refused").isVisible(), false);

      // "Create and add" from the library's choice.
      assert.deepEqual(await server.json("/playlists"), []);
      await browseTo("Music", "Folders");
      await page.locator("#entries li", { hasText: "Morning Tone" }).locator("input.pick").check();
      await page.locator("#selection-add").click();
      const add = () => page.getByRole("button", { name: "Create and add" }).click();
      await refusedUnder("#selection-new-name", "#selection-new-refused", "AC/DC", UNSAFE, add);
      await screenshots(page, "library-create-slash");
      await refusedUnder("#selection-new-name", "#selection-new-refused", "  ", BLANK, add);
      await screenshots(page, "library-create-spaces");
      await page.getByRole("button", { name: "Clear the choice" }).click();

      // A link to such a name: the sentence in the view, and the way back.
      await open("#/playlist?title=AC%2FDC");
      const said = page.locator("#playlist-refused");
      await said.waitFor({ state: "visible", timeout: 10000 });
      assert.equal(await said.innerText(), UNSAFE);
      assert.equal(await page.locator("#playlist-title").innerText(), "AC/DC");
      assert.equal(await page.locator("#view .crumbs a").getAttribute("href"), "#/playlists");
      await screenshots(page, "playlist-link-slash");

      assert.deepEqual(playlistFiles(), before);
      assert.deepEqual(pageErrors.slice(errorsBefore), []);
      assert.deepEqual(consoleErrors, []);
    } finally {
      page.off("console", onConsole);
    }
  });
});

describe("the server's refusals in the person's language", () => {
  test("a playlist name, a folder to share and an emptied tree are refused in German", needs("playlists", "shares", "config"), async () => {
    const configBefore = fs.readFileSync(server.file("korvelandine.xml"), "utf8");
    await open("#/status");
    await chooseLanguage("de_DE");
    try {
      await open("#/playlists");
      const note = page.locator("#playlist-new-refused");
      for (const [typed, sentence] of [
        ["AC/DC", "Der Name einer Wiedergabeliste darf nicht „.“ sein und kein „/“, „\\“, „..“ oder Steuerzeichen enthalten."],
        [".", "Der Name einer Wiedergabeliste darf nicht „.“ sein und kein „/“, „\\“, „..“ oder Steuerzeichen enthalten."],
        ["  ", "Der Name einer Wiedergabeliste braucht ein anderes Zeichen als ein Leerzeichen."],
      ]) {
        await page.locator("#playlist-new-name").fill(typed);
        await page.locator("#playlist-new-name").press("Enter");
        await page.waitForFunction((text) => document.querySelector("#playlist-new-refused")?.textContent === text && !document.querySelector("#playlist-new-refused").hidden, sentence, { timeout: 10000 });
      }
      assert.equal(await note.isVisible(), true);
      await screenshots(page, "playlist-name-german");

      await open("#/shares");
      await page.locator("#share-add").waitFor();
      await page.locator("#share-path").fill("/no/such");
      await page.locator("#new-photo").check();
      await page.locator("#share-add button[type='submit']").click();
      await page.locator("#share-refused", { hasText: "Es gibt keinen Ordner /no/such." }).waitFor({ timeout: 10000 });
      await page.locator("#share-path").fill(home + "/Music");
      await page.locator("#share-add button[type='submit']").click();
      await page.locator("#share-refused", { hasText: `${home}/Music ist schon freigegeben: Um zu ändern, was er enthält, ändern Sie diese Freigabe.` }).waitFor({ timeout: 10000 });
      await screenshots(page, "share-refused-german");

      await open("#/trees");
      const photo = page.locator("#tree-photo");
      await photo.waitFor();
      while ((await photo.locator(".nodes > li").count()) > 0) await photo.getByRole("button", { name: "Eintrag entfernen" }).first().click();
      await photo.locator("#tree-photo-save").click();
      await page.locator("#tree-photo-refused", { hasText: "Ein Navigationsbaum braucht mindestens einen Eintrag." }).waitFor({ timeout: 10000 });
      await screenshots(page, "tree-empty-german");
      assert.equal(fs.readFileSync(server.file("korvelandine.xml"), "utf8"), configBefore);
    } finally {
      await chooseLanguage("en_US");
    }
  });
});

describe("what the player offers", () => {
  const state = async () => server.json("/player/status/get");
  // Which of the player's controls can be used: id (without "player-") -> enabled.
  const offered = () => page.locator(".transport button, #player-position, #player-volume, #player-volume-down, #player-volume-up").evaluateAll((controls) => Object.fromEntries(controls.map((c) => [c.id.replace("player-", ""), !c.disabled])));
  const offers = async (expected) => {
    try {
      assert.deepEqual(await offered(), expected);
      return true;
    } catch {
      return false;
    }
  };
  const loaded = (yes) => ({ position: yes, volume: yes, "volume-down": yes, "volume-up": yes });

  test("only what the player can do now, and a refused command's notice stays in its view", needs("player"), async () => {
    // The server's player has nothing yet: nothing to play, stop or skip.
    await open("#/player");
    await page.locator("#player-state[data-status='stopped']").waitFor();
    assert.equal((await state()).status, "stopped");
    await waitFor(() => offers({ prev: false, play: false, pause: false, stop: false, next: false, ...loaded(false) }), 10000, "nothing offered");
    await screenshots(page, "player-nothing-to-play");

    await browseTo("Music", "Folders");
    await page.locator("#entries li", { hasText: "Morning Tone" }).locator("input.pick").check();
    await page.locator("#entries li", { hasText: "Evening Tone" }).locator("input.pick").check();
    await page.locator("#selection-bar a", { hasText: "Play the choice" }).click();
    await page.locator("#player-play-selection").click();
    await page.locator("#player-state[data-status='playing']").waitFor({ timeout: 15000 });
    await waitFor(() => offers({ prev: true, play: false, pause: true, stop: true, next: true, ...loaded(true) }), 10000, "the commands of a playing player");

    // Stopped elsewhere while this page has not heard of it yet (its status
    // requests held): its Stop is refused, and it says so in plain words.
    const held = [];
    const hold = (route) => held.push(route);
    await page.route("**/player/subscribe*", hold);
    await page.route("**/player/status/get*", hold);
    try {
      // The long poll under way answers this change; the next one is held.
      await server.fetch("/player/volume/set?volume=0.5");
      await waitFor(() => held.some((r) => r.request().url().includes("/subscribe")), 10000, "the page's next long poll");
      await server.fetch("/player/stop");
      await waitFor(async () => (await state()).status === "stopped", 10000, "the stop elsewhere");
      assert.equal(await page.locator("#player-state").getAttribute("data-status"), "playing");
      await page.locator("#player-stop").click();
      await textIs(page, "#notice:not([hidden]) .notice-text", "The player cannot do that now.");
    } finally {
      await page.unroute("**/player/subscribe*", hold);
      await page.unroute("**/player/status/get*", hold);
      for (const route of held) await route.continue().catch(() => {});
    }
    await page.locator("#player-state[data-status='stopped']").waitFor({ timeout: 10000 });
    await screenshots(page, "player-not-now");

    // The notice was this view's: another view does not show it.
    await page.locator("#nav a[data-view='browse']").click();
    await page.locator("#entries li").first().waitFor();
    assert.equal(await page.locator("#notice").isVisible(), false);
    await screenshots(page, "notice-left-behind");

    // Stopped with a queue: Play plays it again from its item.
    await open("#/player");
    await page.locator("#player-state[data-status='stopped']").waitFor();
    assert.equal(await page.locator("#notice").isVisible(), false);
    await waitFor(() => offers({ prev: true, play: true, pause: false, stop: false, next: true, ...loaded(false) }), 10000, "the commands of a stopped queue");
    await page.locator("#player-play").click();
    await waitFor(async () => (await state()).status === "playing", 15000, "playing the queue again");
    await page.locator("#player-state[data-status='playing']").waitFor({ timeout: 10000 });
    await page.locator("#player-stop").click();
    await waitFor(async () => (await state()).status === "stopped", 10000, "the stop");
    assert.equal(await page.locator("#notice").isVisible(), false);
    await page.reload(); // a new page: nothing picked
  });
});

describe("players", () => {
  const state = async () => server.json("/player/status/get");

  test("plays the picked items on the server's player and follows it live", needs("player"), async () => {
    await browseTo("Music", "Folders");
    await page.locator("#entries li", { hasText: "Morning Tone" }).locator("input.pick").check();
    await page.locator("#entries li", { hasText: "Evening Tone" }).locator("input.pick").check();
    await page.locator("#selection-bar a", { hasText: "Play the choice" }).click();
    await page.locator("#player-play-selection").click();
    await waitFor(async () => (await state()).status === "playing", 15000, "the player to play");
    const playing = await state();
    assert.deepEqual(JSON.parse(playing.playlist).map((i) => i.title), ["Morning Tone", "Evening Tone"]);
    await page.locator("#player-state[data-status='playing']").waitFor();

    await page.locator("#player-pause").click();
    await waitFor(async () => (await state()).status === "paused", 10000, "the pause");
    await page.locator("#player-play").click();
    await waitFor(async () => (await state()).status === "playing", 10000, "playing again");

    // The volume slider, moved by keys.
    await page.locator("#player-volume").focus();
    const before = (await state()).volume;
    await page.keyboard.press("ArrowLeft");
    await waitFor(async () => Math.abs((await state()).volume - (before - 0.05)) < 0.01, 10000, "the volume");

    // A change made elsewhere reaches the page through the long poll.
    await server.fetch("/player/pause");
    await page.locator("#player-state[data-status='paused']").waitFor({ timeout: 10000 });
    await screenshots(page, "player");
    await page.locator("#player-stop").click();
    await waitFor(async () => (await state()).status === "stopped", 10000, "the stop");
    await page.reload(); // a new page: nothing picked
  });
});

describe("remote players", () => {
  test("a registered player is chosen in the page and gets its commands", needs("player"), async () => {
    // A remote player on the network that records what it is asked.
    const asked = [];
    const remote = http.createServer((request, response) => {
      asked.push(request.url);
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(JSON.stringify({ uid: "kitchen", status: "playing", position: 0, volume: 0.5, playlist: JSON.stringify([{ id: "r1", title: "Radio" }, { id: "r2", title: "News" }]), index: 0 }));
    });
    await new Promise((resolve) => remote.listen(0, LAN_ADDRESS, resolve));
    try {
      const registered = await server.fetch(`/player/register?uid=kitchen&name=Kitchen%20radio&ip=${LAN_ADDRESS}&port=${remote.address().port}`);
      assert.equal(registered.status, 200);
      await open("#/player");
      await page.getByLabel("Kitchen radio").check();
      await page.locator("#player-pause").click();
      await waitFor(() => asked.some((u) => u.startsWith("/player/pause")), 10000, "the command at the remote player");
      await page.locator("#player-next").click();
      await waitFor(() => asked.some((u) => u.startsWith("/player/next")), 10000, "the next command at the remote player");
      await page.locator("#player-state[data-status='playing']").waitFor();
    } finally {
      await server.fetch("/player/unregister?uid=kitchen");
      remote.close();
      await page.evaluate(() => sessionStorage.removeItem("kr-player"));
    }
  });
});

describe("shares", () => {
  test("a folder added through the folder picker is shared and scanned", needs("shares", "utils"), async () => {
    const photos = (await server.json("/control/status")).photo_count;
    await open("#/shares");
    await page.locator("#share-add").waitFor();
    await page.locator("#picker-folders button", { hasText: "Desktop" }).first().click();
    await page.locator("#picker-folders button", { hasText: "Extra" }).click();
    // The picker fills the field once the picked folder's listing came back.
    await waitFor(async () => (await page.locator("#share-path").inputValue()) === path.join(home, "Desktop/Extra"), 10000, "the picked folder");
    // No kind is ticked for the person; the form says what each one does,
    // and a folder is shared only with at least one.
    for (const kind of ["photo", "music", "video"]) {
      const box = page.locator(`#new-${kind}`);
      assert.equal(await box.isChecked(), false, kind);
      assert.match(await box.evaluate((b) => document.getElementById(b.getAttribute("aria-describedby"))?.textContent || ""), /appear under/, kind);
    }
    await page.locator("#share-add button[type='submit']").click();
    await page.locator("#new-kind-needed").waitFor({ state: "visible" });
    assert.equal(await page.locator("#new-kind-needed").innerText(), "Tick at least one kind of media.");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "new-photo");
    assert.ok(!((await server.json("/control/shares")) || []).some((p) => p.path.includes("Extra")), "nothing shared without a kind");
    await page.keyboard.press("Space");
    assert.equal(await page.locator("#new-kind-needed").isVisible(), false);
    await page.locator("#share-add button[type='submit']").click();
    await waitFor(async () => ((await server.json("/control/shares")) || []).some((p) => p.path.replace(/\/$/, "") === path.join(home, "Desktop/Extra")), 10000, "the share");
    const extra = ((await server.json("/control/shares")) || []).find((p) => p.path.includes("Extra"));
    assert.deepEqual(extra.shares.filter((share) => share.enabled).map((share) => share.type), ["photo"]);
    await waitFor(async () => (await server.json("/control/status")).photo_count === photos + 1, 60000, "the crawler to pick it up");
    await page.locator("#share-list li", { hasText: "Extra" }).waitFor();
    await screenshots(page, "shares");

    // Switched off, then removed.
    const entry = page.locator("#share-list li", { hasText: "Extra" });
    await entry.locator("input[id$='-enabled']").uncheck();
    await entry.locator("button[id$='-save']").click();
    await waitFor(async () => ((await server.json("/control/shares")) || []).some((p) => p.path.includes("Extra") && !p.enabled), 10000, "the share switched off");
    await entry.locator("button[id$='-remove']").click();
    await page.locator("#confirm").getByRole("button", { name: "Yes" }).click();
    await waitFor(async () => !((await server.json("/control/shares")) || []).some((p) => p.path.includes("Extra")), 10000, "the share removed");
  });
});

describe("settings", () => {
  const configFile = () => fs.readFileSync(server.file("korvelandine.xml"), "utf8");

  test("settings are saved, and a password field never shows the stored digest", needs("config"), async () => {
    await open("#/settings");
    await page.locator("#settings").waitFor();
    await page.getByLabel("Server name on the network").fill("Living room");
    await page.getByLabel("Library password").fill("open sesame");
    await page.locator("#settings-save").click();
    await waitFor(() => configFile().includes("<friendly_name>Living room</friendly_name>"), 10000, "the saved name");
    assert.ok(!configFile().includes("open sesame"), "the password is stored as a digest");
    // The film database's language left empty is the server's own.
    assert.equal(await page.locator("#cfg-general-moviedb_lang").inputValue(), "");
    assert.match(configFile(), /<moviedb_lang>locale<\/moviedb_lang>/);
    await page.reload();
    await page.waitForSelector("#settings");
    await waitFor(async () => (await page.getByLabel("Server name on the network").inputValue()) === "Living room", 10000, "the saved settings in the page");
    assert.equal(await page.getByLabel("Library password").inputValue(), "");
    assert.equal(await page.getByLabel("Administration password").inputValue(), "");
    await screenshots(page, "settings");
  });

  test("a navigation tree is edited and saved", needs("config"), async () => {
    await open("#/trees");
    const photo = page.locator("#tree-photo");
    await photo.waitFor();
    await photo.getByRole("button", { name: "Add an entry" }).click();
    const label = photo.locator("input[type='text']").last();
    await label.fill("By decade");
    await photo.locator("select").last().selectOption("decade");
    await photo.locator("#tree-photo-save").click();
    await waitFor(() => /<node label="By decade">\s*<level type="decade"/.test(configFile()), 10000, "the saved tree");
    await screenshots(page, "trees");
  });
});

describe("navigation entries", () => {
  const configFile = () => fs.readFileSync(server.file("korvelandine.xml"), "utf8");
  const musicTree = () => /<tree type="music">([\s\S]*?)<\/tree>/.exec(configFile())[1];

  test("show their names; a name typed in replaces one, an untouched one keeps following the language", needs("config"), async () => {
    await open("#/trees");
    const field = (kind, i) => page.locator(`#tree-${kind}-${i}-label`);
    await field("music", 0).waitFor();
    assert.equal(await field("photo", 0).inputValue(), "Years");
    assert.equal(await field("music", 0).inputValue(), "Artists");
    assert.equal(await page.getByRole("button", { name: "Move Years down" }).count(), 1);
    await field("music", 0).fill("Performers");
    // Emptied, or given back its name: the entry follows the language again.
    await field("music", 1).fill("");
    await field("music", 2).fill("Playlists");
    await page.locator("#tree-music-save").click();
    await waitFor(() => /<node label="Performers">/.test(musicTree()), 10000, "the saved tree");
    const labels = [...musicTree().matchAll(/<node label="([^"]*)"/g)].map((m) => m[1]);
    assert.deepEqual(labels, ["Performers", "{node_compilation}", "{node_playlist}", "{node_folder}"]);

    await chooseLanguage("de_DE");
    await page.waitForFunction(() => document.querySelector("#tree-music-1-label")?.value === "Sampler");
    assert.equal(await field("music", 0).inputValue(), "Performers");
    assert.equal(await field("photo", 0).inputValue(), "Jahre");
    await screenshots(page, "trees-german");
    await chooseLanguage("en_US");
    await page.waitForFunction(() => document.querySelector("#tree-music-1-label")?.value === "Compilations");
    // Put back as it was: the label typed as such.
    await field("music", 0).fill("{node_artist}");
    await page.locator("#tree-music-save").click();
    await waitFor(() => /<node label="\{node_artist\}">/.test(musicTree()), 10000, "the tree as it was");
  });

  test("an entry renamed, saved and then emptied is called by its own name again", needs("config"), async () => {
    const field = page.locator("#tree-music-0-label");
    const firstLabel = () => /<node label="([^"]*)"/.exec(musicTree())[1];
    await open("#/trees");
    await field.fill("Performers");
    await page.locator("#tree-music-save").click();
    await waitFor(() => firstLabel() === "Performers", 10000, "the saved name");
    // Another visit: the page knows only what the server has.
    const revisit = async () => {
      await open("#/browse?id=0");
      await page.locator("#entries li").first().waitFor();
      await open("#/trees");
    };
    await revisit();
    assert.equal(await field.inputValue(), "Performers");
    await field.fill("");
    assert.equal(await field.getAttribute("placeholder"), "Artists");
    await page.locator("#tree-music-save").click();
    await waitFor(() => firstLabel() === "{node_artist}", 10000, "the entry's own name saved");
    await revisit();
    assert.equal(await field.inputValue(), "Artists");
    await field.scrollIntoViewIfNeeded();
    await screenshots(page, "trees-own-name");
    // In the library, and in another language.
    await browseTo("Music");
    assert.equal(await page.locator("#entries a.title").first().innerText(), "Artists");
    await chooseLanguage("de_DE");
    try {
      await page.waitForFunction(() => document.querySelector("#entries a.title")?.textContent === "Interpreten");
    } finally {
      await chooseLanguage("en_US");
    }
  });
});

describe("log and updates", () => {
  test("the log is shown and the update check answers", needs("utils"), async () => {
    await open("#/log");
    await page.waitForFunction(() => document.querySelector("#log-text")?.textContent.includes("HTTP server Browsing listening"));
    const checks = server.logCount("Checking for update version");
    await page.locator("#update-check").click();
    await waitFor(() => server.logCount("Checking for update version") > checks, 30000, "the update check");
    await page.waitForFunction(() => !document.querySelector("#update-answer").textContent.includes("…"));
    await screenshots(page, "log");
  });

  test("lyrics of a track are shown and saved", needs("utils"), async () => {
    await browseTo("Music", "Folders", "Evening Tone");
    const box = page.locator("#lyrics-text");
    await box.waitFor({ timeout: 15000 });
    assert.equal(await box.isEditable(), true);
    await box.fill("La la la\nevening song");
    await page.locator("#lyrics-save").click();
    const id = new URLSearchParams(page.url().split("?")[1]).get("id");
    await waitFor(async () => (await server.json(`/utils/lyrics?id=${encodeURIComponent(id)}`)).lyrics.includes("evening song"), 10000, "the saved lyrics");
    assert.match(fs.readFileSync(path.join(home, "Music/second.txt"), "utf8"), /evening song/);
  });
});

describe("settings the server refuses", () => {
  const configFile = () => fs.readFileSync(server.file("korvelandine.xml"), "utf8");
  // The refusal shown by a field: its text, and whether the field is marked.
  const refusalAt = (id) =>
    page.evaluate((fieldId) => {
      const input = document.getElementById(fieldId);
      const note = input && document.getElementById(input.getAttribute("aria-describedby") || "");
      return note && input.getAttribute("aria-invalid") === "true" ? note.textContent : "";
    }, id);
  const focused = () => page.evaluate(() => document.activeElement?.id || "");

  test("a password asked for with no user name or password stored is refused by the fields to fill in", needs("config"), async () => {
    await open("#/settings");
    await page.locator("#settings").waitFor();
    const before = configFile();
    await page.getByLabel("Administration needs a password").check();
    await page.locator("#settings-save").click();
    // The sentence names the fields by their labels, never by their keys.
    const admin = "The administration asks for a password: fill in “Administration user name” and “Administration password”, or let it ask for none.";
    await waitFor(async () => (await refusalAt("cfg-security-config_username")) === admin, 10000, "the sentence by the user name");
    assert.equal(await refusalAt("cfg-security-config_password"), admin);
    assert.equal(await focused(), "cfg-security-config_username");
    assert.equal(await page.locator("#info").isVisible(), false, "no “Saved.”");
    assert.equal(await page.locator("#notice").isVisible(), false);
    assert.equal(configFile(), before, "nothing applied");
    await screenshots(page, "settings-lockout");

    // The library: its password is stored (above), its user name is not.
    await page.reload();
    await page.locator("#settings").waitFor();
    await page.locator("#cfg-security-browsing_protected").selectOption("always");
    await page.locator("#settings-save").click();
    const library = "The library asks for a password: fill in “Library user name”, or let it ask for none.";
    await waitFor(async () => (await refusalAt("cfg-security-browsing_username")) === library, 10000, "the sentence by the library's user name");
    assert.equal(await focused(), "cfg-security-browsing_username");
    assert.equal(await refusalAt("cfg-security-browsing_password"), "");
    assert.equal(configFile(), before, "nothing applied");
    await screenshots(page, "settings-lockout-library");
    // Filled in, it is taken; the browsing then asks for it.
    try {
      await page.locator("#cfg-security-browsing_username").fill("family");
      await page.locator("#settings-save").click();
      // The page has its answer (and has drawn the form again).
      await page.locator("#info", { hasText: "Saved." }).waitFor({ timeout: 10000 });
      assert.match(configFile(), /<browsing_protected>always<\/browsing_protected>/);
      assert.equal(await refusalAt("cfg-security-browsing_username"), "");
      assert.equal((await fetch(`${server.base}/browse?id=0`)).status, 401);
      assert.equal((await fetch(`${server.base}/browse?id=0`, { headers: { Authorization: "Basic " + Buffer.from("family:open sesame").toString("base64") } })).status, 200);
      await page.locator("#cfg-security-browsing_protected").selectOption("never");
      await page.locator("#settings-save").click();
      await waitFor(() => /<browsing_protected>never<\/browsing_protected>/.test(configFile()), 10000, "the library open again");
    } finally {
      // Never left asking for a password: the tests after this one browse.
      if (!/<browsing_protected>never<\/browsing_protected>/.test(configFile())) {
        const xml = "<configuration><security><browsing_protected>never</browsing_protected></security></configuration>";
        await server.fetch("/control/config", { method: "PATCH", headers: { "Content-Type": "application/x-www-form-urlencoded" }, body: new URLSearchParams({ xml }).toString() });
      }
    }
  });

  test("a value out of its range shows the server's sentence by its field", needs("config"), async () => {
    await open("#/settings");
    await page.locator("#settings").waitFor();
    const before = configFile();
    await page.getByLabel("Time of the daily scan").fill("99");
    await page.locator("#settings-save").click();
    const sentence = "“Time of the daily scan” takes a whole number from 0 to 23, not “99”.";
    await waitFor(async () => (await refusalAt("cfg-general-scan_time")) === sentence, 10000, "the server's sentence");
    assert.equal(await focused(), "cfg-general-scan_time");
    assert.doesNotMatch(await page.locator("#view").innerText(), /refused the request/);
    assert.equal(await page.locator("#notice").isVisible(), false);
    assert.equal(await page.locator("#info").isVisible(), false, "no “Saved.” left beside the refusal");
    assert.equal(configFile(), before);
    await screenshots(page, "settings-refused-hour");
    // Corrected, the sentence goes and the hour is saved.
    await page.getByLabel("Time of the daily scan").fill("4");
    await page.locator("#settings-save").click();
    await waitFor(() => configFile().includes("<scan_time>4</scan_time>"), 10000, "the hour");
    // Once the page has the answer (the file is written before it).
    await waitFor(async () => (await page.locator("#settings .refusal").count()) === 0, 10000, "the sentence gone");
  });

  test("an emptied hour, port list or list of administering addresses is refused under its field, never “Saved.”", needs("config"), async () => {
    for (const [label, field] of [
      ["Time of the daily scan", "cfg-general-scan_time"],
      ["Web interface ports (separated by ;)", "cfg-network-http_config_ports"],
      ["Addresses allowed to administer", "cfg-security-config_allowed_ips"],
    ]) {
      await open("#/settings");
      await page.locator("#settings").waitFor();
      const before = configFile();
      const kept = await page.getByLabel(label, { exact: true }).inputValue();
      assert.notEqual(kept, "", label);
      await page.getByLabel(label, { exact: true }).fill("");
      await page.locator("#settings-save").click();
      await waitFor(async () => (await refusalAt(field)) === `“${label}” cannot be left empty.`, 10000, `the sentence under ${label}`);
      assert.equal(await focused(), field);
      assert.equal(await page.locator("#info").isVisible(), false, "no “Saved.”");
      assert.equal(await page.locator("#notice").isVisible(), false);
      assert.equal(configFile(), before, "nothing applied");
      if (field === "cfg-general-scan_time") await screenshots(page, "settings-emptied-hour");
      await page.reload();
      await page.locator("#settings").waitFor();
      assert.equal(await page.getByLabel(label, { exact: true }).inputValue(), kept);
    }
  });

  test("the server's language is named by its name, also when the server's list of languages cannot be had", needs("config"), async () => {
    let refused = 0;
    const refuse = (route) => {
      refused += 1;
      return route.fulfill({ status: 500, contentType: "text/plain", body: "no list" });
    };
    await page.route(/\/control\/locales$/, refuse);
    try {
      // A load of its own: the page may be on the settings already.
      await page.goto("about:blank");
      await open("#/settings");
      await page.locator("#settings").waitFor();
      // The list is asked for once the settings have come.
      await waitFor(async () => refused >= 1, 10000, "the list was asked for");
      await waitFor(
        async () => (await page.locator("#cfg-general-locale option:checked").innerText()) === "English",
        10000,
        "the language named English",
      );
      assert.doesNotMatch(await page.locator("#cfg-general-locale").innerText(), /en_US/);
    } finally {
      await page.unroute(/\/control\/locales$/, refuse);
    }
  });

  // An address list that would shut the owner out, and an address that is
  // none: refused under the field, nothing applied, the administration
  // still answers the browser's address.
  const refusedUnder = async (label, typed, field, sentence, shot) => {
    await open("#/settings");
    await page.locator("#settings").waitFor();
    const before = configFile();
    await page.getByLabel(label, { exact: true }).fill(typed);
    await page.locator("#settings-save").click();
    await waitFor(async () => (await refusalAt(field)) === sentence, 10000, `the sentence under ${label}`);
    assert.equal(await focused(), field);
    assert.equal(await page.locator("#info").isVisible(), false, "no “Saved.”");
    assert.equal(await page.locator("#notice").isVisible(), false);
    assert.equal(configFile(), before, "nothing applied");
    await screenshots(page, shot);
    assert.equal((await server.fetch("/control/status")).status, 200, "the administration still answers");
    await page.reload();
    await page.locator("#settings").waitFor();
    assert.notEqual(await page.getByLabel(label, { exact: true }).inputValue(), typed);
  };

  test("an address list with a typo is refused under its field", needs("config"), async () => {
    await refusedUnder(
      "Addresses allowed to administer",
      "not-an-ip;300.1.1.1",
      "cfg-security-config_allowed_ips",
      "The entry “not-an-ip” of “Addresses allowed to administer” is not an address the server understands: write *, localhost, subnet or four numbers from 0 to 255 or * separated by dots, such as 192.168.1.*.",
      "settings-address-typo",
    );
  });

  test("an address list that leaves out the browser's own address is refused under its field", needs("config"), async () => {
    await refusedUnder(
      "Addresses allowed to administer",
      "10.1.2.3",
      "cfg-security-config_allowed_ips",
      `“Addresses allowed to administer” would leave out ${LAN_ADDRESS}, the address you are saving from: the administration could no longer be reached from there.`,
      "settings-address-self-excluded",
    );
    // A list that keeps the browser's address is taken.
    const own = `${LAN_ADDRESS.split(".").slice(0, 3).join(".")}.*`;
    await page.getByLabel("Addresses allowed to administer", { exact: true }).fill(`subnet; ${own}`);
    await page.locator("#settings-save").click();
    await waitFor(() => configFile().includes(`<config_allowed_ips>subnet;${own}</config_allowed_ips>`), 10000, "the list kept");
    assert.equal((await server.fetch("/control/status")).status, 200);
  });

  test("a forced address that is no address is refused under its field", needs("config"), async () => {
    await refusedUnder(
      "Address to use (empty: automatic)",
      "999.999.1.1",
      "cfg-network-forced_local_ip",
      "“Address to use (empty: automatic)” takes an IPv4 address (such as 192.168.1.10) or a host name, not “999.999.1.1”.",
      "settings-forced-ip",
    );
  });

  test("the sentence under a field names it by its label in the person's language", needs("config"), async () => {
    await open("#/status");
    await chooseLanguage("de_DE");
    try {
      await open("#/settings");
      await page.locator("#settings").waitFor();
      const before = configFile();
      await page.getByLabel("Zeit des täglichen Suchlaufs").fill("99");
      await page.getByLabel("Verwaltung verlangt ein Passwort").check();
      await page.locator("#settings-save").click();
      // The first refusal the server finds: the hour.
      const hour = "„Zeit des täglichen Suchlaufs“ erwartet eine ganze Zahl von 0 bis 23, nicht „99“.";
      await waitFor(async () => (await refusalAt("cfg-general-scan_time")) === hour, 10000, "the German sentence");
      await screenshots(page, "settings-sentence-label");
      await page.getByLabel("Zeit des täglichen Suchlaufs").fill("3");
      await page.locator("#settings-save").click();
      const admin = "Die Verwaltung verlangt ein Passwort: Füllen Sie „Benutzername der Verwaltung“ und „Passwort der Verwaltung“ aus, oder lassen Sie sie keines verlangen.";
      await waitFor(async () => (await refusalAt("cfg-security-config_username")) === admin, 10000, "the German lockout sentence");
      assert.equal(await refusalAt("cfg-general-scan_time"), "");
      assert.doesNotMatch(await page.locator("#view").innerText(), /security\/|general\/|web_refused/);
      assert.equal(configFile(), before, "nothing applied");
    } finally {
      await chooseLanguage("en_US");
    }
  });

  test("a name with &, <, >, quotes and other letters is stored and shown as typed", needs("config"), async () => {
    const typed = `Tom & Jerry <"Café"> 'Ünïcödé' 日本`;
    await open("#/settings");
    await page.locator("#settings").waitFor();
    await page.getByLabel("Server name on the network").fill(typed);
    await page.locator("#settings-save").click();
    await waitFor(() => new DOMParserLike(configFile()).text("friendly_name") === typed, 10000, "the name stored as typed");
    await page.reload();
    await page.locator("#settings").waitFor();
    assert.equal(await page.getByLabel("Server name on the network").inputValue(), typed);
    await screenshots(page, "settings-name-kept");
    await page.getByLabel("Server name on the network").fill("Living room");
    await page.locator("#settings-save").click();
    await waitFor(() => configFile().includes("<friendly_name>Living room</friendly_name>"), 10000, "the name as it was");
    await page.locator("#info", { hasText: "Saved." }).waitFor(); // the page has its answer
  });
});

// The text of an element of a small XML file, its entities read.
class DOMParserLike {
  constructor(xml) {
    this.xml = xml;
  }
  text(name) {
    const found = new RegExp(`<${name}>([^<]*)</${name}>`).exec(this.xml);
    if (!found) return null;
    const named = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" };
    return found[1].replace(/&(#x[0-9a-f]+|#\d+|\w+);/gi, (whole, entity) => {
      if (entity[0] === "#") return String.fromCodePoint(entity[1].toLowerCase() === "x" ? parseInt(entity.slice(2), 16) : parseInt(entity.slice(1), 10));
      return named[entity] ?? whole;
    });
  }
}

describe("shares the server refuses", () => {
  const shared = async () => ((await server.json("/control/shares")) || []).map((p) => p.path);
  const addTyped = async (folder) => {
    await page.locator("#share-path").fill(folder);
    if (!(await page.locator("#new-music").isChecked())) await page.locator("#new-music").check();
    await page.locator("#share-add button[type='submit']").click();
  };
  const refusal = () => page.locator("#share-refused");

  test("a folder that does not exist, or one shared already, is refused with the server's sentence", needs("shares"), async () => {
    const before = await shared();
    await open("#/shares");
    await page.locator("#share-list li").first().waitFor();
    await addTyped("/no/such/folder");
    await refusal().waitFor({ state: "visible", timeout: 10000 });
    assert.equal(await refusal().innerText(), "There is no folder /no/such/folder.");
    assert.equal(await page.evaluate(() => document.activeElement?.id), "share-path");
    assert.equal(await page.locator("#share-path").getAttribute("aria-invalid"), "true");
    await screenshots(page, "shares-no-folder");

    // The music folder, shared since the first start ("…/Music/"), typed without its "/".
    const music = path.join(home, "Music");
    await addTyped(music);
    await waitFor(async () => (await refusal().innerText()) === `${music} is already shared: to change what it holds, change that share.`, 10000, "the second refusal");
    assert.equal(await page.locator("#info").isVisible(), false, await page.locator("#info").innerText());
    assert.deepEqual(await shared(), before, "nothing shared");
    await screenshots(page, "shares-already-shared");
    // Typing again takes the sentence away.
    await page.locator("#share-path").fill("");
    assert.equal(await refusal().isVisible(), false);
  });

  test("a folder named with &, <, >, quotes and other letters is shared under its own name", needs("shares"), async () => {
    const folder = path.join(home, `Desktop/Rock & Roll <"Café"> 'Ünï' 日本`);
    fs.mkdirSync(folder, { recursive: true });
    try {
      await open("#/shares");
      await page.locator("#share-list li").first().waitFor();
      await addTyped(folder);
      await waitFor(async () => (await shared()).includes(`${folder}/`), 10000, "the share with its own name");
      const entry = page.locator("#share-list li h3", { hasText: "Rock & Roll" });
      await entry.waitFor();
      assert.equal(await entry.innerText(), `${folder}/`);
      await entry.scrollIntoViewIfNeeded();
      await screenshots(page, "shares-name-kept");
      await page.locator("#share-list li", { hasText: "Rock & Roll" }).locator("button[id$='-remove']").click();
      await page.locator("#confirm").getByRole("button", { name: "Yes" }).click();
      await waitFor(async () => !(await shared()).includes(`${folder}/`), 10000, "the share removed");
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
    }
  });
});

describe("downloads of a folder", () => {
  test("a ZIP and an M3U are offered only where the folder holds files", needs("contents"), async () => {
    const offered = async () => [await page.locator("#folder-zip").count(), await page.locator("#folder-m3u").count()];
    // The library's root and an artist hold folders only.
    await browseTo();
    await page.locator("#entries li").first().waitFor();
    assert.deepEqual(await offered(), [0, 0]);
    await screenshots(page, "browse-root-no-zip");
    await browseTo("Music", "Artists", "Band");
    assert.deepEqual(await offered(), [0, 0]);
    await screenshots(page, "browse-artist-no-zip");
    // What the page does not offer, the server answers with a sentence.
    const artist = new URLSearchParams(page.url().split("?")[1]).get("id");
    const zip = await server.fetch(`/zip?id=${encodeURIComponent(artist)}`);
    assert.equal(zip.status, 404);
    assert.match(await zip.text(), /holds no files of its own/);
    const m3u = await server.fetch(`/browse?format=m3u&id=${encodeURIComponent(artist)}`);
    assert.equal(m3u.status, 404);
    assert.match(await m3u.text(), /holds no items of its own/);
    // An album offers both, and they hold its tracks.
    await page.locator("#entries a.title", { hasText: "First Album" }).click();
    await page.locator("#folder-m3u").waitFor();
    assert.deepEqual(await offered(), [1, 1]);
    const [list] = await Promise.all([page.waitForEvent("download"), page.locator("#folder-m3u").click()]);
    // The band's two tracks of the album (the third is another artist's).
    assert.equal(fs.readFileSync(await list.path(), "utf8").split("\n").filter((line) => line.startsWith("#EXTINF:")).length, 2);
    await screenshots(page, "browse-album-zip");
  });
});

describe("a navigation tree of one entry", () => {
  const configFile = () => fs.readFileSync(server.file("korvelandine.xml"), "utf8");
  const videoTree = () => /<tree type="video">([\s\S]*?)<\/tree>/.exec(configFile())[1];

  test("removing it and saving is refused with the server's sentence", needs("config"), async () => {
    const kept = videoTree();
    await open("#/trees");
    const tree = page.locator("#tree-video");
    await tree.locator("#tree-video-0-label").waitFor();
    await tree.getByRole("button", { name: "Remove the entry" }).click();
    assert.equal(await tree.locator("input[type='text']").count(), 0);
    await page.locator("#tree-video-save").click();
    const said = page.locator("#tree-video-refused");
    await said.waitFor({ state: "visible", timeout: 10000 });
    assert.equal(await said.innerText(), "A navigation tree needs at least one entry.");
    assert.equal(await page.locator("#notice").isVisible(), false);
    await said.scrollIntoViewIfNeeded();
    await screenshots(page, "trees-empty");
    assert.equal(videoTree(), kept);
    // An entry added again takes the sentence away.
    await tree.getByRole("button", { name: "Add an entry" }).click();
    assert.equal(await said.isVisible(), false);
    // Left unsaved.
    await open("#/status");
    assert.equal(videoTree(), kept);
  });

  test("renaming its entry says why the name shows nowhere", needs("config"), async () => {
    await open("#/trees");
    const field = page.locator("#tree-video-0-label");
    await field.waitFor();
    assert.equal(await page.locator("#tree-video li input[type='text']").count(), 1);
    await field.fill("My films");
    await page.locator("#tree-video-save").click();
    const note = page.locator("#tree-video-collapsed");
    await note.waitFor({ state: "visible", timeout: 10000 });
    assert.equal(
      await note.innerText(),
      "Saved. While Videos has only one entry, the library shows that entry’s content in its place, so its name is not shown anywhere. The name shows once there is a second entry, or with “Skip levels with one entry” switched off in the settings.",
    );
    assert.match(videoTree(), /<node label="My films">/);
    await note.scrollIntoViewIfNeeded();
    await screenshots(page, "trees-one-entry");
    // The library indeed shows the entry's content under Videos, not its name.
    await browseTo("Videos");
    const titles = await page.locator("#entries a.title").allInnerTexts();
    assert.ok(titles.includes("Films") && !titles.includes("My films"), titles.join(", "));
    // Named by its label again.
    await open("#/trees");
    await field.fill("");
    await page.locator("#tree-video-save").click();
    await waitFor(() => /<node label="\{node_folder\}">/.test(videoTree()), 10000, "the entry's own name");
  });
});

describe("what is said after saving a tree, at phone width", () => {
  const videoTree = () => /<tree type="video">([\s\S]*?)<\/tree>/.exec(fs.readFileSync(server.file("korvelandine.xml"), "utf8"))[1];
  // Whether the whole of the element is on the screen (to the pixel).
  const onScreen = (locator) => locator.evaluate((node) => {
    const box = node.getBoundingClientRect();
    return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight + 1;
  });

  test("the refusal of an emptied tree and the note on a tree of one entry are scrolled into view, in English and German", needs("config"), async () => {
    // Each sentence that is not wholly on the screen, with where it is.
    const unseen = [];
    const check = async (what, locator) => {
      if (!(await onScreen(locator))) unseen.push(`${what}: ${JSON.stringify(await locator.boundingBox())}`);
    };
    // Save tapped where a person scrolled to it: at the screen's bottom edge.
    const save = async () => {
      const button = page.locator("#tree-video-save");
      await button.evaluate((node) => node.scrollIntoView({ block: "end" }));
      await button.click();
    };
    await page.setViewportSize(PHONE);
    try {
      for (const locale of ["en_US", "de_DE"]) {
        await open("#/status");
        const labels = await chooseLanguage(locale);
        const lang = locale.slice(0, 2);
        // The video tree, the last on the page, has one entry: removed,
        // the tree is refused; renamed, its name shows nowhere.
        await open("#/trees");
        const video = page.locator("#tree-video");
        await video.locator("#tree-video-0-label").waitFor();
        await video.getByRole("button", { name: labels.web_tree_node_remove }).click();
        await save();
        const refused = page.locator("#tree-video-refused");
        await refused.waitFor({ state: "visible", timeout: 10000 });
        assert.equal(await refused.innerText(), labels.web_refused_tree_empty);
        await check(`emptied, ${lang}`, refused);
        await screenshots(page, `tree-empty-${lang}`, WIDE);

        await open("#/status");
        await open("#/trees");
        const field = page.locator("#tree-video-0-label");
        await field.fill("My films");
        await save();
        const note = page.locator("#tree-video-collapsed");
        await note.waitFor({ state: "visible", timeout: 10000 });
        await check(`one entry, ${lang}`, note);
        await screenshots(page, `tree-one-entry-${lang}`, WIDE);
        await field.fill("");
        await page.locator("#tree-video-save").click();
        await waitFor(() => /<node label="\{node_folder\}">/.test(videoTree()), 10000, "the entry's own name");
      }
      assert.deepEqual(unseen, []);
    } finally {
      await page.setViewportSize(DESKTOP);
      await chooseLanguage("en_US");
    }
  });
});

describe("the update check", () => {
  test("says what it found in a sentence", needs("utils"), async () => {
    await open("#/log");
    const answer = page.locator("#update-answer");
    await page.locator("#update-check").click();
    // The update site cannot be reached from the test's network.
    await waitFor(async () => (await answer.getAttribute("data-outcome")) === "unreachable", 90000, "the check's outcome");
    assert.equal(await answer.innerText(), "The update site could not be reached.");
    assert.doesNotMatch(await answer.innerText(), /\[NFO\]|update_checker\.cpp/);
    await screenshots(page, "log-update-check");
  });
});

describe("a page of another site", () => {
  // The server's own record of the heads that reached it: its debug log,
  // switched on in its configuration file (read again while it runs).
  const setLogLevel = async (level) => {
    const file = server.file("korvelandine.xml");
    const reloads = server.logCount("Configuration file reloaded");
    let text = fs.readFileSync(file, "utf8");
    if (/<logging\b[^>]*\blevel="/.test(text)) text = text.replace(/(<logging\b[^>]*\blevel=")[^"]*"/, `$1${level}"`);
    else if (/<logging\b/.test(text)) text = text.replace(/<logging\b/, `<logging level="${level}"`);
    else text = text.replace("<general>", `<general><logging level="${level}"/>`);
    fs.writeFileSync(file, text);
    await waitFor(() => server.logCount("Configuration file reloaded") > reloads, 20000, `the log level ${level}`);
  };
  // The header lines the server logged for each request for `paths`
  // (each worker thread's lines in turn: "[time][thread][DBG] ** line").
  const heads = (log, paths) => {
    const found = [];
    const current = new Map();
    for (const line of log.split("\n")) {
      const logged = /^\[[^\]]*\]\[(\d+)\]\[[A-Z]+\] (\*\* )?(.*?)(?: \([\w.]+:\d+\))?$/.exec(line);
      if (!logged) continue;
      const [, thread, head, text] = logged;
      if (!head) {
        current.delete(thread);
        continue;
      }
      const request = /^[A-Z]+ (\S+) HTTP\/1\.1$/.exec(text);
      if (request) {
        const entry = paths.includes(request[1]) ? { request: text, headers: [] } : null;
        if (entry) found.push(entry);
        current.set(thread, entry);
      } else {
        current.get(thread)?.headers.push(text);
      }
    }
    return found;
  };

  test("changes nothing on the server through the person's browser", async (t) => {
    const before = await server.json("/control/status");
    const counts = () => ["delete media command received", "scan command received", "stop command received", "cannot be opened on the router"].map((part) => server.logCount(part));
    const countsBefore = counts();
    await setLogLevel("debug");
    const logBefore = server.log().length;
    // A page on another address of the network that sends neither Origin
    // nor Referer, reaching state-changing routes the ways a page can:
    // images, a script's no-cors fetch, and a form sent by GET.
    const targets = ["/control/db/media/delete", "/control/scan", "/utils/port/open?port=8123", "/player/stop", "/control/rescan/videos", "/control/stop?now=1"];
    const evil = http.createServer((request, response) => {
      response.writeHead(200, { "Content-Type": "text/html" });
      response.end(`<!doctype html><meta name="referrer" content="no-referrer">
        <img src="${server.base}${targets[0]}"><img src="${server.base}${targets[1]}"><img src="${server.base}${targets[2]}">
        <img src="${server.base}${targets[3]}">
        <form id="f" action="${server.base}/control/stop"><input type="hidden" name="now" value="1"></form>
        <script>
          const images = [...document.images].map((img) => new Promise((done) => { img.onload = img.onerror = done; if (img.complete) done(); }));
          const sent = fetch("${server.base}${targets[4]}", { mode: "no-cors" }).catch(() => {});
          Promise.all([...images, sent]).then(() => document.getElementById("f").submit());
        </script>`);
    });
    await new Promise((resolve) => evil.listen(0, LAN_ADDRESS, resolve));
    const attacker = await browser.newPage();
    const answers = [];
    attacker.on("response", (r) => {
      const address = new URL(r.url());
      if (address.host === new URL(server.base).host) answers.push(`${address.pathname}${address.search} ${r.status()}`);
    });
    try {
      await attacker.goto(`http://${LAN_ADDRESS}:${evil.address().port}/`);
      await waitFor(() => answers.length >= targets.length, 15000, "the browser's requests to the server");
      assert.deepEqual(answers.sort(), targets.map((target) => `${target} 403`).sort());
      assert.match(await attacker.locator("body").innerText(), /X-Requested-With/);
      // What the browser sent: logged for the record.
      const received = heads(server.log().slice(logBefore), targets);
      for (const head of received) t.diagnostic(`${head.request} | ${head.headers.join(" | ")}`);
      assert.equal(received.length, targets.length);
      if (SERVER_ADDRESS !== "127.0.0.1") {
        // A LAN address is no trustworthy origin: no Fetch Metadata, and
        // the page sent neither Origin nor Referer.
        for (const head of received) assert.ok(!head.headers.some((h) => /^(origin|referer|sec-fetch-[a-z]+):/i.test(h)), head.headers.join(" | "));
      }
      assert.deepEqual(counts(), countsBefore);
      const after = await server.json("/control/status");
      assert.deepEqual([after.music_count, after.photo_count, after.video_count], [before.music_count, before.photo_count, before.video_count]);
      assert.equal(server.exited, false);
    } finally {
      await attacker.close();
      evil.close();
      if (!server.exited) await setLogLevel("info").catch(() => {});
    }
  });
  test("cannot show the pages in a frame, so a click on its decoy starts no scan", async () => {
    const scans = server.logCount("scan command received");
    // The status view nearly transparent over a decoy button.
    const evil = http.createServer((request, response) => {
      response.writeHead(200, { "Content-Type": "text/html" });
      response.end(`<!doctype html><title>Win a prize</title>
        <button id="decoy" style="position:absolute;left:40px;top:40px;width:400px;height:300px">Click to win</button>
        <iframe id="framed" src="${server.base}/#/status" style="position:absolute;left:0;top:0;width:1000px;height:800px;opacity:0.1;border:0"></iframe>
        <script>document.getElementById("framed").onload = () => (document.body.dataset.framed = "1");</script>`);
    });
    await new Promise((resolve) => evil.listen(0, LAN_ADDRESS, resolve));
    const attacker = await browser.newPage();
    const framedAnswers = [];
    attacker.on("response", (r) => {
      if (r.request().resourceType() === "document" && new URL(r.url()).host === new URL(server.base).host) framedAnswers.push(r);
    });
    try {
      await attacker.goto(`http://${LAN_ADDRESS}:${evil.address().port}/`);
      await attacker.waitForSelector("body[data-framed='1']", { state: "attached", timeout: 15000 });
      assert.equal(framedAnswers.length, 1);
      const headers = await framedAnswers[0].allHeaders();
      assert.equal(headers["x-frame-options"], "SAMEORIGIN");
      assert.equal(headers["content-security-policy"], "frame-ancestors 'self'");
      // The browser showed none of it: no page, no button to press (a
      // page that loads shows itself within moments).
      const frame = attacker.frames().find((f) => f !== attacker.mainFrame());
      const shows = () => (frame ? frame.evaluate(() => document.body?.dataset.ready === "1" || document.querySelector("#cmd-scan") !== null).catch(() => false) : false);
      assert.equal(await waitFor(shows, 5000, "the framed page").catch(() => false), false);
      await screenshots(attacker, "framing-refused");
      for (const spot of [[100, 100], [240, 190], [400, 300]]) await attacker.mouse.click(...spot);
      await new Promise((resolve) => setTimeout(resolve, 1000));
      assert.equal(server.logCount("scan command received"), scans);
    } finally {
      await attacker.close();
      evil.close();
    }
  });
});

// Every text a person sees on the page (and reads out: labels, titles,
// placeholders, choices), and the values of its fields. The log's own lines
// are left out: they are the server's record, not the page's words.
function pageTexts(p) {
  return p.evaluate(() => {
    const texts = [];
    const fields = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) {
      const parent = walker.currentNode.parentElement;
      if (!parent || parent.closest("#log-text, dialog:not([open]), option") || !parent.checkVisibility()) continue;
      texts.push(walker.currentNode.textContent);
    }
    for (const node of document.querySelectorAll("[aria-label], [title], [placeholder]")) {
      if (!node.closest("dialog:not([open])") && node.checkVisibility()) texts.push(node.getAttribute("aria-label") || "", node.getAttribute("title") || "", node.getAttribute("placeholder") || "");
    }
    for (const select of document.querySelectorAll("select")) if (select.checkVisibility()) texts.push(...[...select.options].map((o) => o.textContent));
    for (const input of document.querySelectorAll("input:not([type=password]), textarea")) if (input.checkVisibility()) fields.push(input.value);
    return { texts, fields };
  });
}

describe("every view in the chosen language", () => {
  test("in German no view shows English words, label ids or placeholders", needs("contents", "playlists", "config", "shares", "utils"), async () => {
    const en = languageFile("en_US");
    const de = languageFile("de_DE");
    // The raw values of the settings' choices count as English as well.
    const raw = ["none", "stable", "beta", "debug", "verbose", "info", "warn", "error", "fatal", "montage", "download", "confirm", "tags", "never", "outside", "always", "alpha", "chrono", "locale", "computer"];
    const english = new Set([...en.words, ...raw].filter((w) => !de.words.has(w)));
    // What the library and the server's own data are called stays as it is.
    const data = [home, HOSTILE_TITLE, "Band <b>bold</b>", "Morning Tone", "Evening Tone", "First Album", "Band", "beach", "forest", "many", "clip", "Films", "Movies", "Living room", "Korvelandine", "Desktop", "Extra", "Pictures", "Music", "Videos"];
    const check = async (view) => {
      const { texts, fields } = await pageTexts(page);
      const found = [];
      for (let text of texts) {
        for (const d of data) text = text.split(d).join(" ");
        for (const word of text.toLowerCase().match(/\p{L}{4,}/gu) || []) if (english.has(word)) found.push(`${word} in "${text.trim()}"`);
      }
      for (const text of [...texts, ...fields]) {
        if (/\[[A-Z_]+\]|\{\w*\}|\b(web|node|media|status|unknown|all)_[a-z_]+/.test(text)) found.push(`placeholder in "${text.trim()}"`);
      }
      assert.deepEqual(found, [], view);
    };
    const visit = async (hash, ready) => {
      await open(hash);
      await page.locator(ready).first().waitFor();
      await check(hash);
    };

    await open("#/status");
    await chooseLanguage("de_DE");
    try {
      await visit("#/status", "#status-facts dd");
      assert.equal(await page.locator(`#status-facts dd[data-key="web_status_scan"]`).innerText(), "Suchlauf beendet");
      await visit("#/browse?id=0", "#entries li");
      assert.deepEqual(await page.locator("#entries a.title").allInnerTexts(), ["Fotos", "Musik", "Videos"]);
      await page.locator("#entries a.title", { hasText: "Musik" }).click();
      await page.locator("#entries a.title", { hasText: "Interpreten" }).click();
      await page.waitForFunction(() => document.querySelector("#view nav.crumbs")?.textContent === "Mediathek / Musik / Interpreten");
      await check("artists");
      await visit("#/search?type=audio&find=Tone", "#search-count");
      assert.equal(await page.locator("#search-count").innerText(), "2 gefunden");
      await page.locator("#entries a.title", { hasText: "Morning Tone" }).click();
      await page.locator("#item-facts").waitFor();
      await page.locator("#lyrics-text").waitFor();
      await check("an audio item");
      await browseTo("Fotos", "Ordner", "many", "p00001");
      await check("a picture");
      await visit("#/playlists", "#playlist-new-name");
      await page.locator("#playlist-new-name").fill("Reise");
      await page.locator("#playlist-new-name").press("Enter");
      await page.waitForFunction(() => document.querySelector("#playlist-title")?.textContent === "Reise");
      await check("a playlist");
      await page.locator("#playlist-delete").click();
      await page.locator("#confirm").getByRole("button", { name: "Ja" }).click();
      await page.waitForFunction(() => location.hash === "#/playlists");
      await check("the playlists");
      await visit("#/player", "#player-state");
      await visit("#/shares", "#picker-folders button");
      await page.locator("#picker-folders button", { hasText: "Desktop" }).first().click();
      await page.locator("#picker-folders button", { hasText: "Arbeitsplatz" }).click();
      await page.waitForFunction(() => document.querySelector("#picker-path")?.textContent === "Arbeitsplatz");
      await page.locator("#share-list li").first().waitFor();
      await check("the shares and the folder picker");
      await visit("#/settings", "#settings");
      const filmLanguage = page.locator("#cfg-general-moviedb_lang");
      assert.deepEqual([await filmLanguage.inputValue(), await filmLanguage.getAttribute("placeholder")], ["", "Die Sprache des Servers"]);
      await visit("#/trees", "#tree-photo-0-label");
      await visit("#/log", "#log-text");
      await screenshots(page, "log-german");
    } finally {
      await chooseLanguage("en_US");
    }
  });
});

describe("a scan waiting for another program's write lock", () => {
  test("the status says that the scan is pending, never that the library listing its items is empty", async () => {
    await open("#/status");
    const holder = await holdDatabase(server.file("korvelandine.db"), "write");
    try {
      await page.locator("#cmd-scan").click();
      const scan = page.locator('#status-facts dd[data-key="web_status_scan"]');
      await waitFor(async () => (await scan.innerText()) === "Scan pending", 90000, "the scan pending");
      await page.waitForTimeout(3500); // one more look of the page
      assert.notEqual(await page.locator('#status-facts dd[data-key="web_status_photos"]').innerText(), "0");
      assert.equal(await page.locator("#scan-needed").isVisible(), false);
    } finally {
      await holder.release();
    }
    await waitFor(async () => (await server.json("/control/status")).crawling_status === "Scan completed", 120000, "the scan after the lock");
  });
});

describe("a cleared media database", () => {
  test("the status says that a scan rebuilds it, and the scan offered there does", async () => {
    await open("#/status");
    await page.locator("#cmd-clear-db").click();
    await page.locator("#confirm").getByRole("button", { name: "Yes" }).click();
    const offer = page.locator("#scan-needed");
    await offer.waitFor({ state: "visible", timeout: 15000 });
    assert.equal(await offer.locator("p").innerText(), "The media database is empty until a scan rebuilds it.");
    await page.locator("#info", { hasText: "The media database was cleared; a scan rebuilds it." }).waitFor();
    // The status asked after the command's answer.
    await textIs(page, '#status-facts dd[data-key="web_status_scan"]', "Scan pending");
    await textIs(page, '#status-facts dd[data-key="web_status_photos"]', "0");
    await screenshots(page, "status-cleared-rescan");
    const crawls = server.logCount("Crawling completed (");
    await offer.getByRole("button", { name: "Rescan now" }).click();
    await waitFor(() => server.logCount("Crawling completed (") > crawls, 120000, "the library scanned again");
    await offer.waitFor({ state: "hidden", timeout: 15000 });
    assert.ok((await server.json("/control/status")).photo_count >= MANY);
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
    // Nothing was loaded from another site.
    assert.deepEqual([...requestedHosts], [SERVER_ADDRESS]);
  });
});
