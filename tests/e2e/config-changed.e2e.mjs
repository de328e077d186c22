// The configuration file changes behind the running window (another program's save, an editor):
// the window's next save is refused, the window reloads the file, and both changes end up in it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { find, openSession, screenshot, until } from "./session.mjs";

const configDir = path.join(process.env.XDG_CONFIG_HOME, "zorvyn");
const configFile = path.join(configDir, "config.yaml");
let browser;
const $ = (sel) => find(browser, sel);

before(async () => {
  // A configuration without a vault: no first-run setup, no lock screen.
  mkdirSync(configDir, { recursive: true });
  writeFileSync(configFile, "version: 2\n");
  browser = await openSession();
  await (await $('[data-view="home"]')).waitForDisplayed({ timeout: 60000 });
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
});

test("a setting saved after another program changed the file keeps that program's connection", async () => {
  // What another window saved after this one loaded: one connection.
  writeFileSync(
    configFile,
    "version: 2\nconnections:\n- id: theirs\n  name: theirs\n  host: 127.0.0.1\n  port: 22\n  user: u\n  securityType: password\n",
  );
  await (await $('[data-tab-id="home"]')).click();
  await (await $('button[aria-label="Open Settings"]')).click();
  await (await $('[data-view="settings"]')).waitForDisplayed();
  await (await $('button[data-settings-page="mcp"]')).click();
  const mcp = await $('button[role="switch"][aria-label="Enable MCP Server"]');
  await mcp.click();

  await (await $('[data-toast="info"]*=The configuration changed on disk')).waitForDisplayed({ timeout: 30000 });
  const saved = await until("both changes in the file", () => {
    const text = readFileSync(configFile, "utf8");
    return /mcpSettings:\s*\n\s*enabled: true/.test(text) && text.includes("name: theirs") && text;
  }, 30000);
  assert.match(saved, /id: theirs/);
  await screenshot("config-changed-reloaded.png");
  // The window shows the reloaded file: the other program's connection is on the home screen.
  await (await $('[data-tab-id="home"]')).click();
  await (await $('[data-connection-id="theirs"]')).waitForDisplayed({ timeout: 20000 });
});
