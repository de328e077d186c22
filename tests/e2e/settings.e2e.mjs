// The settings view in the real window: every page in the dark theme, the MCP switch with the real
// SDK client on the socket it opens, the AI-tool installers, the raw configuration editor, dragging
// a group into another, and the keychain in the light theme.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, realpathSync } from "node:fs";
import path from "node:path";
import { Client, UnixSocketTransport } from "../mcp/sdk_client.mjs";
import { fill, find, inPage as runInPage, openSession, screenshot, sshPeer, terminalText, until as pollUntil } from "./session.mjs";

const SSH = sshPeer();
const PASSWORD = SSH.password;
const MASTER = "correct-horse-battery-9431";
const HOME = process.env.HOME;
const configFile = path.join(process.env.XDG_CONFIG_HOME, "zorvyn", "config.yaml");
const socketPath = path.join(process.env.XDG_RUNTIME_DIR, "zorvyn", "zorvyn_mcp.sock");
let browser;
let sshSession;

const inPage = (body) => runInPage(browser, body);

const $ = (sel) => find(browser, sel);

const until = (what, check, timeout = 15000) => pollUntil(what, check, timeout);

const type = (sel, text) => fill(browser, sel, text);

const savedConfig = async () => (await inPage(`return (await ipc.invoke("config_load_with_first_run_flag", {})).config;`)).r;

async function openSettingsPage(id) {
  if (!(await (await $('[data-view="settings"]')).isDisplayed().catch(() => false))) {
    await (await $('[data-tab-id="home"]')).click();
    await (await $('button[aria-label="Open Settings"]')).click();
    await (await $('[data-view="settings"]')).waitForDisplayed();
  }
  await (await $(`button[data-settings-page="${id}"]`)).click();
  await (await $(`[data-settings-content="${id}"]`)).waitForDisplayed();
}

before(async () => {
  browser = await openSession();
  const setup = await $('[data-testid="first-run"]');
  await setup.waitForDisplayed({ timeout: 20000 });
  await (await $("button=Next")).click();
  await type('input[aria-label="Master Password"]', MASTER);
  await type('input[aria-label="Confirm Password"]', MASTER);
  await (await $("button=Continue")).click();
  const start = await $("button=Start Using Zorvyn");
  await start.waitForDisplayed({ timeout: 60000 });
  await start.click();
  await setup.waitForDisplayed({ reverse: true });
  await (await $('[data-view="home"]')).waitForDisplayed();

  // One SSH tab for the MCP client to find: a saved connection with its password in the vault.
  await (await $("button*=New connection")).click();
  await type("#conn-name", "mcp box");
  await type("#ssh-host", SSH.host);
  await type("#ssh-port", SSH.port);
  await type("#ssh-user", SSH.user);
  await type("#ssh-password", PASSWORD);
  await (await $("button=Connect & Save")).click();
  const prompt = await $('[data-testid="fingerprint"]');
  await prompt.waitForDisplayed({ timeout: 60000 });
  await (await $("button=Trust & Connect")).click();
  const view = await $("[data-terminal-session]");
  await view.waitForExist({ timeout: 30000 });
  sshSession = await view.getAttribute("data-terminal-session");
  await until("the remote prompt", async () => (await terminalText(browser, sshSession)).trim().length > 0, 60000);
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
});

test("the MCP switch opens the socket, and the SDK client over it lists the open SSH tab", async () => {
  await openSettingsPage("mcp");
  const status = await $('[data-testid="mcp-status"]');
  await until("the real status", async () => (await status.getText()) === "Stopped");
  assert.equal(existsSync(socketPath), false);
  await (await $('button[role="switch"][aria-label="Enable MCP Server"]')).click();
  await until("the running status", async () => (await status.getText()) === "Running (socket active)");
  assert.ok(existsSync(socketPath), socketPath);
  assert.match(readFileSync(configFile, "utf8"), /mcpSettings:\s*\n\s*enabled: true/);

  const client = new Client({ name: "zorvyn-e2e", version: "0" });
  await client.connect(new UnixSocketTransport(socketPath));
  try {
    assert.deepEqual(client.getServerVersion(), { name: "zorvyn-mcp", version: "1.9.1" });
    const listing = await client.callTool({ name: "list_open_connections", arguments: {} });
    assert.equal(listing.isError, false, listing.content[0].text);
    const entries = JSON.parse(listing.content[0].text);
    const mine = entries.find((e) => e.sessionId === sshSession);
    assert.ok(mine, JSON.stringify(entries));
    assert.deepEqual({ host: mine.host, user: mine.user, port: mine.port }, { host: SSH.host, user: SSH.user, port: Number(SSH.port) });
  } finally {
    await client.close();
  }
  await screenshot("settings-mcp.png");

  await (await $('button[role="switch"][aria-label="Enable MCP Server"]')).click();
  await until("the stopped status", async () => (await status.getText()) === "Stopped");
  await until("the socket to go", () => !existsSync(socketPath));
});

test('"Add to Codex" and "Add to Claude" write their files in the home folder', async () => {
  await openSettingsPage("mcp");
  const manual = await $('[data-testid="mcp-manual-config"]');
  const exe = await until("the executable path", async () => JSON.parse(await manual.getText()).mcpServers.zorvyn.command);
  assert.equal(exe, realpathSync(process.env.ZORVYN_EXE));
  for (const [label, file, toast] of [
    ["Add to Codex", ".codex/config.toml", "Successfully added Zorvyn to Codex config!"],
    ["Add to Claude", ".claude.json", "Successfully added Zorvyn to Claude Desktop config!"],
  ]) {
    await (await $(`button=${label}`)).click();
    await (await $(`[data-toast="success"]*=${toast}`)).waitForDisplayed({ timeout: 15000 });
    const written = readFileSync(path.join(HOME, file), "utf8");
    assert.ok(written.includes(exe), `${file} names the program:\n${written}`);
    assert.ok(written.includes("--mcp"), written);
  }
  const claude = JSON.parse(readFileSync(path.join(HOME, ".claude.json"), "utf8"));
  assert.deepEqual(claude.mcpServers.zorvyn, { args: ["--mcp"], command: exe });
});

test("the raw editor refuses YAML the back end cannot load, with its text, and saves a valid edit", async () => {
  await openSettingsPage("configFile");
  const editor = await $('[data-testid="raw-editor"] .cm-content');
  await editor.waitForDisplayed({ timeout: 20000 });
  await until("the file in the editor", async () => (await editor.getText()).includes("version: 2"));
  const before = readFileSync(configFile, "utf8");

  await editor.click();
  await browser.keys(["Control", "End"]);
  await browser.keys("Control"); // releases the modifier
  // A sequence entry after the top-level keys: libyaml refuses it. Unshifted keys, no brackets
  // (the editor would close them).
  for (const k of ["Enter", ..."- x"]) await browser.keys(k);
  await (await $("span=Unsaved changes")).waitForDisplayed();
  await (await $('button[title="Save (Ctrl+S)"]')).click();
  const status = await $('[data-testid="raw-status"]');
  await status.waitForDisplayed({ timeout: 15000 });
  assert.match(await status.getText(), /^YAML parse error: /);
  assert.equal(readFileSync(configFile, "utf8"), before, "a refused text leaves the file as it was");
  assert.ok(await (await $("span=Unsaved changes")).isDisplayed());
  await screenshot("settings-config-file-error.png");

  for (let i = 0; i < "- x".length; i++) await browser.keys("Backspace");
  for (const k of "# edited in the window") await browser.keys(k);
  await browser.keys(["Control", "s"]);
  await browser.keys("Control");
  await until("the saved status", async () => (await status.getText().catch(() => "")) === "Config saved successfully.", 20000);
  // Stored byte for byte: the old text, the new line, nothing else.
  assert.equal(readFileSync(configFile, "utf8"), `${before}\n# edited in the window`);
});

test("a group dragged into another is saved there", async () => {
  await openSettingsPage("groups");
  for (const name of ["alpha", "beta"]) {
    await type('input[aria-label="New group name"]', name);
    await (await $("button=Add Group")).click();
    await (await $(`td=${name}`)).waitForDisplayed();
  }
  const groups = () => savedConfig().then((c) => c.groups);
  await until("both groups saved", async () => (await groups()).length === 2);
  const [alpha, beta] = await groups();
  const source = await $(`[data-group-row="${beta.id}"] td`);
  const target = await $(`[data-group-row="${alpha.id}"] td`);
  // Held 300 ms (a drag starts after 200 ms without moving), then onto the middle of the target row.
  await browser
    .action("pointer", { parameters: { pointerType: "mouse" } })
    .move({ origin: source })
    .down()
    .pause(300)
    .move({ origin: source, y: -8, duration: 150 })
    .move({ origin: target, duration: 300 })
    .pause(150)
    .up()
    .perform();
  await browser.releaseActions();
  await until("beta saved under alpha", async () => (await groups()).find((g) => g.id === beta.id)?.parent === alpha.id);
  assert.deepEqual((await groups()).map((g) => [g.name, g.parent ?? null]), [
    ["alpha", null],
    ["beta", alpha.id],
  ]);
  await until("the table shows it nested", async () => (await (await $(`[data-group-row="${beta.id}"] td`)).getText()).includes("└"));
  await screenshot("settings-groups.png");
});

test("every settings page in the dark theme", async () => {
  for (const id of [
    "account", "general", "appearance", "shortcuts", "terminal", "connection", "fileTransfer",
    "database", "mcp", "vault", "audit", "groups", "configFile", "connections",
  ]) {
    await openSettingsPage(id);
    if (id === "configFile") await (await $('[data-testid="raw-editor"] .cm-content')).waitForDisplayed({ timeout: 20000 });
    if (id === "groups") await (await $('[data-testid="group-ordering"]')).waitForDisplayed({ timeout: 20000 });
    await screenshot(`settings-${id}.png`);
  }
});

test("the keychain in the light theme, with a generated key beside the connection's password", async () => {
  await openSettingsPage("appearance");
  await (await $('button[data-theme-id="zorvyn-light"]')).click();
  await until("the light theme", async () =>
    (await browser.execute(() => getComputedStyle(document.documentElement).getPropertyValue("--color-bg").trim().toLowerCase())) === "#ffffff",
  );
  await (await $('[data-tab-id="home"]')).click();
  await (await $("button*=Keychain")).click();
  await (await $('[data-view="keychain"]')).waitForDisplayed();
  await (await $('[data-vault-entry][aria-label="mcp box"]')).waitForDisplayed();
  await (await $("button=Generate key")).click();
  await type('input[placeholder="My new key"]', "laptop");
  await (await $('[role="dialog"] select')).selectByAttribute("value", "ed25519");
  await (await $("button=Generate")).click();
  await (await $('[data-vault-entry][aria-label="laptop"]')).waitForDisplayed({ timeout: 60000 });
  assert.match(await (await $('[data-testid="keychain-banner"]')).getText(), /Vault unlocked · 2 encrypted entries/);
  await screenshot("keychain-light.png");

  // The bell's tooltip goes while its popover is open, so it cannot cover it.
  const bell = await $('button[aria-label="Notifications"]');
  assert.equal(await bell.getAttribute("title"), "Notifications");
  await bell.click();
  await (await $('[data-testid="notifications"]')).waitForDisplayed();
  assert.ok(!(await bell.getAttribute("title")), "an empty or missing title shows no tooltip");
  await screenshot("notifications-light.png");
  await bell.click();
  await (await $('[data-testid="notifications"]')).waitForDisplayed({ reverse: true });
  assert.equal(await bell.getAttribute("title"), "Notifications");

  // The raw configuration editor draws with the light theme's colours, not its dark ones.
  await openSettingsPage("configFile");
  const editor = await $('[data-testid="raw-editor"] .cm-content');
  await editor.waitForDisplayed({ timeout: 20000 });
  await until("the file in the editor", async () => (await editor.getText()).includes("version: 2"));
  const colours = await browser.execute(() => {
    const key = [...document.querySelectorAll('[data-testid="raw-editor"] .cm-line span')].find((s) => s.textContent === "version");
    const root = getComputedStyle(document.documentElement);
    return { key: key && getComputedStyle(key).color, background: getComputedStyle(document.querySelector('[data-testid="raw-editor"] .cm-editor')).backgroundColor, property: root.getPropertyValue("--color-syntax-property").trim() };
  });
  assert.notEqual(colours.key, "rgb(120, 174, 245)", "keys are not drawn in the dark theme's blue");
  const hex = colours.property.toLowerCase().replace(/^#/, "");
  assert.equal(colours.key, `rgb(${parseInt(hex.slice(0, 2), 16)}, ${parseInt(hex.slice(2, 4), 16)}, ${parseInt(hex.slice(4, 6), 16)})`);
  await screenshot("settings-configFile-light.png");
});
