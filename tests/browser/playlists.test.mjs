// The playlist view in a real browser, where a change meets what the
// server cannot take now (no room for uploads, the server gone, a full
// disk), where the person goes elsewhere while a change, a rename or a
// delete waits, and with playlists of thousands of entries. Each block has
// a server of its own; the checks are made on the server's files. Runs
// beside pages.test.mjs (the browser tests are split so that each stays
// well within its time on a busy machine).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { DESKTOP, PHONE, WIDE, holdUploadRoom, launchBrowser, screenshots, waitFor } from "./harness.mjs";
import { languageFile, leaveBy, serverOfItsOwn, textIs, twoTones, watchErrors, withinScreen } from "./shared.mjs";

let browser;
before(async () => {
  browser = await launchBrowser(DESKTOP);
});
after(async () => {
  await browser?.close();
});

// A playlist change the server cannot take now: other hosts hold the room
// for uploads (bodies that keep the pace), so that a large playlist saved
// by the page waits for room and is answered 503 with Retry-After before
// its body; or the server cannot be reached.
describe("a playlist change the server cannot take now", () => {
  const own = serverOfItsOwn({ tones: twoTones });

  test("is said in the person's language, sent again by itself after Retry-After and kept", async (t) => {
    const { target, tabs, errors } = own;
    // Long enough that saving it needs room on the disk (beyond what small
    // bodies keep in memory): the two tracks, 1500 times each.
    const first = path.join(own.home, "Music/first.mp3");
    const second = path.join(own.home, "Music/second.mp3");
    const locales = ["en_US", "de_DE"];
    fs.mkdirSync(target.file("playlists"), { recursive: true });
    for (const locale of locales) fs.writeFileSync(target.file(`playlists/Room ${locale}.m3u`), `#EXTM3U\n${`${first}\n${second}\n`.repeat(1500)}`);
    own.other = await launchBrowser(DESKTOP);
    const walks = [];
    for (const locale of locales) {
      const tab = await (locale === "en_US" ? browser : own.other).newPage();
      watchErrors(tab, errors);
      tabs.push(tab);
      await tab.goto(`${target.base}/#/playlist?title=${encodeURIComponent(`Room ${locale}`)}`);
      await tab.evaluate((id) => localStorage.setItem("kr-locale", id), locale);
      await tab.reload();
      await tab.locator("#playlist-items li.entry").first().waitFor({ timeout: 30000 });
      walks.push({ tab, locale, labels: languageFile(locale).labels });
    }
    const hold = holdUploadRoom(target.port, 300 * 1000);
    let released = 0;
    try {
      await new Promise((resolve) => setTimeout(resolve, 3000));
      // The first track moved down: refused for now, said so, and to be sent again.
      for (const { tab, locale, labels } of walks) {
        await tab.locator("#playlist-items li.entry button.down").first().click();
        const waiting = `${labels.web_refused_upload_room} ${labels.web_resend_in.replace("{0}", labels.web_seconds_other.replace("{0}", "5"))}`;
        await textIs(tab, "#playlist-state", waiting, locale, 30000).catch((error) => {
          error.message += ` (the room's holders ended: ${JSON.stringify(hold.ends)})`;
          throw error;
        });
        assert.equal(await tab.locator("#notice").isVisible(), false, locale);
        await screenshots(tab, `room-refused-${locale.slice(0, 2)}`);
      }
      assert.ok((hold.ends["503"] || 0) + (hold.ends["408"] || 0) === 0, `the hosts that keep the pace keep their room: ${JSON.stringify(hold.ends)}`);
    } finally {
      hold.stop();
      released = Date.now();
    }
    const back = {};
    for (const { tab, locale, labels } of walks) {
      await tab.waitForFunction((text) => document.getElementById("playlist-state")?.textContent === text, labels.web_saved, { timeout: 30000 });
      back[locale] = Number(((Date.now() - released) / 1000).toFixed(1));
      await screenshots(tab, `room-saved-${locale.slice(0, 2)}`);
      // Kept: the new order on the server and after a reload.
      const lines = fs.readFileSync(target.file(`playlists/Room ${locale}.m3u`), "utf8").split(/\r?\n/).filter((line) => line && !line.startsWith("#"));
      assert.deepEqual([lines.length, lines[0], lines[1]], [3000, second, first], locale);
      await tab.reload();
      await tab.locator("#playlist-items li.entry").first().waitFor({ timeout: 30000 });
      assert.deepEqual(await tab.locator("#playlist-items li.entry a.title").evaluateAll((links) => links.slice(0, 3).map((a) => a.textContent)), ["Second Tone", "First Tone", "First Tone"], locale);
    }
    t.diagnostic(`saved by itself, seconds after the room came back: ${JSON.stringify(back)}`);
    assert.deepEqual(errors, []);
  });

  test("a change the server could not be reached for stays on screen with Save again, which saves it", async () => {
    const { target, tabs, errors } = own;
    const file = target.file("playlists/Kept.m3u");
    fs.mkdirSync(target.file("playlists"), { recursive: true });
    fs.writeFileSync(file, `#EXTM3U\n${path.join(own.home, "Music/first.mp3")}\n${path.join(own.home, "Music/second.mp3")}\n`);
    const order = () => fs.readFileSync(file, "utf8").split(/\r?\n/).filter((line) => line && !line.startsWith("#")).map((line) => path.basename(line));
    const tab = await browser.newPage();
    watchErrors(tab, errors);
    tabs.push(tab);
    await tab.goto(`${target.base}/#/playlist?title=Kept`);
    await tab.locator("#playlist-items li.entry").first().waitFor({ timeout: 30000 });
    const before = order();
    await target.stop();
    await tab.locator("#playlist-items li.entry button.down").first().click();
    const again = tab.locator("#playlist-state #playlist-save-again");
    await again.waitFor({ timeout: 15000 });
    assert.equal(await tab.locator("#playlist-state").innerText(), "Changes not saved yet. Save again");
    target.keepPort();
    await target.start();
    assert.deepEqual(order(), before);
    await again.click();
    await tab.waitForFunction(() => document.getElementById("playlist-state")?.textContent === "Saved.", null, { timeout: 15000 });
    assert.deepEqual(order(), [...before].reverse());
    assert.deepEqual(errors, []);
  });

  test("a rename asked while a change waits to be sent again says that it follows, and follows it", async () => {
    const { target, tabs, errors } = own;
    const first = path.join(own.home, "Music/first.mp3");
    const second = path.join(own.home, "Music/second.mp3");
    fs.mkdirSync(target.file("playlists"), { recursive: true });
    fs.writeFileSync(target.file("playlists/Waits.m3u"), `#EXTM3U\n${`${first}\n${second}\n`.repeat(1500)}`);
    const labels = languageFile("en_US").labels;
    const tab = await browser.newPage();
    watchErrors(tab, errors);
    tabs.push(tab);
    const renames = [];
    tab.on("request", (r) => r.method() === "PATCH" && renames.push(r.url()));
    await tab.goto(`${target.base}/#/playlist?title=Waits`);
    await tab.locator("#playlist-items li.entry").first().waitFor({ timeout: 30000 });
    const hold = holdUploadRoom(target.port, 300 * 1000);
    try {
      await new Promise((resolve) => setTimeout(resolve, 3000));
      await tab.locator("#playlist-items li.entry button.down").first().click();
      const resend = `${labels.web_refused_upload_room} ${labels.web_resend_in.replace("{0}", labels.web_seconds_other.replace("{0}", "5"))}`;
      await tab.waitForFunction((text) => document.getElementById("playlist-state")?.textContent === text, resend, { timeout: 30000 });
      // Asked now: it waits for the save, and says so where it was asked.
      await tab.locator("#playlist-rename-name").fill("Waited");
      await tab.locator("#playlist-rename-name").press("Enter");
      await tab.locator("#playlist-rename-waits").waitFor({ state: "visible", timeout: 5000 });
      assert.equal(await tab.locator("#playlist-rename-waits").innerText(), labels.web_rename_waits);
      await tab.locator("#playlist-rename-waits").scrollIntoViewIfNeeded();
      await screenshots(tab, "playlist-rename-waits");
      assert.deepEqual(renames, []);
      assert.equal(await tab.locator("#playlist-title").innerText(), "Waits");
    } finally {
      hold.stop();
    }
    // Once the change is saved, the rename follows it: the new order under the new name.
    await tab.waitForFunction(() => document.getElementById("playlist-title")?.textContent === "Waited", null, { timeout: 60000 });
    assert.equal(await tab.locator("#playlist-rename-waits").isVisible(), false);
    assert.equal(renames.length, 1);
    assert.equal(fs.existsSync(target.file("playlists/Waits.m3u")), false);
    const lines = fs.readFileSync(target.file("playlists/Waited.m3u"), "utf8").split(/\r?\n/).filter((line) => line && !line.startsWith("#"));
    assert.deepEqual([lines.length, lines[0], lines[1]], [3000, second, first]);
    assert.deepEqual(errors, []);
  });
});

// The lines of a playlist file of the server `target`.
function playlistLines(target, name) {
  return fs.readFileSync(target.file(`playlists/${name}.m3u`), "utf8").split(/\r?\n/).filter((line) => line && !line.startsWith("#"));
}

// A tab of its own in the person's language and screen, on a playlist of
// `pairs` times the two tracks, written for it; its saves of that playlist
// are held back until release().
async function playlistTab(own, { name, locale, viewport, pairs }) {
  const { target, tabs, errors } = own;
  const tracks = [path.join(own.home, "Music/first.mp3"), path.join(own.home, "Music/second.mp3")];
  fs.mkdirSync(target.file("playlists"), { recursive: true });
  fs.writeFileSync(target.file(`playlists/${name}.m3u`), `#EXTM3U\n${`${tracks.join("\n")}\n`.repeat(pairs)}`);
  if (locale !== "en_US" && !own.other) own.other = await launchBrowser(DESKTOP);
  const tab = await (locale === "en_US" ? browser : own.other).newPage();
  await tab.setViewportSize(viewport);
  watchErrors(tab, errors);
  tabs.push(tab);
  let release;
  const released = new Promise((resolve) => (release = resolve));
  await tab.route((address) => address.pathname === "/playlist", async (route) => {
    if (route.request().method() === "PUT") await released;
    await route.fallback();
  });
  await tab.goto(`${target.base}/#/playlist?title=${encodeURIComponent(name)}`);
  await tab.evaluate((id) => localStorage.setItem("kr-locale", id), locale);
  await tab.reload();
  await tab.locator("#playlist-items li.entry").first().waitFor({ timeout: 30000 });
  return { tab, tracks, release, labels: languageFile(locale).labels, lang: locale.slice(0, 2) };
}

// A rename or a delete asked while a change of the playlist is being saved
// goes after the save; the person may have gone elsewhere meanwhile: it is
// said there, and never takes them back. A second name asked while the
// first waits is the one given. The sentence that says it waits shows
// within the screen, also typed in at a phone's lower edge.
describe("a rename or delete that waits for a save", () => {
  const own = serverOfItsOwn({ tones: twoTones });

  test("is carried out after the save where the person has gone, said there, and the last name asked is the one given", async () => {
    const { target, errors } = own;
    const cases = [
      { name: "Road", locale: "en_US", viewport: PHONE, pairs: 100, asks: ["Road trip"], leave: "browse" },
      { name: "Twice", locale: "de_DE", viewport: WIDE, pairs: 1, asks: ["Twice B", "Twice C"], leave: null },
      { name: "Gone", locale: "de_DE", viewport: WIDE, pairs: 1, asks: [null], leave: "status" },
      { name: "Dropped", locale: "en_US", viewport: WIDE, pairs: 1, asks: [null], leave: null },
    ];
    for (const c of cases) {
      const { tab, tracks, release, labels, lang } = await playlistTab(own, c);
      const what = `${c.name} ${lang}`;
      await tab.locator("#playlist-items li.entry button.down").first().click();
      await textIs(tab, "#playlist-state", labels.web_saving, what);
      for (const ask of c.asks) {
        if (ask === null) {
          await tab.locator("#playlist-delete").click();
          await tab.locator("#confirm").getByRole("button", { name: labels.web_yes }).click();
          await textIs(tab, "#playlist-delete-waits:not([hidden])", labels.web_delete_waits, what);
          await withinScreen(tab, "#playlist-delete-waits", what);
          continue;
        }
        const field = tab.locator("#playlist-rename-name");
        await field.evaluate((input) => input.scrollIntoView({ block: "end" }));
        await field.fill(ask);
        await field.press("Enter");
        await textIs(tab, "#playlist-rename-waits:not([hidden])", labels.web_rename_waits, what);
        await withinScreen(tab, "#playlist-rename-waits", what);
      }
      await screenshots(tab, `playlist-waits-${c.name.toLowerCase()}-${lang}`, WIDE);
      if (c.leave) {
        await leaveBy(tab, c.leave);
        await tab.locator(`#view[data-view='${c.leave}']`).waitFor();
      }
      const there = await tab.evaluate(() => location.hash);
      release();
      const renamed = c.asks.at(-1);
      if (renamed === null) {
        await waitFor(() => !fs.existsSync(target.file(`playlists/${c.name}.m3u`)), 15000, `${what} deleted`);
      } else {
        await waitFor(() => fs.existsSync(target.file(`playlists/${renamed}.m3u`)), 15000, `${what} renamed`);
        assert.deepEqual(playlistLines(target, renamed).slice(0, 2), [tracks[1], tracks[0]], what);
        assert.deepEqual(fs.readdirSync(target.file("playlists")).filter((file) => file.startsWith(c.name)), [`${renamed}.m3u`], what);
      }
      if (c.leave) {
        // Said where the person is, who stays there.
        const said = renamed === null ? labels.web_playlist_deleted.replace("{0}", c.name) : labels.web_playlist_renamed_to.replace("{0}", c.name).replace("{1}", renamed);
        await textIs(tab, "#info", said, what);
        assert.equal(await tab.evaluate(() => location.hash), there, what);
        await screenshots(tab, `playlist-after-leaving-${c.name.toLowerCase()}-${lang}`, WIDE);
      } else if (renamed === null) {
        await tab.waitForFunction(() => location.hash === "#/playlists");
      } else {
        // Shown under its new name, where it is.
        await textIs(tab, "#playlist-title", renamed, what);
        await textIs(tab, "#info", labels.web_renamed, what);
        assert.equal(await tab.evaluate(() => location.hash), `#/playlist?title=${encodeURIComponent(renamed)}`, what);
        assert.equal(await tab.locator("#playlist-rename-name").inputValue(), renamed, what);
      }
    }
    assert.deepEqual(errors, []);
  });
});

// A playlist of thousands of entries: its view draws a page of rows at
// once and reads the rest of the list by itself, window by window; a move
// costs the rows it moves (one past the page's edge shows the page it goes
// to), and a save, which sends the whole list, waits for the rest.
describe("a long playlist", () => {
  const own = serverOfItsOwn({ tones: twoTones });

  test("shows a page at once, reads the rest by itself, moves its rows alone, and saves the whole list", async () => {
    const { target, errors } = own;
    const cases = [
      { name: "Long en", locale: "en_US", viewport: PHONE, pairs: 3000 },
      { name: "Long de", locale: "de_DE", viewport: WIDE, pairs: 3000 },
    ];
    for (const c of cases) {
      // The rest of the list is held back until the first page is checked.
      let more;
      const rest = new Promise((resolve) => (more = resolve));
      const { tab, release, labels, lang } = await playlistTab(own, c);
      const what = `${c.name}`;
      release();
      const expected = playlistLines(target, c.name);
      // (playlistTab read the first page before this hold: read it again.)
      await tab.route((address) => address.pathname === "/playlist" && address.searchParams.get("start") === "100", async (route) => {
        await rest;
        await route.fallback();
      });
      await tab.reload();
      await tab.locator("#playlist-items li.entry").first().waitFor({ timeout: 30000 });
      const rows = () => tab.locator("#playlist-items li.entry").count();
      assert.equal(await rows(), 100, what);
      await textIs(tab, "#playlist-reading", labels.web_playlist_reading.replace("{0}", "100").replace("{1}", "6000"), what);
      // Moved before the rest is read: the two rows alone, and saved with
      // the rest.
      await tab.evaluate(() => document.querySelectorAll("#playlist-items li.entry").forEach((li) => (li.dataset.drawn = "1")));
      await tab.locator("#playlist-items li.entry button.down").first().click();
      [expected[0], expected[1]] = [expected[1], expected[0]];
      assert.deepEqual(await tab.locator("#playlist-items li.entry a.title").evaluateAll((links) => links.slice(0, 2).map((a) => a.textContent)), ["Second Tone", "First Tone"], what);
      assert.equal(await tab.locator("#playlist-items li.entry[data-drawn]").count(), 100, what);
      await textIs(tab, "#playlist-state", labels.web_saving, what);
      more();
      await textIs(tab, "#playlist-state", labels.web_saved, what, 60000);
      assert.deepEqual(playlistLines(target, c.name), expected, what);
      assert.equal(await tab.locator("#playlist-reading").isVisible(), false, what);
      const pages = labels.web_page_of.replace("{0}", "1").replace("{1}", "60").replace("{2}", "6000");
      assert.deepEqual(await tab.locator("#view .pager-text").allInnerTexts(), [pages, pages], what);
      // The last row of the page moved down: the next page, with the row
      // first and the focus on its button.
      await tab.locator("#playlist-items li.entry button.down").nth(99).click();
      [expected[99], expected[100]] = [expected[100], expected[99]];
      const page2 = labels.web_page_of.replace("{0}", "2").replace("{1}", "60").replace("{2}", "6000");
      await textIs(tab, "#view .pager-text", page2, what);
      assert.equal(await rows(), 100, what);
      assert.equal(await tab.evaluate(() => document.activeElement.closest("li.entry") === document.querySelector("#playlist-items li.entry")), true, what);
      await textIs(tab, "#playlist-state", labels.web_saved, what, 60000);
      assert.deepEqual(playlistLines(target, c.name), expected, what);
      await screenshots(tab, `playlist-long-${lang}`, WIDE);
    }
    // Saved elsewhere while the rest was read: nothing is saved of a list
    // that would mix the two, and the view says why.
    const c = { name: "Changed", locale: "en_US", viewport: WIDE, pairs: 150 };
    const { tab, release, labels } = await playlistTab(own, c);
    release();
    let more;
    const rest = new Promise((resolve) => (more = resolve));
    await tab.route((address) => address.pathname === "/playlist" && address.searchParams.get("start") === "100", async (route) => {
      await rest;
      await route.fallback();
    });
    await tab.reload();
    await tab.locator("#playlist-items li.entry button.down").first().click();
    const elsewhere = "#EXTM3U\n" + playlistLines(target, c.name).slice(0, 2).join("\n") + "\n";
    fs.writeFileSync(target.file("playlists/Changed.m3u"), elsewhere);
    more();
    await textIs(tab, "#playlist-state", `${labels.web_playlist_changed_elsewhere} ${labels.web_save_again}`, c.name);
    await textIs(tab, "#playlist-reading", labels.web_playlist_changed_elsewhere, c.name);
    assert.equal(fs.readFileSync(target.file("playlists/Changed.m3u"), "utf8"), elsewhere);
    assert.deepEqual(errors, []);
  });
});

// A data disk that is full: a playlist save is refused for good (507),
// which the page says once, in the person's language, on the playlist's
// view (no notice besides) and does not send again by itself (waiting makes
// no room); the change stays with Save again, the playlist on the server
// stays as it was, and no rename goes before the change. Making room means
// going elsewhere (to delete another playlist): the change is kept there
// too, and on the way back; a reload asks first. Create and Add to
// playlist, which have no Save again, say to try again. Once there is
// room, Save again saves it.
describe("a playlist save to a full disk", () => {
  const own = serverOfItsOwn({ tones: twoTones, server: { disk: 48 * 1024 * 1024 } });

  test("is said once in the person's language, not sent again, kept on screen and wherever the person goes, and saved once there is room", async (t) => {
    const { target, tabs, errors } = own;
    const first = path.join(own.home, "Music/first.mp3");
    const second = path.join(own.home, "Music/second.mp3");
    const lines = (name) => fs.readFileSync(target.file(`playlists/${name}.m3u`), "utf8").split(/\r?\n/).filter((line) => line && !line.startsWith("#"));
    // A small playlist and a long one, whose save needs room on the disk
    // beyond what small bodies keep in memory (a body of megabytes, which
    // the full disk refuses as it comes, is tested on the server's side: a
    // page of that many entries takes minutes). `adds`: a track added from
    // the library while the change is kept.
    const cases = [
      { name: "Small", locale: "en_US", pairs: 1, viewport: WIDE, adds: true },
      { name: "Long", locale: "de_DE", pairs: 1500, viewport: PHONE, adds: false },
    ];
    fs.mkdirSync(target.file("playlists"), { recursive: true });
    own.other = await launchBrowser(DESKTOP);
    for (const c of cases) {
      fs.writeFileSync(target.file(`playlists/${c.name}.m3u`), `#EXTM3U\n${`${first}\n${second}\n`.repeat(c.pairs)}`);
      c.before = lines(c.name);
      c.tab = await (c.locale === "en_US" ? browser : own.other).newPage();
      await c.tab.setViewportSize(c.viewport);
      watchErrors(c.tab, errors);
      tabs.push(c.tab);
      c.sent = { PUT: 0, PATCH: 0 };
      c.tab.on("request", (r) => {
        if (r.method() in c.sent && new URL(r.url()).searchParams.get("title") === c.name) c.sent[r.method()] += 1;
      });
      await c.tab.goto(`${target.base}/#/playlist?title=${c.name}`);
      await c.tab.evaluate((id) => localStorage.setItem("kr-locale", id), c.locale);
      await c.tab.reload();
      await c.tab.locator("#playlist-items li.entry").first().waitFor({ timeout: 60000 });
      c.labels = languageFile(c.locale).labels;
      c.refused = `${c.labels.web_refused_disk_full_save_again} ${c.labels.web_save_again}`;
    }
    target.fillDisk();
    for (const c of cases) {
      await c.tab.locator("#playlist-items li.entry button.down").first().click();
      await textIs(c.tab, "#playlist-state", c.refused, c.name, 60000);
      // Said once, where the change is: no notice says it again.
      assert.equal(await c.tab.locator("#notice").isVisible(), false, c.name);
      assert.equal(await c.tab.evaluate((text) => document.body.innerText.split(text).length - 1, c.labels.web_refused_disk_full_save_again), 1, c.name);
      await screenshots(c.tab, `disk-full-${c.locale.slice(0, 2)}`, WIDE);
    }
    // Longer than any Retry-After the pages wait for: nothing sent again.
    await new Promise((resolve) => setTimeout(resolve, 8000));
    for (const c of cases) {
      assert.equal(c.sent.PUT, 1, c.name);
      assert.deepEqual(lines(c.name), c.before, c.name);
      // The change on screen, not saved: no rename goes before it. The
      // sentence under the field, typed in at the screen's lower edge,
      // shows within the screen.
      const field = c.tab.locator("#playlist-rename-name");
      await field.evaluate((input) => input.scrollIntoView({ block: "end" }));
      await field.fill(`${c.name} moved`);
      await field.press("Enter");
      await textIs(c.tab, "#playlist-rename-refused:not([hidden])", c.labels.web_rename_unsaved, c.name);
      await withinScreen(c.tab, "#playlist-rename-refused", c.name);
      assert.equal(c.sent.PATCH, 0, c.name);
      assert.equal(await c.tab.locator("#playlist-items li.entry a.title").first().innerText(), "Second Tone", c.name);
      assert.ok(fs.existsSync(target.file(`playlists/${c.name}.m3u`)), c.name);

      // Gone to make room elsewhere, by the menu, and back: the change is
      // still there, with why and Save again.
      await leaveBy(c.tab, "playlists");
      await c.tab.locator("#playlist-names a", { hasText: c.name }).click();
      await textIs(c.tab, "#playlist-state", c.refused, c.name);
      assert.equal(await c.tab.locator("#playlist-items li.entry a.title").first().innerText(), "Second Tone", c.name);
      // A reload asks before the change is dropped (the answer here: stay).
      const asked = new Promise((resolve) => {
        c.tab.once("dialog", (dialog) => {
          resolve(dialog.type());
          dialog.dismiss().catch(() => {});
        });
        setTimeout(() => resolve("no question"), 10000);
      });
      c.tab.reload({ timeout: 10000 }).catch(() => {});
      assert.equal(await asked, "beforeunload", c.name);
      await textIs(c.tab, "#playlist-state", c.refused, c.name);
    }
    // Where there is no Save again (Create, Add to playlist), the sentence
    // says to try again; a track added to the playlist whose change is kept
    // joins that change, and is kept with it.
    const [small, long] = cases;
    const en = small.labels;
    await small.tab.locator("#nav a[data-view='playlists']").click();
    await small.tab.locator("#playlist-new-name").fill("Fresh");
    await small.tab.locator("#playlist-new-name").press("Enter");
    await textIs(small.tab, "#playlist-new-refused:not([hidden])", en.web_refused_disk_full);
    await screenshots(small.tab, "disk-full-create", WIDE);
    await small.tab.locator("#nav a[data-view='browse']").click();
    await small.tab.locator("#entries a.title", { hasText: en.media_music }).click();
    await small.tab.locator("#entries a.title", { hasText: en.node_folder }).click();
    await small.tab.locator("#entries li", { hasText: "First Tone" }).locator("input.pick").check();
    await small.tab.locator("#selection-playlist option", { hasText: "Long" }).waitFor({ state: "attached" });
    await small.tab.locator("#selection-playlist").selectOption("Long");
    await small.tab.locator("#selection-add").click();
    await textIs(small.tab, "#notice:not([hidden]) .notice-text", en.web_refused_disk_full);
    await screenshots(small.tab, "disk-full-add", WIDE);
    await small.tab.locator("#selection-playlist").selectOption("Small");
    await small.tab.locator("#selection-add").click();
    await textIs(small.tab, "#notice:not([hidden]) .notice-text", en.web_playlist_kept_unsaved.replace("{0}", "Small").replace("{1}", en.web_refused_disk_full));
    assert.deepEqual(lines("Long"), long.before);
    assert.equal(fs.existsSync(target.file("playlists/Fresh.m3u")), false);
    await small.tab.locator("#nav a[data-view='playlists']").click();
    await small.tab.locator("#playlist-names a", { hasText: "Small" }).click();
    await textIs(small.tab, "#playlist-state", small.refused);
    assert.deepEqual(await small.tab.locator("#playlist-items li.entry a.title").allInnerTexts(), ["Second Tone", "First Tone", "First Tone"]);
    small.after = [second, first, first];
    long.after = [second, first, ...long.before.slice(2)];

    target.makeRoom();
    for (const c of cases) {
      await c.tab.locator("#playlist-state #playlist-save-again").click();
      await textIs(c.tab, "#playlist-state", c.labels.web_saved, c.name, 60000);
      assert.deepEqual(lines(c.name), c.after, c.name);
      // Nothing says any more that it is not saved.
      assert.equal(await c.tab.locator("#notice").isVisible(), false, c.name);
    }
    t.diagnostic(`requests sent: ${JSON.stringify(cases.map((c) => ({ [c.name]: c.sent })))}`);
    assert.deepEqual(errors, []);
  });
});
