// A user's first days with the program, in the real window: the first-run setup, the lock screen on
// the next start, "remember for 1 hour", the light theme and its splash, and a local terminal.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { inPage as runInPage, openSession, screenshot, typeLine } from "./session.mjs";

const configFile = path.join(process.env.XDG_CONFIG_HOME, "zorvyn", "config.yaml");
const shot = (_browser, name) => screenshot(name);
const PASSWORD = "Correct-Horse-42";
let browser;

after(async () => {
  await browser?.deleteSession().catch(() => {});
});

async function restart() {
  await browser?.deleteSession().catch(() => {});
  browser = await openSession();
}

const waitFor = (what, fn, timeout = 20000) => browser.waitUntil(fn, { timeout, timeoutMsg: `timed out waiting for ${what}` });
const splashGone = () => waitFor("the splash to go", async () => !(await browser.$("#splash").isExisting()));
const type = (text) => typeLine(browser, text);
const tabStripColour = () =>
  browser.execute(() => getComputedStyle(document.querySelector('[data-testid="tab-strip"]')).backgroundColor);

test("first start shows the setup; the master password writes config.yaml with a vault", async () => {
  rmSync(configFile, { force: true });
  await restart();
  const setup = await browser.$('[data-testid="first-run"]');
  await setup.waitForDisplayed({ timeout: 20000 });
  await splashGone();
  assert.match(await setup.getText(), /Welcome to Zorvyn/);
  assert.equal(await tabStripColour(), "rgb(9, 9, 10)");
  await shot(browser, "01-first-run-welcome.png");

  await browser.$('[data-theme-id="zorvyn-light"]').click();
  assert.equal(await tabStripColour(), "rgb(248, 249, 250)");
  await shot(browser, "02-first-run-light-theme.png");
  await browser.$("button=Next").click();

  await browser.$('input[placeholder="Enter a password"]').setValue(PASSWORD);
  await browser.$('input[placeholder="Repeat your password"]').setValue(PASSWORD);
  assert.match(await browser.$("[data-strength]").getText(), /Password strength: Strong/);
  await shot(browser, "03-first-run-password.png");
  assert.equal(existsSync(configFile), false);
  await browser.$("button=Continue").click();
  await browser.$("h1=You're All Set!").waitForDisplayed({ timeout: 30000 });
  await shot(browser, "04-first-run-ready.png");
  const yaml = readFileSync(configFile, "utf8");
  assert.match(yaml, /^vault:/m);
  assert.match(yaml, /themeId: zorvyn-light/);
  await browser.$("button=Start Using Zorvyn").click();
  await setup.waitForExist({ reverse: true, timeout: 10000 });
  await shot(browser, "05-home-light.png");
});

test("the next start is light from the splash on and shows the lock screen", async () => {
  await restart();
  const seed = await browser.execute(() => document.documentElement.style.getPropertyValue("--splash-bg"));
  assert.equal(seed, "#F8F9FA");
  const lock = await browser.$('[aria-label="Vault Locked"]');
  await lock.waitForDisplayed({ timeout: 20000 });
  await splashGone();
  await shot(browser, "06-lock-screen.png");

  const field = await browser.$('input[placeholder="Enter vault password"]');
  await field.setValue("not-the-password");
  await browser.keys("Enter");
  const alert = await browser.$('[role="alert"]');
  await alert.waitForDisplayed({ timeout: 30000 });
  assert.equal(await alert.getText(), "Incorrect vault password. Please try again.");
  await shot(browser, "07-lock-wrong-password.png");

  await field.clearValue();
  await field.setValue(PASSWORD);
  await browser.$("label=Remember vault for 1 hour").click();
  await browser.keys("Enter");
  await lock.waitForExist({ reverse: true, timeout: 30000 });
  assert.match(readFileSync(configFile, "utf8"), /rememberVault: true/);
});

test("a remembered vault opens without the lock screen; a local terminal runs commands", async () => {
  await restart();
  await splashGone();
  assert.equal(await browser.$('[aria-label="Vault Locked"]').isExisting(), false);
  await shot(browser, "08-remembered-no-lock.png");

  await browser.$('[aria-label="New terminal"]').click();
  const view = await browser.$("[data-terminal-session]");
  await view.waitForExist({ timeout: 20000 });
  const id = await view.getAttribute("data-terminal-session");
  const term = () => browser.execute((sid) => window.__zorvynTerminal(sid), id);
  await waitFor("the shell prompt", async () => (await term())?.text.trim().length > 0);
  // The shell names the tab after its folder (here the private home).
  assert.match(await browser.getTitle(), / - Zorvyn$/);
  await view.click();
  await type("echo hello");
  await waitFor("hello", async () => (await term()).text.split("\n").some((l) => l.trim() === "hello"));

  // After the window changes size the shell sees the widget's size.
  const resized = await runInPage(browser, `await ipc.invoke("plugin:window|unmaximize", {}); return null;`);
  assert.ok(!resized.e, resized.e);
  await new Promise((r) => setTimeout(r, 1000));
  await type("stty size");
  await waitFor("stty size", async () => {
    const t = await term();
    return t.text.split("\n").some((l) => l.trim() === `${t.rows} ${t.cols}`);
  });
  await shot(browser, "09-terminal.png");
});
