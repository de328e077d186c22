// One WebDriver session on the real program, shared by the end-to-end tests and the bridge benchmark.
import { execFileSync } from "node:child_process";
import path from "node:path";
import { remote } from "webdriverio";

// `binary` defaults to the program under test; benchmarks also drive reference windows.
export async function openSession(binary = process.env.ZORVYN_EXE) {
  const browser = await remote({
    hostname: "127.0.0.1",
    port: Number(process.env.WEBDRIVER_PORT),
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

// A real click (X input through GTK into the webview) on the element `selector`, and the time in ms
// until the page has drawn the frame that shows `shownSelector`, as the page's own clock sees it:
// the driver's round trips into a busy page are not counted.
export async function clickUntilShown(browser, selector, shownSelector, timeout = 60000) {
  const rect = await browser.execute((sel, shown) => {
    window.__e2eShown = 0;
    const check = () => {
      const el = document.querySelector(shown);
      if (el && el.checkVisibility({ checkVisibilityCSS: true })) requestAnimationFrame(() => (window.__e2eShown = Date.now()));
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
    const r = document.querySelector(sel).getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  }, selector, shownSelector);
  // The largest window titled "... Zorvyn" is the one on screen (GTK keeps small helper windows).
  let wx = 0, wy = 0, area = -1;
  for (const id of execFileSync("xdotool", ["search", "--name", "Zorvyn$"], { encoding: "utf8" }).trim().split("\n")) {
    const geo = execFileSync("xdotool", ["getwindowgeometry", id], { encoding: "utf8" });
    const [, x, y, w, h] = /Position: (\d+),(\d+)[\s\S]*Geometry: (\d+)x(\d+)/.exec(geo).map(Number);
    if (w * h > area) [wx, wy, area] = [x, y, w * h];
  }
  const t0 = Date.now();
  execFileSync("xdotool", ["mousemove", String(Math.round(wx + rect.x)), String(Math.round(wy + rect.y)), "click", "1"]);
  const end = Date.now() + timeout;
  for (;;) {
    const shown = await browser.execute(() => window.__e2eShown || 0);
    if (shown) return shown - t0;
    if (Date.now() > end) throw new Error(`${shownSelector} did not show within ${timeout} ms of the click`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
