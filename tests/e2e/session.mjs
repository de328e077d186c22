// One WebDriver session on the real program, shared by the end-to-end tests and the bridge benchmark.
import { execFileSync } from "node:child_process";
import path from "node:path";
import { remote } from "webdriverio";

export async function openSession() {
  const browser = await remote({
    hostname: "127.0.0.1",
    port: Number(process.env.WEBDRIVER_PORT),
    path: "/",
    logLevel: "error",
    capabilities: {
      "webkitgtk:browserOptions": { binary: process.env.ZORVYN_EXE, args: ["--automation"] },
    },
  });
  // A timed-out page script would be started again by the client while the first still runs.
  await browser.setTimeout({ script: 600000 });
  return browser;
}

// Runs `body` (the text of an async function taking the bridge) in the page; gives {r} or {e}.
export function inPage(browser, body) {
  return browser.executeAsync(
    `const done = arguments[arguments.length - 1];
     (async (ipc) => { ${body} })(window.__ZORVYN_IPC__).then((r) => done({ r }), (e) => done({ e: String(e) }));`,
  );
}

// The whole X screen as a person sees it, into $ZORVYN_E2E_OUT. The driver's own page snapshot is
// not used: WebKitWebDriver can stall for minutes on it, or crash, under load.
export async function screenshot(name) {
  await new Promise((r) => setTimeout(r, 300));  // let the last frame reach the screen
  execFileSync("import", ["-window", "root", path.join(process.env.ZORVYN_E2E_OUT, name)], { timeout: 30000 });
}

// Types a line into the focused terminal. One key per action: the driver merges a repeated key
// inside one sequence ("hello" arrived as "helo").
export async function typeLine(browser, text) {
  for (const k of [...text, "Enter"]) await browser.keys(k);
}

// What the terminal widget of session `id` shows, as text ("" before it exists).
export async function terminalText(browser, id) {
  return (await browser.execute((sid) => window.__zorvynTerminal(sid), id))?.text ?? "";
}

// Waits for `check` to answer something truthy (polled every 100 ms), failing after `timeout` ms.
export async function until(what, check, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The first-run setup of a fresh data folder, through its screens: sets the master password.
export async function completeFirstRun(browser, master) {
  const setup = await browser.$('[data-testid="first-run"]');
  await setup.waitForDisplayed({ timeout: 20000 });
  await (await browser.$("button=Next")).click();
  for (const label of ["Master Password", "Confirm Password"]) {
    const field = await browser.$(`input[aria-label="${label}"]`);
    await field.waitForDisplayed();
    await field.setValue(master);
  }
  await (await browser.$("button=Continue")).click();
  // Sealing the vault derives its key, which takes a while in a sanitizer build.
  const start = await browser.$("button=Start Using Zorvyn");
  await start.waitForDisplayed({ timeout: 60000 });
  await start.click();
  await setup.waitForDisplayed({ reverse: true });
  await (await browser.$('[data-view="home"]')).waitForDisplayed();
}
