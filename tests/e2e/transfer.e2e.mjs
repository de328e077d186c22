// The transfer views in the real window against the test peers: a local copy onto a taken name, a
// drop from another program, progress of a 1 GiB copy, SFTP folder upload and download with the
// bytes checked, a folder made and entered by the keyboard, a cancelled upload, an untrusted host,
// S3 paging by token and FTP both ways.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, truncateSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { dragTo, find, inPage as runInPage, openSession, screenshot, until as pollUntil } from "./session.mjs";

const env = process.env;
const SSH = { host: env.ZORVYN_TEST_SSH_HOST, port: Number(env.ZORVYN_TEST_SSH_PORT), user: env.ZORVYN_TEST_SSH_USER, password: env.ZORVYN_TEST_SSH_PASSWORD };
const S3 = { endpoint: env.ZORVYN_TEST_S3_ENDPOINT, accessKey: env.ZORVYN_TEST_S3_ACCESS_KEY, secretKey: env.ZORVYN_TEST_S3_SECRET_KEY };
const FTP = { host: env.ZORVYN_TEST_FTP_HOST, port: Number(env.ZORVYN_TEST_FTP_PORT), user: env.ZORVYN_TEST_FTP_USER, password: env.ZORVYN_TEST_FTP_PASSWORD, root: env.ZORVYN_TEST_FTP_ROOT };
if (!SSH.host || !SSH.password || !env.ZORVYN_TEST_SSH_HOST_KEY_PUB) throw new Error("the sshd test peer is not running with a password (ZORVYN_TEST_SSH_*; run as root)");
if (!S3.endpoint || !S3.accessKey) throw new Error("the s3rver test peer is not running (ZORVYN_TEST_S3_*)");
if (!FTP.host || !FTP.root) throw new Error("the FTP test peer is not running (ZORVYN_TEST_FTP_*)");

const here = path.dirname(fileURLToPath(import.meta.url));
const HOME = env.HOME;
const work = path.join(HOME, "xfer");
const remoteHome = execFileSync("getent", ["passwd", SSH.user], { encoding: "utf8" }).split(":")[5];
const run = `e2e${Date.now().toString(36)}`;
const BUCKET = `${run}-paging`;
const GIB = 1024 ** 3;
let browser;

const inPage = async (body) => {
  const got = await runInPage(browser, body);
  if (got.e) throw new Error(got.e);
  return got.r;
};
const sha = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const until = (what, check, timeout = 30000) => pollUntil(what, check, timeout);

// A lookup that lands while React replaces the node answers "stale element": look again.
const $ = (sel) => find(browser, sel);

function knownHostFingerprint() {
  const line = execFileSync("ssh-keygen", ["-lf", env.ZORVYN_TEST_SSH_HOST_KEY_PUB], { encoding: "utf8" });
  return `${line.split("SHA256:")[1].slice(0, 43)}=`;
}

function files(dir, tree) {
  mkdirSync(dir, { recursive: true });
  for (const [name, content] of Object.entries(tree)) {
    const p = path.join(dir, name);
    if (content && typeof content === "object" && !Buffer.isBuffer(content)) files(p, content);
    else writeFileSync(p, content);
  }
}

function sparse(file, size) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, "");
  truncateSync(file, size);
}

const awsEnv = () => ({ ...env, AWS_ACCESS_KEY_ID: S3.accessKey, AWS_SECRET_ACCESS_KEY: S3.secretKey, AWS_DEFAULT_REGION: "us-east-1" });

before(async () => {
  rmSync(work, { recursive: true, force: true });
  files(work, {
    src: { "a.txt": "alpha", "b.txt": "bravo" },
    dst: { "a.txt": "old", "a-1.txt": "taken" },
    outside: { "dropped.txt": "from the file manager" },
    [`up${run}`]: { "one.bin": randomBytes(300_000), sub: { "two.bin": randomBytes(1_500_000), "empty.txt": "" } },
    down: {},
    ftp: { "up.bin": randomBytes(2_000_000) },
    s3up: {},
  });
  sparse(path.join(work, "big", "big.bin"), GIB);
  sparse(path.join(work, "huge", `huge${run}.bin`), GIB);
  // A fresh configuration file: no first-run setup.
  const cfgDir = path.join(env.XDG_CONFIG_HOME, "zorvyn");
  mkdirSync(cfgDir, { recursive: true, mode: 0o700 });
  writeFileSync(path.join(cfgDir, "config.yaml"), "version: 2\ngroups: []\nconnections: []\n", { mode: 0o600 });

  // 1,500 keys for the paging test, put there by an independent client.
  const keys = path.join(work, "keys");
  mkdirSync(keys);
  for (let i = 0; i < 1500; i++) writeFileSync(path.join(keys, `key-${String(i).padStart(4, "0")}`), String(i));
  const aws = awsEnv();
  execFileSync("/usr/bin/aws", ["--endpoint-url", S3.endpoint, "s3api", "create-bucket", "--bucket", BUCKET], { env: aws, stdio: "pipe" });
  execFileSync("/usr/bin/aws", ["--endpoint-url", S3.endpoint, "s3", "cp", "--recursive", "--quiet", keys, `s3://${BUCKET}/`], { env: aws, stdio: "pipe", timeout: 300000 });
  rmSync(keys, { recursive: true });
  writeFileSync(path.join(FTP.root, `down${run}.bin`), randomBytes(1_200_000));

  browser = await openSession();
  await (await $('[data-view="home"]')).waitForDisplayed({ timeout: 30000 });
  // Saved connections with their secrets in the vault, and the sshd's host key trusted for
  // 127.0.0.1 only: "localhost" is the untrusted host.
  await inPage(`
    const { config } = await ipc.invoke("config_load_with_first_run_flag", {});
    const sealed = await ipc.invoke("vault_set_entries", { config, entries: [
      { id: "v-ssh", name: "sshd", secret: ${JSON.stringify(SSH.password)} },
      { id: "v-ftp", name: "ftp", secret: ${JSON.stringify(FTP.password)} },
      { id: "v-s3", name: "s3", secret: ${JSON.stringify(S3.secretKey)} } ] });
    const base = { port: ${SSH.port}, user: ${JSON.stringify(SSH.user)}, securityType: "password", vaultId: "v-ssh" };
    sealed.connections = [
      { id: "c-ssh", name: "e2e sshd", host: ${JSON.stringify(SSH.host)}, ...base },
      { id: "c-ssh-untrusted", name: "e2e untrusted", host: "localhost", ...base },
      { id: "c-s3", name: "e2e s3", host: "", port: 22, user: "root", securityType: "password", connectionType: "s3",
        s3Endpoint: ${JSON.stringify(S3.endpoint)}, s3Region: "us-east-1", s3Subtype: "custom", s3AccessKey: ${JSON.stringify(S3.accessKey)},
        s3Bucket: ${JSON.stringify(BUCKET)}, vaultId: "v-s3" },
      { id: "c-ftp", name: "e2e ftp", host: "", port: 22, user: "root", securityType: "password", connectionType: "ftp",
        ftpHost: ${JSON.stringify(FTP.host)}, ftpPort: ${FTP.port}, ftpUser: ${JSON.stringify(FTP.user)}, vaultId: "v-ftp" } ];
    sealed.knownHosts = [{ host: ${JSON.stringify(SSH.host)}, port: ${SSH.port}, fingerprint: ${JSON.stringify(knownHostFingerprint())} }];
    await ipc.invoke("config_save", { config: sealed });`);
  await browser.execute(() => location.reload());
  await (await $('[data-connection-id][aria-label="e2e sshd"]')).waitForDisplayed({ timeout: 30000 });
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
  rmSync(work, { recursive: true, force: true });
  try {
    execFileSync("/usr/bin/aws", ["--endpoint-url", S3.endpoint, "s3", "rb", "--force", `s3://${BUCKET}`], { env: awsEnv(), stdio: "ignore", timeout: 120000 });
  } catch {
    // The peer's folder goes with the peer.
  }
  for (const name of readdirSync(remoteHome)) if (name.includes(run)) rmSync(path.join(remoteHome, name), { recursive: true, force: true });
  for (const name of readdirSync(FTP.root)) if (name.includes(run) || name === "up.bin" || name === "big.bin") rmSync(path.join(FTP.root, name), { force: true });
});

// ---- helpers on the view -------------------------------------------------------------------------

const view = (kind) => `[data-transfer-view="${kind}"][data-connection="connected"]`;

async function goHome() {
  const tab = await $('[data-tab-id="home"]');
  await browser.execute((e) => e.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0, isPrimary: true })), tab);
  await (await $('[data-view="home"]')).waitForDisplayed();
}

/** The pane of the tab in front: "left" or "right". */
const pane = (kind, side) => `section[aria-hidden="false"] ${view(kind)} [data-pane-side="${side}"]`;
const row = (kind, side, name) => $(`${pane(kind, side)} [role="row"][data-name="${name}"]`);

async function jump(kind, side, to) {
  await (await $(`${pane(kind, side)} [data-testid="path-bar"]`)).click();
  const field = await $(`${pane(kind, side)} input[aria-label="Path"]`);
  await field.waitForDisplayed();
  // Set as the page sees typing: after its right-clicks the driver types shifted keys wrongly, and a
  // WebDriver clear would blur the field.
  await browser.execute(
    (el, value) => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, value);
      el.dispatchEvent(new Event("input", { bubbles: true }));
    },
    field,
    to,
  );
  await browser.keys("Enter");
  await until(`the ${side} pane at ${to}`, () =>
    browser.execute(
      (sel, want) => {
        const crumbs = [...document.querySelectorAll(`${sel} [data-testid="path-bar"] button`)];
        return crumbs.at(-1)?.title === want && !document.querySelector(`${sel} footer`)?.textContent.includes("Reading directory");
      },
      pane(kind, side),
      to,
    ),
  );
}

async function contextMenu(el, label) {
  await el.waitForDisplayed();
  await el.click({ button: "right" });
  await browser.releaseActions();
  const item = await $(`[role="menuitem"]=${label}`);
  await item.waitForDisplayed();
  await item.click();
}

/** Status texts of the queue rows of the tab in front, in order. */
const queueTexts = (kind) =>
  browser.execute(
    (sel) => [...document.querySelectorAll(`${sel} [data-queue-row] [data-testid="queue-status"]`)].map((e) => e.textContent),
    `section[aria-hidden="false"] ${view(kind)}`,
  );
const logText = (kind) => browser.execute((sel) => document.querySelector(`${sel} [data-testid="status-log"]`)?.textContent ?? "", `section[aria-hidden="false"] ${view(kind)}`);

async function lastQueueStatus(kind, pattern, timeout = 60000) {
  return until(`a queue row matching ${pattern}`, async () => {
    const t = await queueTexts(kind);
    return pattern.test(t.at(-1) ?? "") && t.at(-1);
  }, timeout);
}

/** Records every status text and rate the queue shows from now on (progress can be brief). */
const watchQueue = () =>
  browser.execute(() => {
    window.__queueSeen = new Set();
    const note = () => {
      for (const e of document.querySelectorAll('[data-testid="queue-status"], [data-testid="queue-rate"]')) window.__queueSeen.add(e.textContent);
    };
    window.__queueWatch?.disconnect();
    window.__queueWatch = new MutationObserver(note);
    window.__queueWatch.observe(document.body, { subtree: true, childList: true, characterData: true });
  });
const queueSeen = () => browser.execute(() => [...(window.__queueSeen ?? [])]);

const drag = (from, to) => dragTo(browser, from, to);

// ---- local view ----------------------------------------------------------------------------------

test("local view: a copy onto an existing name asks, and Keep Both creates the numbered copy", async () => {
  await (await $("button*=Local Files")).click();
  await (await $(view("local"))).waitForDisplayed({ timeout: 20000 });
  await jump("local", "left", path.join(work, "src"));
  await jump("local", "right", path.join(work, "dst"));
  await drag(() => row("local", "left", "a.txt"), () => $(`${pane("local", "right")} [data-testid="pane-rows"]`));
  const dialog = await $('[data-testid="conflict-dialog"]');
  await dialog.waitForDisplayed({ timeout: 10000 });
  assert.match(await dialog.getText(), /a\.txt already exists in the destination:[\s\S]*Rename copy as: a-2\.txt/);
  await (await dialog.$("button=Keep Both")).click();
  await lastQueueStatus("local", /^✓ Done \(100%\)$/);
  assert.equal(readFileSync(path.join(work, "dst", "a-2.txt"), "utf8"), "alpha");
  assert.equal(readFileSync(path.join(work, "dst", "a.txt"), "utf8"), "old");
  await (await row("local", "right", "a-2.txt")).waitForDisplayed({ timeout: 10000 });
  assert.match(await logText("local"), /Queued: a\.txt → a-2\.txt into/);
});

test("local view: a file dropped from another program is copied into the pane under the pointer", async () => {
  const dropped = path.join(work, "outside", "dropped.txt");
  const source = spawn("/usr/bin/python3", [path.join(here, "drag-source.py"), dropped], { stdio: ["ignore", "pipe", "inherit"] });
  try {
    await new Promise((resolve, reject) => {
      source.stdout.on("data", (d) => String(d).includes("ready") && resolve());
      source.on("exit", (c) => reject(new Error(`drag source ended early (${c})`)));
    });
    const win = execFileSync("xdotool", ["search", "--name", "^zorvyn-drag-source$"], { encoding: "utf8" }).trim().split("\n")[0];
    const g = Object.fromEntries(
      execFileSync("xdotool", ["getwindowgeometry", "--shell", win], { encoding: "utf8" }).trim().split("\n").map((l) => l.split("=")),
    );
    // Where the right pane's rows are on the screen: the page fills the maximized window.
    const target = await browser.execute((sel) => {
      const r = document.querySelector(sel).getBoundingClientRect();
      const k = window.devicePixelRatio || 1;
      return { x: Math.round((window.screenX + r.left + r.width / 2) * k), y: Math.round((window.screenY + r.top + r.height / 2) * k) };
    }, `${pane("local", "right")} [data-testid="pane-rows"]`);
    const x0 = Number(g.X) + 40, y0 = Number(g.Y) + 30;
    const xdo = (...a) => execFileSync("xdotool", a.map(String));
    xdo("mousemove", x0, y0);
    xdo("mousedown", 1);
    for (let i = 1; i <= 20; i++) {
      xdo("mousemove", Math.round(x0 + ((target.x - x0) * i) / 20), Math.round(y0 + ((target.y - y0) * i) / 20));
      await sleep(30);
    }
    await sleep(300);
    xdo("mouseup", 1);
    await until("the dropped file in the right pane's folder", () => existsSync(path.join(work, "dst", "dropped.txt")));
    assert.equal(readFileSync(path.join(work, "dst", "dropped.txt"), "utf8"), "from the file manager");
    // One drop, one copy.
    await sleep(500);
    assert.equal((await logText("local")).match(/External drop: /g)?.length, 1);
    assert.equal((await queueTexts("local")).length, 2);
  } finally {
    source.kill();
  }
});

test("local view: a 1 GiB copy shows its progress while it runs", async () => {
  await jump("local", "left", path.join(work, "big"));
  await watchQueue();
  await drag(() => row("local", "left", "big.bin"), () => $(`${pane("local", "right")} [data-testid="pane-rows"]`));
  const running = await until("the copy's progress", async () => (await queueTexts("local")).find((t) => /Copying\.\.\. [1-9]\d?%/.test(t)), 60000);
  await screenshot("transfer-local-running.png");
  await lastQueueStatus("local", /^✓ Done \(100%\)$/, 180000);
  const seen = await queueSeen();
  assert.ok(seen.some((t) => /^⏳ Copying\.\.\. ([1-9]|[1-9]\d)%$/.test(t)), `progress between 0 and 100 % was shown: ${seen.join(" | ")} (first: ${running})`);
  assert.ok(seen.some((t) => /\/s$/.test(t)), `a rate was shown: ${seen.join(" | ")}`);
  assert.equal(statSync(path.join(work, "dst", "big.bin")).size, GIB);
});

// ---- SFTP ----------------------------------------------------------------------------------------

/** Where the focus is: the row's name and side, a dialog's label, or "body". */
const focused = () =>
  browser.execute(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return { body: true };
    return {
      tag: el.tagName.toLowerCase(),
      label: el.getAttribute("aria-label") ?? "",
      text: (el.textContent ?? "").trim().slice(0, 40),
      role: el.getAttribute("role") ?? "",
      name: el.getAttribute("data-name") ?? "",
      side: el.closest("[data-pane-side]")?.getAttribute("data-pane-side") ?? "",
      dialog: el.closest('[role="dialog"]')?.getAttribute("aria-label") ?? "",
    };
  });
const press = (...keys) => browser.keys(keys.length === 1 ? keys[0] : keys);
/** Moves the focus through a menu by its arrows to the item `label`. */
async function menuTo(label) {
  await until("the menu focused", async () => (await focused()).role === "menuitem");
  for (let i = 0; i < 15 && (await focused()).text !== label; i++) await press("ArrowDown");
  assert.equal((await focused()).text, label);
}

// From the connection card by the keyboard: its menu by Shift+F10, File Transfer by the arrows.
async function openFileTransfer(card) {
  await goHome();
  const el = await $(`[data-connection-id][aria-label="${card}"]`);
  await el.waitForDisplayed();
  await browser.execute((e) => e.focus(), el);
  await press("Shift", "F10");
  await menuTo("File Transfer");
  await press("Enter");
}

test("SFTP: a host whose key is not trusted shows the back end's text and offers no way around it", async () => {
  await openFileTransfer("e2e untrusted");
  const box = await $('section[aria-hidden="false"] [data-transfer-view="sftp"][data-connection="error"]');
  await box.waitForDisplayed({ timeout: 30000 });
  const text = await box.getText();
  assert.match(text, /SFTP Connection Failed/);
  assert.match(text, /not trusted/);
  assert.equal((await box.$$("button")).length, 0);
});

test("SFTP: a folder goes up and comes back down with the same bytes", async () => {
  await openFileTransfer("e2e sshd");
  await (await $(`section[aria-hidden="false"] ${view("sftp")}`)).waitForDisplayed({ timeout: 60000 });
  // Connecting takes longer than a tab's first focus waits: the panes take the keyboard once drawn.
  await until("a row of the local pane focused", async () => {
    const f = await focused();
    return f.role === "row" && f.side === "left";
  });
  await jump("sftp", "left", work);
  const folder = `up${run}`;
  await contextMenu(await row("sftp", "left", folder), "Upload to Remote");
  await lastQueueStatus("sftp", /^✅ Done \(100%\)$/, 120000);
  for (const f of ["one.bin", "sub/two.bin", "sub/empty.txt"])
    assert.equal(sha(path.join(remoteHome, folder, f)), sha(path.join(work, folder, f)), f);
  await (await row("sftp", "right", folder)).waitForDisplayed({ timeout: 20000 });

  await jump("sftp", "left", path.join(work, "down"));
  await contextMenu(await row("sftp", "right", folder), "Download to Local");
  await until("the download", async () => (await queueTexts("sftp")).length === 2 && /^✅ Done/.test((await queueTexts("sftp"))[1]), 120000);
  for (const f of ["one.bin", "sub/two.bin", "sub/empty.txt"])
    assert.equal(sha(path.join(work, "down", folder, f)), sha(path.join(work, folder, f)), f);
});

test("SFTP by the keyboard: a folder made from a row's menu, entered, and its own menu from the parent row", async () => {
  const folder = `kb${run}`;
  await tabTo("a row of the remote pane", (f) => f.role === "row" && f.side === "right");
  await press("End");
  await press("Shift", "F10");
  await menuTo("New Folder");
  await press("Enter");
  // The dialog's field has the keyboard, not the dialog's Close button.
  await until("the name field focused", async () => {
    const f = await focused();
    return f.dialog === "New Folder" && f.tag === "input";
  }, 5000);
  for (const k of folder) await press(k);
  await press("Enter");
  await until("the folder on the server", () => existsSync(path.join(remoteHome, folder)));
  const row = await until("the new folder's row focused", async () => {
    await press("k");
    const f = await focused();
    return f.name === folder && f;
  });
  assert.equal(row.side, "right");
  await press("Enter");
  await until("in the empty folder, on its parent row", async () => {
    const f = await focused();
    return f.side === "right" && f.name === ".." && (await rightFolder()) === path.join(remoteHome, folder);
  });
  // The parent row opens the folder's menu: New Folder is reachable in an empty folder.
  await press("Shift", "F10");
  await menuTo("New Folder");
  await press("Escape");
  await until("back on the parent row", async () => (await focused()).name === "..");
  await press("Enter");
  await until("back in the home folder", async () => (await focused()).side === "right" && (await rightFolder()) === remoteHome);
  // The status log is a tab stop of its own: its older lines scroll into view by the keys.
  await tabTo("the status log", (f) => f.role === "log");
  const log = `section[aria-hidden="false"] ${view("sftp")} [data-testid="status-log"]`;
  const scrolled = () => browser.execute((sel) => {
    const el = document.querySelector(sel);
    return { top: el.scrollTop, over: el.scrollHeight > el.clientHeight };
  }, log);
  assert.ok((await scrolled()).over, "the log holds more lines than it shows");
  await press("End");
  await until("the log scrolled by End", async () => (await scrolled()).top > 0, 5000);
});

/** The folder the remote pane shows (its path bar's last folder). */
const rightFolder = () =>
  browser.execute((sel) => [...document.querySelectorAll(`${sel} [data-testid="path-bar"] button`)].at(-1)?.title, pane("sftp", "right"));

/** Presses Tab until the focus matches `want`, at most `max` times. */
async function tabTo(what, want, max = 30) {
  for (let i = 0; i <= max; i++) {
    if (want(await focused())) return;
    await press("Tab");
  }
  throw new Error(`Tab did not reach ${what}; last: ${JSON.stringify(await focused())}`);
}

test("SFTP: a session that dropped reconnects on the next refresh", async () => {
  const tabId = await browser.execute(() => document.querySelector('section[aria-hidden="false"]')?.getAttribute("data-tab-content"));
  await inPage(`await ipc.invoke("sftp_disconnect", { sftpId: ${JSON.stringify(tabId)} });`);
  await (await $(`${pane("sftp", "right")} button[aria-label="Refresh"]`)).click();
  await until("the reconnect", async () => /Remote reconnected and refreshed \//.test(await logText("sftp")), 60000);
  assert.match(await logText("sftp"), /Remote SFTP session was closed\. Reconnecting in background\.\.\./);
  await (await row("sftp", "right", `up${run}`)).waitForDisplayed();
});

test("SFTP: stopping a large running upload leaves nothing behind and says cancelled", async () => {
  await jump("sftp", "left", path.join(work, "huge"));
  const name = `huge${run}.bin`;
  await contextMenu(await row("sftp", "left", name), "Upload to Remote");
  await lastQueueStatus("sftp", /^⏳ Transferring\.\.\. [1-9]\d*%$/, 120000);
  await screenshot("transfer-sftp-running.png");
  // The status symbols (⏳ ✅ ❌) draw with the colour emoji font, named after the text fonts; the
  // page drops a family the system lacks, so this also says the font is installed.
  assert.match(await browser.execute(() => getComputedStyle(document.body).fontFamily), /, "?Noto Color Emoji"?$/);
  // Stopped by the keyboard: Tab to the job's stop button, Enter, and Enter on the question's Stop.
  await tabTo("the stop button", (f) => f.label === "Cancel this transfer");
  await press("Enter");
  await until("Stop focused in the question", async () => {
    const f = await focused();
    return f.dialog === "Stop transfer?" && f.text === "Stop";
  });
  await press("Enter");
  await lastQueueStatus("sftp", /^✗ Cancelled$/);
  // The stop button went with its job; the keyboard is in the panes, not on the page's body.
  const after = await until("the focus back in the panes", async () => {
    const f = await focused();
    return !f.body && f.label !== "Cancel this transfer" && f;
  }, 10000);
  assert.equal(after.role, "row", JSON.stringify(after));
  assert.match(await logText("sftp"), new RegExp(`Cancelled: ${name}`));
  // The job's own end: no partial file under the final name or a temporary one.
  await until("the cancelled job to end", async () => /Cancelled: tx-/.test(await logText("sftp")), 60000);
  assert.deepEqual(readdirSync(remoteHome).filter((n) => n.includes("huge")), []);
});

// ---- S3 ------------------------------------------------------------------------------------------

test("S3: a bucket of 1,500 keys lists in two pages by continuation token", async () => {
  await goHome();
  const card = await $('[data-connection-id][aria-label="e2e s3"]');
  await browser.execute((e) => e.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, detail: 2 })), card);
  await (await $(`section[aria-hidden="false"] ${view("s3")}`)).waitForDisplayed({ timeout: 30000 });
  const rows = `${pane("s3", "right")} [data-testid="pane-rows"]`;
  await (await row("s3", "right", "key-0000")).waitForDisplayed({ timeout: 60000 });
  await (await $(`${rows} [data-testid="load-more-marker"]`)).waitForExist();
  const toEnd = () => browser.execute((sel) => {
    const el = document.querySelector(sel);
    el.scrollTop = el.scrollHeight;
  }, rows);
  await toEnd();
  await until("the second page", async () => {
    await toEnd();
    return browser.execute((sel) => !!document.querySelector(`${sel} [data-name="key-1499"]`), rows);
  }, 60000);
  await (await $(`${rows} [data-testid="load-more-marker"]`)).waitForExist({ reverse: true });
  const opened = (await logText("s3")).match(new RegExp(`Remote pane opened /${BUCKET}`, "g")) ?? [];
  assert.equal(opened.length, 1, "one more page was asked for");
});

test("S3: an upload shows its progress while it runs", async () => {
  sparse(path.join(work, "s3up", `big${run}.bin`), 256 * 1024 ** 2);
  await jump("s3", "left", path.join(work, "s3up"));
  await contextMenu(await row("s3", "left", `big${run}.bin`), "Upload to S3");
  await lastQueueStatus("s3", /^⏳ Transferring\.\.\. \d+%$/, 60000);
  await screenshot("transfer-s3-running.png");
  await lastQueueStatus("s3", /^✅ Done \(100%\)$/, 180000);
});

// ---- FTP -----------------------------------------------------------------------------------------

test("FTP: a file goes up and another comes down, bytes checked", async () => {
  await goHome();
  const card = await $('[data-connection-id][aria-label="e2e ftp"]');
  await browser.execute((e) => e.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, detail: 2 })), card);
  await (await $(`section[aria-hidden="false"] ${view("ftp")}`)).waitForDisplayed({ timeout: 30000 });
  await jump("ftp", "left", path.join(work, "ftp"));
  await contextMenu(await row("ftp", "left", "up.bin"), "Upload to Remote");
  await lastQueueStatus("ftp", /^✅ Done \(100%\)$/, 60000);
  assert.equal(sha(path.join(FTP.root, "up.bin")), sha(path.join(work, "ftp", "up.bin")));
  await contextMenu(await row("ftp", "right", `down${run}.bin`), "Download to Local");
  await until("the download", async () => (await queueTexts("ftp")).length === 2 && /^✅ Done/.test((await queueTexts("ftp"))[1]), 60000);
  assert.equal(sha(path.join(work, "ftp", `down${run}.bin`)), sha(path.join(FTP.root, `down${run}.bin`)));

  // A large upload, to see the view while it runs.
  sparse(path.join(work, "ftp", "big.bin"), 512 * 1024 ** 2);
  await (await $(`${pane("ftp", "left")} button[aria-label="Refresh"]`)).click();
  await contextMenu(await row("ftp", "left", "big.bin"), "Upload to Remote");
  await lastQueueStatus("ftp", /^⏳ Transferring\.\.\. 0%$/, 30000);
  await screenshot("transfer-ftp-running.png");
  await lastQueueStatus("ftp", /^✅ Done \(100%\)$/, 180000);
});
