// Page bridge costs in the real window: invoke round trips of a trivial command (median, p99) and
// the rate at which large answers reach the page. Run by scripts/bench under Xvfb.
import { after, before, test } from "node:test";
import { inPage as runInPage, openSession } from "../tests/e2e/session.mjs";

let browser;

before(async () => {
  browser = await openSession();
});
after(async () => browser?.deleteSession().catch(() => {}));

const inPage = (body) => runInPage(browser, body);

test("invoke round trips", { timeout: 600000 }, async () => {
  const got = await inPage(`
    // The page's clock is coarse (about 1 ms), so each sample is a run of 50 sequential calls.
    const t = [];
    for (let i = 0; i < 200; i++) {
      const s = performance.now();
      for (let k = 0; k < 50; k++) await ipc.invoke("updater_supported");
      t.push((performance.now() - s) / 50);
    }
    t.sort((a, b) => a - b);
    return { median: t[100], p99: t[198] };`);
  if (got.e) throw new Error(got.e);
  console.log(`bridge: 10,000 invoke round trips (per call, over runs of 50): median ${(got.r.median * 1000).toFixed(0)} us, p99 ${(got.r.p99 * 1000).toFixed(0)} us`);
});

test("large answers into the page", { timeout: 600000 }, async () => {
  const got = await inPage(`
    const colors = {};
    for (let i = 0; i < 1024; i++) colors["c" + i] = "x".repeat(240);
    await ipc.invoke("theme_save_custom", { theme: { id: "bench", colors } });
    const s = performance.now();
    let bytes = 0;
    for (let i = 0; i < 20; i++) bytes += JSON.stringify(await ipc.invoke("theme_list_custom")).length;
    const ms = performance.now() - s;
    await ipc.invoke("theme_delete_custom", { id: "bench" });
    return { mbps: bytes / 1e6 / (ms / 1000) };`);
  if (got.e) throw new Error(got.e);
  console.log(`bridge: answers of ~256 KB into the page: ${got.r.mbps.toFixed(1)} MB/s (file read and dispatch included)`);
});

test("terminal output events into the page", { timeout: 600000 }, async () => {
  const got = await inPage(`
    const id = "bench-" + Date.now();
    let bytes = 0, done = false, start = 0;
    await ipc.listen("terminal-output:" + id, (e) => {
      if (!start) start = performance.now();
      bytes += e.payload.length;
    });
    await ipc.listen("terminal-exit:" + id, () => { done = true; });
    await ipc.invoke("terminal_create", { sessionId: id, cols: 200, rows: 50 });
    await ipc.invoke("terminal_input", { sessionId: id, data: "head -c 100000000 /dev/zero | base64; exit\\r" });
    while (!done) await new Promise((r) => setTimeout(r, 20));
    return { mbps: bytes / 1e6 / ((performance.now() - start) / 1000), bytes };`);
  if (got.e) throw new Error(got.e);
  console.log(`bridge: terminal output events into the page: ${got.r.mbps.toFixed(1)} MB/s (${(got.r.bytes / 1e6).toFixed(0)} MB)`);
});
