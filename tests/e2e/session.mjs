// One WebDriver session on the real program, shared by the end-to-end tests and the bridge benchmark.
import { execFileSync, spawn } from "node:child_process";
import { closeSync, openSync, readFileSync } from "node:fs";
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

// The program's processes started by this run: window test files run side by side, each with a
// private HOME, and a count of connections must not see the other runs' windows.
export function ownProgramPids() {
  let pids = [];
  try {
    pids = execFileSync("pgrep", ["-f", "--", "--automation"], { encoding: "utf8" }).trim().split("\n");
  } catch {
    return [];
  }
  return pids.filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(`HOME=${process.env.HOME}`);
    } catch {
      return false;
    }
  });
}

// The web processes of program `pid` (WebKit may replace the first one when the page loads), each
// time anew.
export function webProcesses(pid) {
  let children = [];
  try {
    children = execFileSync("pgrep", ["-P", String(pid)], { encoding: "utf8" }).trim().split("\n").map(Number);
  } catch {
    return [];
  }
  return children.filter((c) => {
    try {
      return readFileSync(`/proc/${c}/comm`, "utf8").startsWith("WebKitWebProces");
    } catch {
      return false; // ended meanwhile
    }
  });
}

// `binary` defaults to the program under test; benchmarks also drive reference windows.
export async function openSession(port = Number(process.env.WEBDRIVER_PORT), binary = process.env.ZORVYN_EXE) {
  const browser = await remote({
    hostname: "127.0.0.1",
    port,
    path: "/",
    logLevel: "error",
    capabilities: {
      "webkitgtk:browserOptions": { binary, args: ["--automation"] },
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
// With ZORVYN_E2E_THEME set (a built-in theme's id) completeFirstRun picks that theme, and the
// screenshots taken after it are named after it, so a run in another theme keeps the default run's
// files. Tests that start from a written configuration keep its theme and their names.
let pickedTheme = null;
export async function screenshot(name) {
  await new Promise((r) => setTimeout(r, 300));  // let the last frame reach the screen
  const file = pickedTheme ? name.replace(/\.png$/, `-${pickedTheme}.png`) : name;
  execFileSync("import", ["-window", "root", path.join(process.env.ZORVYN_E2E_OUT, file)], { timeout: 30000 });
}

// Types `text` into the focused element. One key per action: the driver merges a repeated key
// inside one sequence ("hello" arrived as "helo").
export async function typeText(browser, text) {
  for (const k of text) await browser.keys(k);
}

// Types a line into the focused terminal and its Enter.
export async function typeLine(browser, text) {
  await typeText(browser, text);
  await browser.keys("Enter");
}

// What the terminal widget of session `id` shows, as text ("" before it exists).
export async function terminalText(browser, id) {
  return (await browser.execute((sid) => window.__zorvynTerminal(sid), id))?.text ?? "";
}

// Where the program's window is on the X screen: the largest window titled "... Zorvyn" (GTK keeps
// small helper windows of the name). A window that goes away during the search is tried again.
function windowOrigin() {
  for (let attempt = 1; ; attempt++) {
    try {
      let best = [0, 0, -1];
      for (const id of execFileSync("xdotool", ["search", "--name", "Zorvyn$"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim().split("\n")) {
        const geo = execFileSync("xdotool", ["getwindowgeometry", id], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
        const [, x, y, w, h] = /Position: (\d+),(\d+)[\s\S]*Geometry: (\d+)x(\d+)/.exec(geo).map(Number);
        if (w * h > best[2]) best = [x, y, w * h];
      }
      return best;
    } catch (e) {
      if (attempt >= 5) throw e;
    }
  }
}

// A real click (X input through GTK into the webview) on the element `selector`, and the time in ms
// until the page has drawn the frame that shows `shownSelector`, as the page's own clock sees it:
// the driver's round trips into a busy page are not counted.
export async function clickUntilShown(browser, selector, shownSelector, timeout = 60000) {
  return (await clickTimes(browser, selector, shownSelector, timeout)).shown;
}

// The same click, with the time until the page's handlers saw the press as well: the start of
// xdotool and a page thread still busy with earlier work come before it, the view's own switch after.
export async function clickTimes(browser, selector, shownSelector, timeout = 60000) {
  const rect = await browser.execute((sel, shown) => {
    window.__e2eShown = 0;
    window.__e2ePressed = 0;
    window.addEventListener("pointerdown", () => (window.__e2ePressed = Date.now()), { capture: true, once: true });
    const check = () => {
      const el = document.querySelector(shown);
      if (el && el.checkVisibility({ checkVisibilityCSS: true })) requestAnimationFrame(() => (window.__e2eShown = Date.now()));
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
    const r = document.querySelector(sel).getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  }, selector, shownSelector);
  const [wx, wy] = windowOrigin();
  const t0 = Date.now();
  execFileSync("xdotool", ["mousemove", String(Math.round(wx + rect.x)), String(Math.round(wy + rect.y)), "click", "1"]);
  // Polling through the driver would add a script run and a frame to the busy page every few ms,
  // which is part of what is measured.
  const [shown, pressed] = await untilInPage(
    browser,
    `${shownSelector} to show after the click`,
    () => window.__e2eShown && [window.__e2eShown, window.__e2ePressed || 0],
    [],
    timeout,
    10,
  );
  return { shown: shown - t0, pressed: pressed ? pressed - t0 : null };
}

// Waits in the page, in one driver call (polling through the driver costs a busy page a script run
// and a frame each time), until `probe` (run in the page with `args`, so it sees only them) gives a
// true value, every `every` ms; gives that value.
async function untilInPage(browser, what, probe, args, timeout, every) {
  const got = await browser.executeAsync(
    `const [args, ms, every, done] = [arguments[0], arguments[1], arguments[2], arguments[arguments.length - 1]];
     const probe = ${probe.toString()};
     const end = Date.now() + ms;
     const check = () => {
       const v = probe(...args);
       if (v) return done({ v });
       if (Date.now() > end) return done({});
       setTimeout(check, every);
     };
     check();`,
    args,
    timeout,
    every,
  );
  if (!("v" in got)) throw new Error(`timed out waiting for ${what}`);
  return got.v;
}

// Waits in the page until the last lines of terminal `id` contain `marker`; gives the page's
// Date.now() at that moment.
export function waitForTerminalText(browser, id, marker, timeout = 600000) {
  return untilInPage(
    browser,
    marker,
    (sid, text) => (window.__zorvynTerminal?.(sid, 6)?.text ?? "").includes(text) && Date.now(),
    [id, marker],
    timeout,
    50,
  );
}

// Drags with the mouse from one element to another (`dy` pixels below the target's centre). Views
// draw their rows again after a move, so an element found a moment ago can be gone by the time the
// pointer reaches it: `from` and `to` find both ends afresh on each of up to three tries.
export async function dragTo(browser, from, to, dy = 0) {
  for (let attempt = 1; ; attempt++) {
    const fromEl = await from();
    const toEl = await to();
    await fromEl.waitForDisplayed({ timeout: 10000 });
    await toEl.waitForDisplayed({ timeout: 10000 });
    try {
      await browser
        .action("pointer")
        .move({ origin: fromEl })
        .down({ button: 0 })
        .move({ origin: fromEl, x: 8, y: 0, duration: 50 })
        .move({ origin: fromEl, x: 20, y: 6, duration: 50 })
        .move({ origin: toEl, y: dy, duration: 200 })
        .pause(100)
        .up({ button: 0 })
        .perform();
      await browser.releaseActions();
      return;
    } catch (e) {
      await browser.releaseActions().catch(() => {});
      if (attempt >= 3 || !/find element|stale/i.test(String(e?.message))) throw e;
      await new Promise((r) => setTimeout(r, 300));
    }
  }
}

// The loopback sshd of the test peers (tests/peers/start-sshd.sh): address, user, password and the
// host key's public file. Without them the file fails at once: these tests never pass without it.
export function sshPeer() {
  const env = process.env;
  const peer = {
    host: env.ZORVYN_TEST_SSH_HOST,
    port: env.ZORVYN_TEST_SSH_PORT,
    user: env.ZORVYN_TEST_SSH_USER,
    password: env.ZORVYN_TEST_SSH_PASSWORD,
    hostKey: env.ZORVYN_TEST_SSH_HOST_KEY_PUB,
  };
  if (Object.values(peer).some((v) => !v))
    throw new Error("the sshd test peer is not running (ZORVYN_TEST_SSH_* with a password are needed; run scripts/test as root)");
  return peer;
}

// The element `sel` finds. Views draw their rows again as data comes in: a lookup that meets an
// element the page has just replaced is tried again, up to three times.
export async function find(browser, sel) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await browser.$(sel);
    } catch (e) {
      if (attempt >= 3 || !/stale element/i.test(String(e))) throw e;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}

// Clears the field `sel` finds and types `text` into it.
export async function fill(browser, sel, text) {
  const el = await find(browser, sel);
  await el.waitForDisplayed();
  await el.clearValue();
  await el.setValue(text);
}

// Waits for `check` to answer something truthy (polled every `every` ms), failing after `timeout` ms.
// With `tolerate` a check that throws counts as "not yet" (a page that is busy or loading again);
// `onTimeout` runs before the failure is thrown (a screenshot, say).
export async function until(what, check, timeout = 10000, { every = 100, tolerate = false, onTimeout } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    let v = null;
    try {
      v = await check();
    } catch (e) {
      if (!tolerate) throw e;
    }
    if (v) return v;
    if (Date.now() > end) {
      if (onTimeout) await Promise.resolve().then(onTimeout).catch(() => {});
      throw new Error(`timed out waiting for ${what}`);
    }
    await new Promise((r) => setTimeout(r, every));
  }
}

// The first-run setup of a fresh data folder, through its screens: sets the master password.
export async function completeFirstRun(browser, master) {
  const setup = await browser.$('[data-testid="first-run"]');
  await setup.waitForDisplayed({ timeout: 20000 });
  pickedTheme = process.env.ZORVYN_E2E_THEME || null;
  if (pickedTheme) await (await browser.$(`[data-theme-id="${pickedTheme}"]`)).click();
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
