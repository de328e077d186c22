// The home view in the real window: a saved SSH connection with its password in the vault, edit,
// opening it twice, delete; groups; the home view in the dark and the light theme.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { completeFirstRun, fill, find, inPage as runInPage, openSession, ownProgramPids, screenshot, sshPeer, terminalText, typeLine, until } from "./session.mjs";

// The loopback sshd of the test peers: the saved connection is opened for real.
const SSH = sshPeer();
const PASSWORD = SSH.password;
// No shifted keys: the driver types them wrongly after its right-clicks (see the group test).
const MASTER = "correct-horse-battery-9431";
const configFile = path.join(process.env.XDG_CONFIG_HOME, "zorvyn", "config.yaml");
let browser;

before(async () => {
  browser = await openSession();
  // A fresh data folder: the first-run setup comes first and sets the master password.
  await completeFirstRun(browser, MASTER);
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
});

const inPage = (body) => runInPage(browser, body);
// A lookup that lands while React replaces the node answers "stale element": look again.
const $ = (sel) => find(browser, sel);
const readConfig = () => (existsSync(configFile) ? readFileSync(configFile, "utf8") : "");

const type = (sel, text) => fill(browser, sel, text);

async function rightClick(el) {
  await el.waitForDisplayed();
  await el.click({ button: "right" });
  // Leaves no button pressed for the next click.
  await browser.releaseActions();
}

async function menuItem(label) {
  const item = await $(`[role="menuitem"]=${label}`);
  await item.waitForDisplayed();
  await item.click();
}

// A double-click as the page sees it (the driver's pointer double-click upsets this webview's session).
async function doubleClick(el) {
  await el.waitForDisplayed();
  await browser.execute((e) => e.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true, detail: 2 })), el);
}

async function card(name) {
  return $(`[data-connection-id][aria-label="${name}"]`);
}

async function goHome() {
  // The tab reacts to the pointer going down; after the driver's right-clicks its own clicks reach
  // this webview with the wrong button, so the press is given as the page sees it.
  const tab = await $('[data-tab-id="home"]');
  await browser.execute((e) => e.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0, isPrimary: true })), tab);
  await (await $('[data-view="home"]')).waitForDisplayed();
}

const savedConnections = () => inPage(`return (await ipc.invoke("config_load_with_first_run_flag", {})).config.connections;`);
const vaultEntries = () =>
  inPage(`const { config } = await ipc.invoke("config_load_with_first_run_flag", {});
          return (await ipc.invoke("vault_unlock", { config, password: "${MASTER}", rememberVault: false })).entries;`);

test("a new SSH connection with a password is saved with a vaultId and its password only in the vault", async () => {
  await (await $("button*=New connection")).click();
  await type("#conn-name", "e2e box");
  await type("#ssh-host", SSH.host);
  await type("#ssh-port", SSH.port);
  await type("#ssh-user", SSH.user);
  await type("#ssh-password", PASSWORD);
  await (await $("button=Connect & Save")).click();

  // "Connect & Save" opens the connection's tab at once.
  await until("the connection tab", async () => (await $$tabs()).length === 2);
  await goHome();
  await (await card("e2e box")).waitForDisplayed({ timeout: 30000 });

  const yaml = await until("the saved connection", () => {
    const text = readConfig();
    return text.includes("e2e box") && text;
  }, 30000);
  assert.match(yaml, /vaultId:/);
  assert.ok(!yaml.includes(PASSWORD), "the password must not be in config.yaml");
  const [saved] = (await savedConnections()).r;
  assert.equal(saved.host, SSH.host);
  assert.equal(saved.port, Number(SSH.port));
  assert.equal(saved.password, undefined);
  const entries = (await vaultEntries()).r;
  assert.deepEqual(
    entries.map((e) => ({ id: e.id, secret: e.secret })),
    [{ id: saved.vaultId, secret: PASSWORD }],
  );
});

async function $$tabs() {
  return browser.$$("[data-tab-id]");
}

test("the connection's tab asks to trust the unknown host key, then its remote shell runs commands", async () => {
  const tab = await $('[data-tab-id]:not([data-tab-id="home"])');
  await browser.execute((e) => e.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0, isPrimary: true })), tab);
  const shown = await $('[data-testid="fingerprint"]');
  await shown.waitForDisplayed({ timeout: 60000 });
  // The prompt shows the key sshd really has: OpenSSH prints the same SHA-256 without padding.
  const expected = execFileSync("ssh-keygen", ["-l", "-E", "sha256", "-f", SSH.hostKey], { encoding: "utf8" }).split(" ")[1];
  assert.equal(`SHA256:${(await shown.getText()).trim().replace(/=+$/, "")}`, expected);
  await screenshot("ssh-unknown-host.png");
  await (await $("button=Trust & Connect")).click();
  await shown.waitForExist({ reverse: true, timeout: 30000 });

  const view = await $("[data-terminal-session]");
  await view.waitForExist({ timeout: 30000 });
  const id = await view.getAttribute("data-terminal-session");
  const text = () => terminalText(browser, id);
  await until("the remote prompt", async () => (await text()).trim().length > 0, 60000);
  await view.click();
  await typeLine(browser, "whoami");
  await until("whoami's answer", async () => (await text()).split("\n").some((l) => l.trim() === SSH.user), 30000);
  // The widget paints on its next frames, which software GL under load can take a while to draw.
  await new Promise((r) => setTimeout(r, 2000));
  await screenshot("ssh-terminal.png");
  // Trusting stored the key, so the next connection does not ask again.
  const saved = await inPage(`return (await ipc.invoke("config_load_with_first_run_flag", {})).config.knownHosts;`);
  assert.ok(
    saved.r?.some((k) => k.host === SSH.host && k.port === Number(SSH.port) && `SHA256:${k.fingerprint.replace(/=+$/, "")}` === expected),
    JSON.stringify(saved),
  );
  await goHome();
});

test("editing renames the connection and keeps its stored password", async () => {
  await rightClick(await card("e2e box"));
  await menuItem("Edit");
  const dialog = await $('[data-testid="connection-dialog"]');
  await dialog.waitForDisplayed();
  assert.equal(await (await $("#ssh-password")).getAttribute("placeholder"), "Leave empty to keep current password");
  await type("#conn-name", "e2e renamed");
  await (await $("button=Save Changes")).click();
  await (await card("e2e renamed")).waitForDisplayed({ timeout: 30000 });
  await dialog.waitForDisplayed({ reverse: true });
  const [saved] = (await savedConnections()).r;
  assert.equal(saved.name, "e2e renamed");
  assert.equal((await vaultEntries()).r[0].secret, PASSWORD);
});

test("opening the saved connection twice brings its tab to the front instead of opening another", async () => {
  const before = (await $$tabs()).length;
  await doubleClick(await card("e2e renamed"));
  await until("a tab for the saved connection", async () => (await $$tabs()).length === before + 1);
  const first = await (await $('[data-tab-id][aria-selected="true"]')).getAttribute("data-tab-id");
  await goHome();
  await doubleClick(await card("e2e renamed"));
  // The same handler that would open a second tab brings the first one to the front: once that tab is
  // selected, any second tab would be there too.
  await until("the first tab in front again", async () => (await (await $(`[data-tab-id="${first}"]`)).getAttribute("aria-selected")) === "true");
  assert.equal((await $$tabs()).length, before + 1);
  await goHome();
});

test("deleting the connection removes the record and its vault entry", async () => {
  await rightClick(await card("e2e renamed"));
  await menuItem("Delete");
  const confirm = await $('[role="dialog"][aria-label="Delete connection?"]');
  await confirm.waitForDisplayed();
  assert.match(await confirm.getText(), /its stored credentials from your vault/);
  await (await confirm.$("button=Delete")).click();
  // Re-sealing the vault derives its key first, which takes seconds in a sanitizer build.
  await (await card("e2e renamed")).waitForDisplayed({ reverse: true, timeout: 30000 });
  await until("the record to go", async () => (await savedConnections()).r.length === 0);
  assert.deepEqual((await vaultEntries()).r, []);
  assert.ok(!readConfig().includes("e2e renamed"));
});

// The page reads the configuration again; a typed master password is not remembered, so it asks.
async function reloadAndUnlock() {
  await browser.execute(() => location.reload());
  await (await $('input[aria-label="Vault password"]')).waitForDisplayed({ timeout: 30000 });
  await type('input[aria-label="Vault password"]', MASTER);
  await (await $('button[aria-label="Unlock"]')).click();
  await (await $('[role="dialog"][aria-label="Vault Locked"]')).waitForExist({ reverse: true, timeout: 60000 });
  await (await $('[data-view="home"]')).waitForDisplayed({ timeout: 20000 });
}

const groupCard = (name) => $(`[data-group-id][aria-label="${name}"]`);
const savedGroups = async () => (await inPage(`return (await ipc.invoke("config_load_with_first_run_flag", {})).config.groups;`)).r;

test("a group is created, renamed inline and deleted after a confirmation", async () => {
  await (await $("button*=New group")).click();
  // Lower case only: after the driver's right-clicks it no longer types shifted keys into this webview.
  await type("#group-name", "  team  ");
  await (await $("button=Create")).click();
  await (await groupCard("team")).waitForDisplayed();
  assert.deepEqual((await savedGroups()).map((g) => g.name), ["team"]);

  await rightClick(await groupCard("team"));
  await menuItem("Rename");
  const input = await $('input[aria-label="Group name"]');
  await input.waitForDisplayed();
  // Clearing through the driver would leave the field (and so end the edit): erase by keys.
  await input.addValue("\uE003".repeat(8) + "platform\uE007");
  await (await groupCard("platform")).waitForDisplayed();
  assert.deepEqual((await savedGroups()).map((g) => g.name), ["platform"]);

  await rightClick(await groupCard("platform"));
  await menuItem("Delete");
  const confirm = await $('[role="dialog"][aria-label="Delete group?"]');
  await confirm.waitForDisplayed();
  await (await confirm.$("button=Delete")).click();
  await (await groupCard("platform")).waitForDisplayed({ reverse: true });
  assert.deepEqual(await savedGroups(), []);
});

test("the home view in the dark and the light theme", async () => {
  // A small estate to look at: groups, SSH hosts with detected systems, S3 and FTP.
  const seeded = await inPage(`
    const { config } = await ipc.invoke("config_load_with_first_run_flag", {});
    const c = (id, extra) => ({ id, name: id, host: id + ".lan", port: 22, user: "deploy", securityType: "password", ...extra });
    const next = {
      ...config,
      groups: [{ id: "g1", name: "Production" }, { id: "g2", name: "Web", parent: "g1" }, { id: "g3", name: "Staging" }],
      connections: [
        c("web-1", { groupId: "g2", detectedOsCode: "UBT" }),
        c("db-main", { groupId: "g1", detectedOsCode: "DEB" }),
        c("build", { detectedOsCode: "FED", securityType: "key", keyPath: "~/.ssh/id_ed25519" }),
        c("bastion"),
        c("logs", { connectionType: "s3", s3Bucket: "app-logs", s3Subtype: "aws" }),
        c("files", { connectionType: "ftp", ftpHost: "ftp.lan", ftpUser: "upload", ftpPort: 21 }),
      ],
    };
    await ipc.invoke("config_save", { config: next });
    return next.connections.length;`);
  assert.equal(seeded.r, 6, seeded.e);
  for (const [theme, file] of [
    ["zorvyn-dark", "home-dark.png"],
    ["zorvyn-light", "home-light.png"],
  ]) {
    await inPage(`
      const { config } = await ipc.invoke("config_load_with_first_run_flag", {});
      await ipc.invoke("config_save", { config: { ...config, appearanceSettings: { ...(config.appearanceSettings || {}), themeId: "${theme}" } } });`);
    await reloadAndUnlock();
    await (await groupCard("Production")).waitForDisplayed();
    await (await $("#splash")).waitForExist({ reverse: true, timeout: 5000 });
    const bg = await browser.execute(() => getComputedStyle(document.documentElement).getPropertyValue("--color-bg").trim());
    assert.equal(bg.toLowerCase(), theme === "zorvyn-dark" ? "#121213" : "#ffffff");
    await screenshot(file);
  }
});

const ss = (filter) => execFileSync("ss", ["-tnpH", "state", "established", filter], { encoding: "utf8" });

// The local ports of the window's connections to sshd.
function windowConnections() {
  const program = ownProgramPids();
  return ss(`( dport = :${SSH.port} )`)
    .split("\n")
    .filter((l) => program.some((pid) => l.includes(`pid=${pid},`)))
    .map((l) => l.trim().split(/\s+/)[2].split(":").pop());
}

// Kills the sshd processes serving one connection, as a server crash would; the other sessions on the
// same sshd (other tests run in parallel) are left alone.
function killServerSide(clientPort) {
  const servers = [...ss(`( sport = :${SSH.port} and dport = :${clientPort} )`).matchAll(/pid=(\d+)/g)].map((m) => Number(m[1]));
  assert.ok(servers.length > 0, "the sshd side of the connection");
  for (const pid of new Set(servers)) {
    // Killing the session's monitor ends its child too: one already gone is what was wanted.
    try {
      process.kill(pid, "SIGKILL");
    } catch (e) {
      if (e.code !== "ESRCH") throw e;
    }
  }
}

test("a connection saved without a password asks for it in its tab, and reconnects by itself when lost", async () => {
  const { config } = (await inPage(`return ipc.invoke("config_load_with_first_run_flag", {});`)).r;
  await inPage(`await ipc.invoke("config_save", { config: ${JSON.stringify({ ...config, connectionSettings: { ...(config.connectionSettings || {}), autoReconnect: true } })} });`);
  await reloadAndUnlock();
  await goHome();
  const earlier = new Set(windowConnections());
  await (await $("button*=New connection")).click();
  await type("#conn-name", "ask me");
  await type("#ssh-host", SSH.host);
  await type("#ssh-port", SSH.port);
  await type("#ssh-user", SSH.user);
  await (await $("button=Connect & Save")).click();
  // The host key was trusted by the earlier test, so the password is the only question. The tab's
  // terminal starts first, which takes more than the default wait on a loaded machine.
  await (await $('input[placeholder="SSH password"]')).waitForDisplayed({ timeout: 30000 });
  await type('input[placeholder="SSH password"]', PASSWORD);
  await screenshot("ssh-password-prompt.png");
  await (await $("button=Connect")).click();
  const view = await until("the connected terminal", async () => {
    for (const v of await browser.$$("[data-terminal-session]")) if (await v.isDisplayed()) return v;
    return null;
  }, 30000);
  const id = await view.getAttribute("data-terminal-session");
  const text = () => terminalText(browser, id);
  await until("the remote prompt", async () => /\$ $/m.test(await text()), 60000);
  await view.click();
  // Unshifted keys only (see the group test).
  await typeLine(browser, "expr 50 - 8");
  await until("the shell's answer", async () => (await text()).split("\n").some((l) => l.trim() === "42"), 30000);

  const mine = windowConnections().filter((p) => !earlier.has(p));
  assert.equal(mine.length, 1, `one new connection to sshd: ${mine}`);
  killServerSide(mine[0]);
  await until("the automatic reconnect", async () => /Connection lost\.[\s\S]*Auto-reconnecting in 2s \(attempt 1\)/.test(await text()), 30000);
  // The new session starts on a cleared screen, with the password typed for this tab: no second prompt.
  await until("the new session's prompt", async () => {
    const t = await text();
    return !t.includes("Connection lost") && /\$ $/m.test(t);
  }, 60000);
  await screenshot("ssh-reconnected.png");
  await typeLine(browser, "expr 50 - 7");
  await until("the new shell's answer", async () => (await text()).split("\n").some((l) => l.trim() === "43"), 30000);
  // Not remembered: the password stays out of the saved record and the vault.
  const saved = (await savedConnections()).r.find((c) => c.name === "ask me");
  assert.equal(saved.vaultId, undefined);
  assert.ok(!readConfig().includes(PASSWORD));
});
