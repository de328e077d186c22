// One WebDriver session on the real program, shared by the end-to-end tests and the bridge benchmark.
import { execFileSync, spawn } from "node:child_process";
import { closeSync, openSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { remote } from "webdriverio";

// A driver of the test's own, for a program that needs start-up settings (its environment) the
// shared driver of run.sh does not carry. Answers { port, stop, log }.
export async function startDriver(env) {
  const port = await new Promise((resolve) => {
    const s = net.createServer().listen(0, "127.0.0.1", () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
  // Its output (and the program's) goes to a file: a program left behind holding the test's own
  // stderr would keep the test runner waiting for that stream to close.
  const log = path.join(process.env.ZORVYN_E2E_OUT, `driver-${port}.log`);
  const out = openSync(log, "a");
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env: { ...process.env, ...env },
    stdio: ["ignore", out, out],
  });
  closeSync(out);
  for (let i = 0; ; i++) {
    const up = await new Promise((resolve) => {
      const c = net.connect(port, "127.0.0.1", () => (c.destroy(), resolve(true)));
      c.on("error", () => resolve(false));
    });
    if (up) break;
    if (i > 100) throw new Error("WebKitWebDriver did not start");
    await new Promise((r) => setTimeout(r, 100));
  }
  // Stopping waits for the driver to end (it ends the program it started), so nothing of it keeps
  // the test process alive.
  const stop = async () => {
    if (driver.exitCode !== null || driver.signalCode !== null) return;
    const ended = new Promise((r) => driver.once("exit", r));
    driver.kill("SIGTERM");
    const timer = setTimeout(() => driver.kill("SIGKILL"), 5000);
    await ended;
    clearTimeout(timer);
  };
  return { port, stop, log };
}

export async function openSession(port = Number(process.env.WEBDRIVER_PORT)) {
  const browser = await remote({
    hostname: "127.0.0.1",
    port,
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
