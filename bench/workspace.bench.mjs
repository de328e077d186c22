// The workspace in the real window: expanding a folder of 10,000 entries in the explorer until its
// rows are drawn, and Ctrl+S in the editor until the bytes are on disk. Each is set beside its
// reference: the listing command alone, and the same write sent through the bridge alone. Run by
// scripts/bench under Xvfb.
import { after, before, test } from "node:test";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { inPage, openSession, typeLine } from "../tests/e2e/session.mjs";

const ENTRIES = 10000;
const RUNS = 7;
const SAVE_BYTES = 512 * 1024;
const root = mkdtempSync(path.join(os.tmpdir(), "zorvyn-ws-bench-"));
const big = path.join(root, "big");
const file = path.join(root, "save.txt");
let browser;

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const ms = (v) => `${v.toFixed(1)} ms`;

before(async () => {
  mkdirSync(big);
  for (let i = 0; i < ENTRIES; i++) writeFileSync(path.join(big, `f${String(i).padStart(5, "0")}.txt`), "");
  const line = "const value = 'the quick brown fox jumps over the lazy dog';\n";
  writeFileSync(file, line.repeat(Math.ceil(SAVE_BYTES / line.length)));
  const config = path.join(process.env.XDG_CONFIG_HOME, "zorvyn");
  mkdirSync(config, { recursive: true });
  writeFileSync(path.join(config, "config.yaml"), "version: 2\n");
  browser = await openSession();
  await (await browser.$('[data-view="home"]')).waitForDisplayed({ timeout: 30000 });
  await (await browser.$('button[aria-label="New terminal"]')).click();
  const tab = await browser.$('[data-tab-id]:not([data-tab-id="home"])');
  const id = await tab.getAttribute("data-tab-id");
  await (await browser.$(`[data-terminal-session="${id}"]`)).waitForDisplayed({ timeout: 20000 });
  await browser.waitUntil(async () => /[#$] *$/m.test(((await browser.execute((s) => window.__zorvynTerminal(s), id))?.text ?? "").trimEnd()), { timeout: 20000 });
  await typeLine(browser, `cd ${root}`);
  await tab.click({ button: "right" });
  await browser.releaseActions();
  await (await browser.$('[role="menuitem"]=Split Terminal (Workspace)')).click();
  await browser.waitUntil(async () => (await browser.$$("[data-pane-id]")).length === 2);
  await browser.keys(["Control", "Shift", "b"]);
  await (await browser.$(`[role="treeitem"][data-path="${big}"]`)).waitForDisplayed({ timeout: 20000 });
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
  rmSync(root, { recursive: true, force: true });
});

test(`expanding a folder of ${ENTRIES} entries until its rows are drawn`, { timeout: 600000 }, async () => {
  const expand = [];
  const list = [];
  for (let i = 0; i < RUNS; i++) {
    // "Refresh" empties the listing cache, so every expand lists the folder again.
    await (await browser.$('button[aria-label="Refresh"]')).click();
    await (await browser.$(`[role="treeitem"][data-path="${big}"]`)).waitForDisplayed({ timeout: 20000 });
    const t = await browser.executeAsync(
      (folder, first, done) => {
        const row = document.querySelector(`[role="treeitem"][data-path="${folder}"]`);
        const t0 = performance.now();
        row.click();
        const poll = () => {
          if (!document.querySelector(`[role="treeitem"][data-path="${first}"]`)) return requestAnimationFrame(poll);
          // The frame after the rows are in the document is the one that shows them.
          requestAnimationFrame(() => done({ t: performance.now() - t0, rows: document.querySelectorAll('[role="treeitem"]').length }));
        };
        requestAnimationFrame(poll);
      },
      big,
      path.join(big, "f00000.txt"),
    );
    expand.push(t.t);
    if (i === 0) console.log(`workspace: ${t.rows} rows in the document for ${ENTRIES} entries (virtualised)`);
    const l = await inPage(browser, `const t0 = performance.now(); await ipc.invoke("transfer_list_local_dir", { path: ${JSON.stringify(big)} }); return performance.now() - t0;`);
    list.push(l.r);
  }
  console.log(
    `workspace: expand ${ENTRIES} entries to rows drawn median ${ms(median(expand))}; transfer_list_local_dir alone ${ms(median(list))} ` +
      `(ratio ${(median(expand) / median(list)).toFixed(2)}, ${RUNS} runs)`,
  );
});

function waitForBytes(want, timeout = 10000) {
  const start = performance.now();
  for (;;) {
    if (readFileSync(file, "utf8") === want) return performance.now();
    if (performance.now() - start > timeout)
      throw new Error(`the saved bytes never reached the disk: ${JSON.stringify(readFileSync(file, "utf8").slice(0, 80))} != ${JSON.stringify(want.slice(0, 80))}`);
  }
}

test(`Ctrl+S in the editor until ${SAVE_BYTES / 1024} KiB are on disk`, { timeout: 600000 }, async () => {
  // The big folder closes first: the file's row comes after its entries.
  const folder = await browser.$(`[role="treeitem"][data-path="${big}"]`);
  if ((await folder.getAttribute("aria-expanded")) === "true") await folder.click();
  const row = await browser.$(`[role="treeitem"][data-path="${file}"]`);
  await row.waitForDisplayed();
  await browser.execute((e) => e.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, detail: 2 })), row);
  const editor = await browser.$(`[data-file-view="${file}"] .cm-content`);
  await editor.waitForDisplayed({ timeout: 20000 });
  await editor.click();
  // Times in the page: the Ctrl+S key as the page receives it, and the answer of the write (the
  // command answers once the file is renamed into place).
  await browser.execute(() => {
    const h = window.webkit.messageHandlers.zorvyn;
    const post = h.postMessage.bind(h);
    window.__bench = { key: 0, reply: 0 };
    window.addEventListener("keydown", (e) => e.ctrlKey && e.key === "s" && (window.__bench.key = performance.now()), true);
    h.postMessage = (json) =>
      JSON.parse(json).c === "transfer_write_text_file" ? post(json).then((r) => ((window.__bench.reply = performance.now()), r)) : post(json);
  });
  const save = [];
  const direct = [];
  const whole = [];
  let text = readFileSync(file, "utf8");
  for (let i = 0; i < RUNS; i++) {
    const ch = "abcdefghij"[i % 10];
    await browser.keys(["Control", "Home"]);
    await browser.keys(ch);
    text = ch + text;
    const t0 = performance.now();
    await browser.keys(["Control", "s"]);
    whole.push(waitForBytes(text) - t0);
    const b = await browser.execute(() => window.__bench);
    save.push(b.reply - b.key);
    // The reference: about the same bytes written by the command itself, from text the page holds.
    const p = JSON.stringify(file);
    const r = await inPage(
      browser,
      `const content = (await ipc.invoke("transfer_read_text_file", { path: ${p} })) + " ";
       const t0 = performance.now();
       await ipc.invoke("transfer_write_text_file", { path: ${p}, content });
       return performance.now() - t0;`,
    );
    if (r.e) throw new Error(r.e);
    direct.push(r.r);
    // Put the editor's text back on disk so the next save changes it again.
    writeFileSync(file, text);
  }
  console.log(
    `workspace: Ctrl+S key to bytes on disk median ${ms(median(save))}; transfer_write_text_file alone ${ms(median(direct))} ` +
      `(ratio ${(median(save) / median(direct)).toFixed(2)}, ${RUNS} runs, ${SAVE_BYTES / 1024} KiB; through the driver, key sent to bytes seen ${ms(median(whole))})`,
  );
});
