// Updates and the account in the real window, against a local HTTPS server of this test's own: an
// update manifest and a minisign-signed package (Debian's minisign), and the account console's three
// paths. The program takes the server's address, the update key and the server's certificate from
// its environment, which only dev/test builds read.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import https from "node:https";
import { tmpdir } from "node:os";
import path from "node:path";
import { inPage as runInPage, openSession, screenshot, startDriver, until as pollUntil } from "./session.mjs";

const work = mkdtempSync(path.join(tmpdir(), "zorvyn-updates-"));
const file = (name) => path.join(work, name);
const appImage = file("Zorvyn.AppImage");
const tokenFile = path.join(process.env.HOME, ".zorvyn", "device-token");
const PACKAGE = randomBytes(3 << 20);
const CHUNK = 64 << 10;
const TOKEN = "tok-e2e-7f3a";
const USER = { id: "u-1", email: "ada@example.com", username: "ada", fullName: "Ada Lovelace", plan: "pro" };

// What the server answers; the tests change it as they go.
const server = {
  version: "1.9.1",
  tampered: false,
  hold: null, // a promise the last chunk of the package waits for
  meStatus: 200,
  requests: [],
};

let httpd;
let driver;
let browser;
let base;

function sh(cmd, args) {
  execFileSync(cmd, args, { stdio: ["ignore", "ignore", "inherit"] });
}

function manifest() {
  return {
    version: server.version,
    notes: "Faster transfers.\nFixes.",
    pub_date: "2026-01-01T00:00:00Z",
    platforms: {
      "linux-x86_64": {
        signature: readFileSync(file("pkg.minisig")).toString("base64"),
        url: `${base}/pkg.AppImage`,
      },
    },
  };
}

async function handle(req, res) {
  server.requests.push(`${req.method} ${req.url}`);
  const cors = {
    "Access-Control-Allow-Origin": "*",
    "Access-Control-Allow-Headers": "Content-Type, Authorization",
    "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
  };
  const json = (status, body) => {
    res.writeHead(status, { ...cors, "Content-Type": "application/json" });
    res.end(JSON.stringify(body));
  };
  if (req.method === "OPTIONS") return res.writeHead(204, cors).end();
  if (req.url === "/updater.json") return json(200, manifest());
  if (req.url === "/pkg.AppImage") {
    const bytes = Buffer.from(PACKAGE);
    if (server.tampered) bytes[1000] ^= 0x40;
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": bytes.length });
    if (req.method === "HEAD") return res.end();
    for (let at = 0; at < bytes.length; at += CHUNK) {
      if (at + CHUNK >= bytes.length && server.hold) await server.hold;
      res.write(bytes.subarray(at, at + CHUNK));
      await new Promise((r) => setTimeout(r, 5));
    }
    return res.end();
  }
  if (req.url === "/api/auth/verify-device-code" && req.method === "POST") {
    let body = "";
    for await (const c of req) body += c;
    const { code } = JSON.parse(body || "{}");
    if (code !== "424242") return json(400, { error: "Invalid or expired code" });
    return json(200, { token: TOKEN, user: USER });
  }
  if (req.url === "/api/auth/me") {
    if (server.meStatus !== 200 || req.headers.authorization !== `Bearer ${TOKEN}`) return json(server.meStatus === 200 ? 401 : server.meStatus, {});
    return json(200, { user: USER });
  }
  return json(404, { error: "not found" });
}

const inPage = (body) => runInPage(browser, body);
const until = (what, check, timeout = 20000) => pollUntil(what, check, timeout);
const $ = (sel) => browser.$(sel);
const line = async () => (await (await $('[data-testid="update-line"]')).getText().catch(() => "")).trim();

async function openPopover() {
  if (!(await (await $('[data-testid="notifications"]')).isExisting())) await (await $('button[aria-label="Notifications"]')).click();
  await (await $('[data-testid="notifications"]')).waitForDisplayed();
}

before(async () => {
  sh("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", file("key.pem"), "-out", file("cert.pem")]);
  sh("minisign", ["-G", "-W", "-f", "-p", file("update.pub"), "-s", file("update.key")]);
  writeFileSync(file("pkg.AppImage"), PACKAGE);
  sh("minisign", ["-S", "-s", file("update.key"), "-m", file("pkg.AppImage"), "-x", file("pkg.minisig"), "-t", "zorvyn 9.9.9"]);
  writeFileSync(appImage, "the old program\n");
  chmodSync(appImage, 0o755);

  httpd = https.createServer({ key: readFileSync(file("key.pem")), cert: readFileSync(file("cert.pem")) }, (req, res) =>
    handle(req, res).catch((e) => {
      res.destroy();
      console.error(e);
    }),
  );
  await new Promise((r) => httpd.listen(0, "127.0.0.1", r));
  base = `https://127.0.0.1:${httpd.address().port}`;
  driver = await startDriver({
    ZORVYN_UPDATER_ENDPOINT: `${base}/updater.json`,
    ZORVYN_UPDATER_PUBKEY: readFileSync(file("update.pub")).toString("base64"),
    ZORVYN_TEST_CA_FILE: file("cert.pem"),
    ZORVYN_CONSOLE: base,
    APPIMAGE: appImage,
  });
  browser = await openSession(driver.port);
  // No first-run setup: a saved configuration, then the page again.
  await (await $('[data-testid="first-run"]')).waitForDisplayed({ timeout: 20000 });
  await inPage(`await ipc.invoke("config_save", { config: { version: 2, groups: [], connections: [] } }); return true;`);
  await browser.execute(() => location.reload());
  await (await $('[data-view="home"]')).waitForDisplayed({ timeout: 30000 });
  // The page checks for updates once it has loaded. On a busy machine that check can come after a
  // test changed what the server offers, and leave the popover on an offer: wait for it here.
  await openPopover();
  await until("the start-up update check", async () => (await line()) === "You're up to date", 30000);
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
  await driver?.stop();
  // Kept-alive connections of the program's network process would hold the test process open.
  httpd?.closeAllConnections();
  await new Promise((r) => (httpd ? httpd.close(r) : r()));
  rmSync(work, { recursive: true, force: true });
});

test("a tampered package is refused before anything is installed, and no Finished is reported", async () => {
  server.version = "9.9.9";
  server.tampered = true;
  const r = await inPage(`
    const update = await ipc.invoke("plugin:updater|check", {});
    const events = [];
    const off = await ipc.listen("zorvyn://channel/e2e-tampered", (e) => events.push(e.payload.event));
    try {
      await ipc.invoke("plugin:updater|download_and_install", { onEvent: { __channel: "e2e-tampered" }, rid: update.rid });
      return { installed: true };
    } catch (e) {
      // The events emitted before the failure may reach the page just after it, all in one batch: once
      // "Progress" is here, so is anything that came before the failure.
      for (let i = 0; i < 50 && !events.includes("Progress"); i++) await new Promise((r) => setTimeout(r, 100));
      return { error: String(e), events: [...new Set(events)], version: update.version };
    } finally {
      off();
    }`);
  assert.deepEqual(r.r, {
    error: "signature verification failed: the package does not match its signature",
    events: ["Started", "Progress"],
    version: "9.9.9",
  });
  assert.equal(readFileSync(appImage, "utf8"), "the old program\n");
});

test("the popover walks up to date, available, downloading and ready; a tampered package ends in error", async () => {
  server.version = "1.9.1";
  server.tampered = true;
  await openPopover();
  await (await $("button*=Check for updates")).click();
  await until("the up-to-date line", async () => (await line()) === "You're up to date");
  assert.equal(await (await $('[data-testid="update-dot"]')).isExisting(), false);

  server.version = "9.9.9";
  await (await $("button*=Check for updates")).click();
  await until("the offer", async () => (await line()) === "Update available — v9.9.9");
  assert.ok(await (await $('[data-testid="update-dot"]')).isExisting());
  await screenshot("updates-available.png");
  await (await $("button=Download & Install")).click();
  await until("the error state", async () => (await line()) === "Couldn't check for updates");
  assert.equal(readFileSync(appImage, "utf8"), "the old program\n", "the executable is unchanged");
  await screenshot("updates-error.png");

  server.tampered = false;
  let release;
  server.hold = new Promise((r) => (release = r));
  await (await $("button*=Check for updates")).click();
  await until("the offer again", async () => (await line()) === "Update available — v9.9.9");
  await (await $("button=Download & Install")).click();
  const progress = await $('[data-testid="update-progress"]');
  await until("the download's progress", async () => /^Downloading… (9[0-9]|[1-8][0-9])%$/.test(await progress.getText().catch(() => "")));
  await screenshot("updates-downloading.png");
  release();
  server.hold = null;
  await until("the ready state", async () => (await line()) === "Update ready to install", 30000);
  assert.ok(await (await $("button=Restart & Update")).isDisplayed());
  assert.ok(readFileSync(appImage).equals(PACKAGE), "the verified package replaced the AppImage");
  assert.equal(statSync(appImage).mode & 0o777, 0o755);
  await screenshot("updates-ready.png");
  await (await $('button[aria-label="Notifications"]')).click();
});

test("the account link flow reaches linked with the 6-digit code, and a 401 unlinks", async () => {
  await (await $('button[aria-label="Open Settings"]')).click();
  await (await $('button[data-settings-page="account"]')).click();
  await (await $('[data-testid="account-unlinked"]')).waitForDisplayed();
  await (await $("button=Link Account")).click();
  const code = await $('input[aria-label="6-digit code"]');
  await code.waitForDisplayed();
  await code.setValue("111111");
  await (await $("p=Invalid or expired code")).waitForDisplayed({ timeout: 20000 });
  assert.equal(existsSync(tokenFile), false);

  await (await $("button=Link Account")).click();
  await code.clearValue();
  // Pasted the way the console shows it: pairs with a hyphen and a space.
  await code.setValue("42-42 42");
  await (await $('[data-testid="account-linked"]')).waitForDisplayed({ timeout: 20000 });
  // The page's text itself: the driver's getText leaves out text in truncating boxes.
  const card = await browser.execute(() => document.querySelector('[data-testid="account-linked"]').textContent);
  for (const part of ["Ada Lovelace", "@ada", "ada@example.com", "pro"]) assert.ok(card.includes(part), card);
  assert.equal(readFileSync(tokenFile, "utf8"), TOKEN);
  assert.equal(statSync(tokenFile).mode & 0o777, 0o600);
  assert.equal(server.requests.filter((r) => r === "POST /api/auth/verify-device-code").length, 2);
  await screenshot("settings-account-linked.png");

  server.meStatus = 401;
  await (await $("button=Refresh")).click();
  await (await $('[data-testid="account-unlinked"]')).waitForDisplayed({ timeout: 20000 });
  await until("the token file to go", () => !existsSync(tokenFile));
});
