// One WebDriver session on the real program, shared by the end-to-end tests and the bridge benchmark.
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
