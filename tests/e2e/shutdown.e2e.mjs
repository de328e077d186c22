// The program's end, in the real window: closing the window with a shell, a folder watch and the MCP
// server running ends the program on its own, soon, with code 0 and no sanitizer report, and takes
// the shell with it.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { inPage, openSession, ownProgramPids, startDriver, until } from "./session.mjs";

const configDir = path.join(process.env.XDG_CONFIG_HOME, "zorvyn");
let driver;
let browser;

after(async () => {
  await browser?.deleteSession().catch(() => {});
  await driver?.stop();
  // Files run one after another in one home: the next one may expect a first run.
  rmSync(path.join(configDir, "config.yaml"), { force: true });
});

const children = (pid) => {
  const out = [];
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      out.push(...readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim().split(/\s+/).filter(Boolean));
    } catch {}
  }
  return out;
};
const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return null;
  }
};
const alive = (pid) => comm(pid) !== null;

test("closing the window ends the terminals and services, then the program, cleanly", async () => {
  // A configuration without a vault: no first-run setup, no lock screen.
  mkdirSync(configDir, { recursive: true });
  writeFileSync(path.join(configDir, "config.yaml"), "version: 2\n");
  // A driver of our own: the program's output (a sanitizer's report included) goes to its log.
  driver = await startDriver({ SHELL: "/bin/bash" });
  browser = await openSession(driver.port);
  const [pid] = await until("the program", () => ownProgramPids().at(0) && ownProgramPids(), 20000);

  const watched = path.join(process.env.HOME, "watched");
  mkdirSync(watched, { recursive: true });
  const started = await inPage(
    browser,
    `await ipc.invoke("terminal_create", { sessionId: "end-1", cols: 80, rows: 24 });
     await ipc.invoke("start_watch_dir", { path: ${JSON.stringify(watched)}, watchId: "w1" });
     return await ipc.invoke("mcp_server_start", {});`,
  );
  assert.ok(!started.e, started.e);
  const shell = await until("the shell", () => children(pid).find((c) => comm(c) === "bash"), 20000);
  const socket = path.join(process.env.XDG_RUNTIME_DIR, "zorvyn", "zorvyn_mcp.sock");
  assert.ok(existsSync(socket), "the MCP server listens");

  const closeAt = Date.now();
  await inPage(browser, `ipc.invoke("plugin:window|destroy", {}); return null;`).catch(() => {});
  await until("the program's end", () => !alive(pid), 15000);
  const took = Date.now() - closeAt;
  assert.ok(!alive(shell), "the shell outlived the program");
  // The MCP server was stopped, not cut off: its socket file went with it.
  assert.ok(!existsSync(socket), "the MCP socket was left behind");

  const log = readFileSync(driver.log, "utf8");
  assert.doesNotMatch(log, /AddressSanitizer|runtime error:|LeakSanitizer/, log.slice(-4000));
  assert.ok(took < 10000, `the program took ${took} ms to end`);
});
