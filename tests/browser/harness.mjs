// What the browser tests and the first-render benchmark share: a generated
// library, the built server program run over it (its own data folder, its
// port read from status.xml), and Debian's chromium driven by
// playwright-core. The caller is inside a private network namespace: by
// default everything runs on loopback; under tests/browser/lan.sh (as ctest
// runs the browser tests) the server runs in a namespace of its own on a
// LAN address and the browser, other sites' pages and fake services on
// another, as at home.
//
// Environment: KR_BIN_DIR (the folder of the built program, build/bin),
// KR_OUT_DIR (where screenshots go), CHROMIUM (default /usr/bin/chromium),
// KR_ANSWER_DELAY_MS (every answer of the server's routes reaches the
// pages that many milliseconds after the server gave it, as from a busy
// server: a check that reads the page right after an action, before the
// answer it depends on, then fails; the page's own files come at once);
// set by lan.sh: KR_SERVER_NETNS, KR_SERVER_ADDRESS, KR_LAN_ADDRESS.
import { execFile, execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { chromium } from "playwright-core";

export const BIN_DIR = process.env.KR_BIN_DIR || path.resolve(import.meta.dirname, "../../build/bin");
export const OUT_DIR = process.env.KR_OUT_DIR || path.resolve(BIN_DIR, "../browser-screenshots");
export const HOSTILE_TITLE = "<img src=x onerror=alert(1)>";
// Where the browser reaches the server, and the address of everything
// else the tests run (the browser's own, other sites' pages, fake
// services): the server reaches it, and it is not one of the server's.
export const SERVER_ADDRESS = process.env.KR_SERVER_ADDRESS || "127.0.0.1";
export const LAN_ADDRESS = process.env.KR_LAN_ADDRESS || "127.0.0.1";

export async function waitFor(test, timeoutMs = 30000, what = "condition") {
  const end = Date.now() + timeoutMs;
  for (;;) {
    // A look that never settles (an evaluate in a frame that went away)
    // fails the wait at its end instead of holding the test until ctest's.
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), Math.max(0, end - Date.now()) + 1000);
    });
    let value;
    try {
      value = await Promise.race([Promise.resolve().then(test), late]);
    } finally {
      clearTimeout(timer);
    }
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

function ffmpeg(args) {
  return new Promise((resolve, reject) => {
    execFile("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args], (error, stdout, stderr) => (error ? reject(new Error(stderr || error.message)) : resolve()));
  });
}

export function makeTone(file, title, artist, album, seconds = 3) {
  return ffmpeg(["-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`, "-metadata", `title=${title}`, "-metadata", `artist=${artist}`, "-metadata", `album=${album}`, "-c:a", "libmp3lame", "-b:a", "64k", file]);
}

export function makePicture(file, width = 160, height = 120) {
  return ffmpeg(["-f", "lavfi", "-i", `testsrc=size=${width}x${height}:duration=1`, "-frames:v", "1", file]);
}

export function makeVideo(file) {
  return ffmpeg(["-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=2", "-f", "lavfi", "-i", "sine=frequency=300:duration=2", "-shortest", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", file]);
}

// A library in home/: Music with three tracks (one with a hostile title),
// Pictures with two photos and a folder "many" of `many` photos (hard
// links of one file), Videos with one clip.
// Desktop/Extra holds one more photo, outside every share.
export async function makeLibrary(home, many = 0) {
  for (const f of ["Music", "Pictures", "Videos", "Pictures/many", "Desktop/Extra"]) fs.mkdirSync(path.join(home, f), { recursive: true });
  const source = path.join(home, "Pictures/many/p00000.jpg");
  await Promise.all([
    makeTone(path.join(home, "Music/first.mp3"), "Morning Tone", "Band", "First Album", 20),
    makeTone(path.join(home, "Music/second.mp3"), "Evening Tone", "Band", "First Album"),
    makeTone(path.join(home, "Music/hostile.mp3"), HOSTILE_TITLE, "Band <b>bold</b>", "First Album"),
    makePicture(path.join(home, "Pictures/beach.jpg"), 320, 240),
    makePicture(path.join(home, "Pictures/forest.jpg"), 240, 320),
    makeVideo(path.join(home, "Videos/clip.mp4")),
    makePicture(path.join(home, "Desktop/Extra/later.jpg"), 200, 150),
    many > 0 ? makePicture(source, 64, 48) : null,
  ]);
  if (many > 0) {
    for (let i = 1; i < many; i += 1) fs.linkSync(source, path.join(home, "Pictures/many", `p${String(i).padStart(5, "0")}.jpg`));
  }
}

export function md5(text) {
  return createHash("md5").update(text).digest("hex");
}

// The built server, run as a person runs it, over `home`. `disk` (bytes):
// its data folder is a disk of that size of its own (a tmpfs in a mount
// namespace of the server process, made when it starts and gone when it
// ends), which fillDisk() fills to the last byte and makeRoom() empties
// again, as a full data disk at home; its files are then read where the
// server sees them (/proc/<pid>/root).
export class Server {
  constructor({ home, security = "", disk = 0 }) {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), "kr-browser-"));
    this.home = home;
    this.disk = disk;
    this.data = path.join(this.root, "korvelandine");
    fs.mkdirSync(this.data, { recursive: true });
    // Outside services point at a closed local port; nothing leaves anyway.
    fs.writeFileSync(
      path.join(this.data, "korvelandine.xml"),
      `<?xml version="1.0" encoding="UTF-8"?>
<configuration>
  <general><locale>en_US</locale><update_check>stable</update_check><save_lyrics_mode>yes</save_lyrics_mode><save_lyrics_type>txt</save_lyrics_type></general>
  <network><external_ip><host>127.0.0.1</host><port>9</port></external_ip>
    <moviedb_address>http://127.0.0.1:9</moviedb_address><artist_search_address>http://127.0.0.1:9</artist_search_address></network>
  <security>${security}</security>
  <player><local>1</local></player>
</configuration>
`,
    );
  }

  static md5(text) {
    return md5(text);
  }

  static protection(user, password) {
    return `<config_protected>1</config_protected><config_username>${user}</config_username><config_password>${md5(password)}</config_password>`;
  }

  file(name) {
    if (this.disk && this.process && !this.exited) return path.join(`/proc/${this.process.pid}/root`, this.data, name);
    return path.join(this.data, name);
  }

  // Takes every byte of room left on the server's own disk.
  fillDisk() {
    const fd = fs.openSync(this.file(".filler"), "a");
    try {
      // Large blocks, then single bytes for the end of the last page.
      for (const size of [65536, 1]) {
        try {
          for (;;) fs.writeSync(fd, Buffer.alloc(size));
        } catch (error) {
          if (error.code !== "ENOSPC") throw error;
        }
      }
    } finally {
      fs.closeSync(fd);
    }
  }

  makeRoom() {
    fs.rmSync(this.file(".filler"), { force: true });
  }

  log() {
    try {
      return fs.readFileSync(this.file("korvelandine.log"), "utf8");
    } catch {
      return "";
    }
  }

  logCount(part) {
    return this.log().split(part).length - 1;
  }

  status() {
    try {
      const xml = fs.readFileSync(this.file("status.xml"), "utf8");
      const port = /<config_port>(\d+)<\/config_port>/.exec(xml);
      const done = /<crawling_completed>(\d+)<\/crawling_completed>/.exec(xml);
      return { port: port ? Number(port[1]) : 0, crawled: done ? Number(done[1]) : 0 };
    } catch {
      return { port: 0, crawled: 0 };
    }
  }

  // Started again later on the port it has now (a page left open finds it
  // there): written into its configuration; the next start waits for a new
  // status file.
  keepPort() {
    const file = this.file("korvelandine.xml");
    fs.writeFileSync(file, fs.readFileSync(file, "utf8").replace("<network>", `<network><http_config_ports>${this.port}</http_config_ports>`));
    fs.rmSync(this.file("status.xml"), { force: true });
  }

  // Resolves once the server listens and has scanned its folders;
  // `scanned` false: once it listens (a library that cannot be read yet is
  // never scanned).
  async start(timeoutMs = 120000, { scanned = true } = {}) {
    const env = {
      ...process.env,
      HOME: this.home,
      XDG_CONFIG_HOME: path.join(this.root, "config"),
      XDG_DATA_HOME: path.join(this.root, "xdg-data"),
      KORVELANDINE_APPDATA: this.root,
      KORVELANDINE_LOCK_DIR: path.join(this.root, "lock"),
      KORVELANDINE_SERVICE_TABLE: path.join(this.root, "services"),
      KORVELANDINE_REGISTRY: path.join(this.root, "registry.txt"),
    };
    for (const name of ["NOTIFY_SOCKET", "INVOCATION_ID", "KORVELANDINE_SERVICE", "STATE_DIRECTORY", "XDG_PICTURES_DIR"]) delete env[name];
    const out = fs.openSync(path.join(this.root, "output.txt"), "w");
    const program = path.join(BIN_DIR, "korvelandine");
    // nsenter runs the program in the server's namespace in its own place
    // (no child): the process is the server.
    const netns = process.env.KR_SERVER_NETNS;
    let [command, args] = netns ? ["nsenter", ["-t", netns, "-n", "--", program, "--program"]] : [program, ["--program"]];
    if (this.disk) {
      // The data folder as it is now, copied onto the disk, which then
      // takes its place; the program runs in the same process.
      const disk = path.join(this.root, "disk");
      fs.mkdirSync(disk, { recursive: true });
      const mount = 'mount -t tmpfs -o size="$1" tmpfs "$2" && cp -a "$3/." "$2/" && mount --bind "$2" "$3" && shift 3 && exec "$@"';
      args = ["-m", "--propagation", "private", "--", "sh", "-c", mount, "disk", String(this.disk), disk, this.data, command, ...args];
      command = "unshare";
    }
    this.process = spawn(command, args, { env, stdio: ["ignore", out, out], detached: true });
    this.exit = new Promise((resolve) => this.process.on("exit", (code, signal) => resolve(code ?? 128)));
    this.exited = false;
    this.exit.then(() => (this.exited = true));
    await waitFor(() => this.exited || (this.status().port > 0 && (!scanned || this.status().crawled === 1)), timeoutMs, scanned ? "the server's first scan" : "the server's port");
    if (this.exited) throw new Error("the server ended: " + fs.readFileSync(path.join(this.root, "output.txt"), "utf8") + this.log());
    this.port = this.status().port;
    this.base = `http://${SERVER_ADDRESS}:${this.port}`;
    return this;
  }

  // A route called directly, to check what the pages did (never to do it).
  async fetch(route, init = {}) {
    const headers = { ...(init.headers || {}) };
    if (this.credentials) headers.Authorization = "Basic " + Buffer.from(this.credentials).toString("base64");
    return fetch(this.base + route, { ...init, headers });
  }

  // Which groups of routes this build has (the pages use them all).
  async routes() {
    const has = async (route) => (await this.fetch(route)).status !== 404;
    return {
      contents: await has("/token?id=0"),
      playlists: await has("/playlists"),
      player: await has("/player/list"),
      config: await has("/control/config"),
      shares: await has("/control/shares"),
      utils: await has("/utils/is_subnet"),
    };
  }

  async json(route) {
    const response = await this.fetch(route);
    if (!response.ok) throw new Error(`${route}: ${response.status}`);
    return response.json();
  }

  async stop() {
    if (this.process && !this.exited) {
      this.process.kill("SIGTERM");
      const killer = setTimeout(() => this.process.kill("SIGKILL"), 20000);
      await this.exit;
      clearTimeout(killer);
    }
  }

  remove() {
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

export const PHONE = { width: 390, height: 844 };
export const DESKTOP = { width: 1280, height: 860 };
// A common laptop screen.
export const WIDE = { width: 1366, height: 768 };

// Debian's chromium with a new empty profile; no downloads of any browser.
// `args`: more command-line switches (a host name mapped to an address).
export async function launchBrowser(viewport = DESKTOP, args = []) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "kr-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    viewport,
    acceptDownloads: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--autoplay-policy=no-user-gesture-required",
      ...args,
    ],
  });
  const delay = Number(process.env.KR_ANSWER_DELAY_MS || 0);
  if (delay > 0) {
    // The request goes out at once; its answer, once come, is held back.
    // (Playwright fetches it itself, without the browser's name mappings:
    // only what is asked of an address is held.)
    await context.route(
      (address) => /^[\d.]+$/.test(address.hostname) && !/^\/(js|css|icons)\/|^\/(index\.html)?$/.test(address.pathname),
      async (route) => {
        let response;
        try {
          response = await route.fetch();
        } catch {
          await route.abort().catch(() => {});
          return;
        }
        await sleep(delay);
        await route.fulfill({ response }).catch(() => {});
      },
    );
  }
  const close = context.close.bind(context);
  context.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return context;
}

// The page at both widths, written into the build folder as
// <name>-phone.png and <name>-desktop.png (`desktop`: the desktop's size).
export async function screenshots(page, name, desktop = DESKTOP) {
  fs.mkdirSync(OUT_DIR, { recursive: true });
  const size = page.viewportSize();
  for (const [width, viewport] of [["phone", PHONE], ["desktop", desktop]]) {
    await page.setViewportSize(viewport);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.screenshot({ path: path.join(OUT_DIR, `${name}-${width}.png`), fullPage: false });
  }
  await page.setViewportSize(size);
}

// Other hosts holding the room for uploads: 8 addresses x 4 connections,
// each the head of a PUT announcing 16 MiB that then sends `rate` bytes a
// second (0: nothing), opened again when answered or closed. Under lan.sh
// the hosts get addresses 10.99.0.10-17 beside the browser's; else
// 127.0.1.1-8. ends counts how the connections ended (by status, or
// "closed"); stop() ends them all.
export function holdUploadRoom(port, rate = 0) {
  const hosts = [];
  for (let i = 0; i < 8; i += 1) {
    if (!process.env.KR_LAN_ADDRESS) {
      hosts.push(`127.0.1.${i + 1}`);
      continue;
    }
    const address = `10.99.0.${i + 10}`;
    if (!execFileSync("ip", ["-o", "addr", "show", "dev", "lan0"], { encoding: "utf8" }).includes(` ${address}/`)) {
      execFileSync("ip", ["addr", "add", `${address}/24`, "dev", "lan0"]);
    }
    hosts.push(address);
  }
  const head = `PUT /playlist?title=hold HTTP/1.1\r\nHost: ${SERVER_ADDRESS}:${port}\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: ${16 * 1024 * 1024}\r\n\r\n`;
  const hold = { done: false, sockets: new Set(), ends: {} };
  const open = (address) => {
    if (hold.done) return;
    const socket = net.connect({ host: SERVER_ADDRESS, port, localAddress: address });
    hold.sockets.add(socket);
    let answer = "";
    let timer = null;
    socket.on("connect", () => {
      socket.write(head);
      if (rate > 0) {
        // What the time gone by owes, so that a late timer (a busy
        // machine) keeps the pace all the same.
        let last = Date.now();
        timer = setInterval(() => {
          const now = Date.now();
          socket.write("x".repeat(Math.max(1, Math.round((rate * (now - last)) / 1000))));
          last = now;
        }, 100);
      }
    });
    socket.on("data", (d) => (answer += d.toString("latin1")));
    socket.on("error", () => {});
    socket.on("close", () => {
      clearInterval(timer);
      hold.sockets.delete(socket);
      const status = answer ? answer.split(" ")[1] : "closed";
      hold.ends[status] = (hold.ends[status] || 0) + 1;
      setTimeout(() => open(address), 50);
    });
  };
  for (const address of hosts) for (let i = 0; i < 4; i += 1) open(address);
  return {
    ends: hold.ends,
    stop() {
      hold.done = true;
      for (const socket of hold.sockets) socket.destroy();
    },
  };
}
