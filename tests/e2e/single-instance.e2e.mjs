// One desktop window per configuration: a second start on the same home hands over to the running
// window, which comes to the front, and ends with exit code 0; a start on another configuration
// folder opens a window of its own.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { openSession, screenshot, until } from "./session.mjs";

let browser;

before(async () => {
  browser = await openSession();
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
});

function xdotool(...args) {
  try {
    return execFileSync("xdotool", args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
  } catch {
    return ""; // no match (xdotool fails then), or a window gone meanwhile
  }
}

// The program's windows (GTK keeps small helper windows of the name: only the large ones count).
function programWindows(onlyVisible) {
  const ids = xdotool("search", ...(onlyVisible ? ["--onlyvisible"] : []), "--name", "^Zorvyn$").split("\n").filter(Boolean);
  return ids.filter((id) => {
    const m = /Geometry: (\d+)x(\d+)/.exec(xdotool("getwindowgeometry", id));
    return m && Number(m[1]) > 100 && Number(m[2]) > 100;
  });
}

// A plain desktop start, as a user's launcher makes it: its exit code and what it wrote.
function start(env = {}) {
  return new Promise((resolve) => {
    const t0 = Date.now();
    const child = spawn(process.env.ZORVYN_EXE, [], { env: { ...process.env, ...env }, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d));
    const timer = setTimeout(() => child.kill("SIGKILL"), 60000);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stderr, ms: Date.now() - t0 });
    });
  });
}

test("a second start on the same home brings the first window to the front and ends with 0", async () => {
  await browser.waitUntil(async () => !(await browser.$("#splash").isExisting()), { timeout: 60000 });
  const [first] = await until("the window", () => (programWindows(true).length === 1 ? programWindows(true) : null), 30000);
  xdotool("windowminimize", first);
  await until("the window to be minimised", () => !programWindows(true).includes(first), 10000);

  const second = await start();
  assert.equal(second.code, 0, `exit ${second.code}/${second.signal}: ${second.stderr}`);
  assert.match(second.stderr, /already running on this configuration: its window was brought to the front/);
  console.log(`# the second start ended after ${second.ms} ms`);
  await until("the first window back on the screen and active", () => programWindows(true).includes(first) && xdotool("getactivewindow") === first, 20000);
  // Still the one window, still answering.
  assert.deepEqual(programWindows(false), [first]);
  assert.equal(await browser.execute(() => document.visibilityState), "visible");
  await screenshot("second-start-handed-over.png");
});

test("a start on another configuration folder opens a window of its own", async () => {
  const other = mkdtempSync(path.join(os.tmpdir(), "zorvyn-other-config-"));
  const child = spawn(process.env.ZORVYN_EXE, [], { env: { ...process.env, XDG_CONFIG_HOME: other }, stdio: "ignore" });
  try {
    await until("a second window", () => programWindows(true).length === 2, 60000);
    assert.equal(child.exitCode, null, "the start on the other configuration kept running");
  } finally {
    const ended = new Promise((r) => child.once("exit", r));
    child.kill("SIGTERM");
    await ended;
    rmSync(other, { recursive: true, force: true });
  }
});
