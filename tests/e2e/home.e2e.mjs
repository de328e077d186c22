// The home view in the real window: a saved SSH connection with its password in the vault, edit,
// opening it twice, delete; groups; the home view in the dark and the light theme.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { inPage as runInPage, openSession } from "./session.mjs";

const PASSWORD = "e2e-Secret-4711";
const MASTER = "Correct-Horse-Battery-9431";
const configFile = path.join(process.env.XDG_CONFIG_HOME, "zorvyn", "config.yaml");
const shots = process.env.ZORVYN_E2E_OUT;
let browser;

before(async () => {
  browser = await openSession();
  // A fresh data folder: the first-run setup comes first and sets the master password.
  const setup = await browser.$('[data-testid="first-run"]');
  await setup.waitForDisplayed({ timeout: 20000 });
  await (await browser.$("button=Next")).click();
  await type('input[aria-label="Master Password"]', MASTER);
  await type('input[aria-label="Confirm Password"]', MASTER);
  await (await browser.$("button=Continue")).click();
  await (await browser.$("button=Start Using Zorvyn")).click();
  await setup.waitForDisplayed({ reverse: true });
  await (await browser.$('[data-view="home"]')).waitForDisplayed();
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
});

const inPage = (body) => runInPage(browser, body);
const $ = (sel) => browser.$(sel);
const readConfig = () => readFileSync(configFile, "utf8");

async function until(what, check, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function type(selector, text) {
  const el = await $(selector);
  await el.waitForDisplayed();
  await el.clearValue();
  await el.setValue(text);
}

async function rightClick(el) {
  await el.waitForDisplayed();
  await el.click({ button: "right" });
}

async function menuItem(label) {
  const item = await $(`[role="menuitem"]=${label}`);
  await item.waitForDisplayed();
  await item.click();
}

async function card(name) {
  return $(`[data-connection-id][aria-label="${name}"]`);
}

async function goHome() {
  await (await $('[data-tab-id="home"]')).click();
  await (await $('[data-view="home"]')).waitForDisplayed();
}

const savedConnections = () => inPage(`return (await ipc.invoke("config_load_with_first_run_flag", {})).config.connections;`);
const vaultEntries = () =>
  inPage(`const { config } = await ipc.invoke("config_load_with_first_run_flag", {});
          return (await ipc.invoke("vault_unlock", { config, password: "${MASTER}", rememberVault: false })).entries;`);

test("a new SSH connection with a password is saved with a vaultId and its password only in the vault", async () => {
  await (await $("button*=New connection")).click();
  await type("#conn-name", "e2e box");
  await type("#ssh-host", "127.0.0.1");
  await type("#ssh-port", "2222");
  await type("#ssh-user", "zt");
  await type("#ssh-password", PASSWORD);
  await (await $("button=Connect & Save")).click();

  // "Connect & Save" opens the connection's tab at once.
  await until("the connection tab", async () => (await $$tabs()).length === 2);
  await goHome();
  await (await card("e2e box")).waitForDisplayed();

  const yaml = await until("the saved connection", () => {
    const text = readConfig();
    return text.includes("e2e box") && text;
  });
  assert.match(yaml, /vaultId:/);
  assert.ok(!yaml.includes(PASSWORD), "the password must not be in config.yaml");
  const [saved] = (await savedConnections()).r;
  assert.equal(saved.host, "127.0.0.1");
  assert.equal(saved.port, 2222);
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

test("editing renames the connection and keeps its stored password", async () => {
  await rightClick(await card("e2e box"));
  await menuItem("Edit");
  const dialog = await $('[data-testid="connection-dialog"]');
  await dialog.waitForDisplayed();
  assert.equal(await (await $("#ssh-password")).getAttribute("placeholder"), "Leave empty to keep current password");
  await type("#conn-name", "e2e renamed");
  await (await $("button=Save Changes")).click();
  await (await card("e2e renamed")).waitForDisplayed();
  await dialog.waitForDisplayed({ reverse: true });
  const [saved] = (await savedConnections()).r;
  assert.equal(saved.name, "e2e renamed");
  assert.equal((await vaultEntries()).r[0].secret, PASSWORD);
});

test("opening the saved connection twice brings its tab to the front instead of opening another", async () => {
  const before = (await $$tabs()).length;
  await (await card("e2e renamed")).doubleClick();
  await until("a tab for the saved connection", async () => (await $$tabs()).length === before + 1);
  await goHome();
  await (await card("e2e renamed")).doubleClick();
  await new Promise((r) => setTimeout(r, 300));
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
  await (await card("e2e renamed")).waitForDisplayed({ reverse: true });
  await until("the record to go", async () => (await savedConnections()).r.length === 0);
  assert.deepEqual((await vaultEntries()).r, []);
  assert.ok(!readConfig().includes("e2e renamed"));
});

const groupCard = (name) => $(`[data-group-id][aria-label="${name}"]`);
const savedGroups = async () => (await inPage(`return (await ipc.invoke("config_load_with_first_run_flag", {})).config.groups;`)).r;

test("a group is created, renamed inline and deleted after a confirmation", async () => {
  await (await $("button*=New group")).click();
  await type("#group-name", "  Team  ");
  await (await $("button=Create")).click();
  await (await groupCard("Team")).waitForDisplayed();
  assert.deepEqual((await savedGroups()).map((g) => g.name), ["Team"]);

  await rightClick(await groupCard("Team"));
  await menuItem("Rename");
  const input = await $('input[aria-label="Group name"]');
  await input.waitForDisplayed();
  await input.clearValue();
  await input.setValue("Platform\uE007");
  await (await groupCard("Platform")).waitForDisplayed();
  assert.deepEqual((await savedGroups()).map((g) => g.name), ["Platform"]);

  await rightClick(await groupCard("Platform"));
  await menuItem("Delete");
  const confirm = await $('[role="dialog"][aria-label="Delete group?"]');
  await confirm.waitForDisplayed();
  await (await confirm.$("button=Delete")).click();
  await (await groupCard("Platform")).waitForDisplayed({ reverse: true });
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
    await browser.execute(() => location.reload());
    // A typed master password is not remembered: the reloaded page asks for it.
    await type('input[aria-label="Vault password"]', MASTER);
    await (await $('button[aria-label="Unlock"]')).click();
    await (await $('[role="dialog"][aria-label="Vault Locked"]')).waitForExist({ reverse: true });
    await (await $('[data-view="home"]')).waitForDisplayed({ timeout: 20000 });
    await (await groupCard("Production")).waitForDisplayed();
    await (await $("#splash")).waitForExist({ reverse: true, timeout: 5000 });
    const bg = await browser.execute(() => getComputedStyle(document.documentElement).getPropertyValue("--color-bg").trim());
    assert.equal(bg.toLowerCase(), theme === "zorvyn-dark" ? "#121213" : "#ffffff");
    await browser.saveScreenshot(path.join(shots, file));
  }
});
