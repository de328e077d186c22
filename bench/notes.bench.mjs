// The notes view in the real window (run by scripts/bench under Xvfb):
//  - a 1 MB note: time to open it, and keystroke to paint while typing at its end, beside the same
//    text in a plain <textarea> of the same window (the cheapest editor this webview has);
//  - 10,000 notes: the tree's first rows after the section opens, and the search overlay's answer
//    (keystroke to drawn hits) beside the same query sent from the page with its answer drawn bare.
import { before, after, test } from "node:test";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { inPage as runInPage, openSession } from "../tests/e2e/session.mjs";

const KEYS = 40;
const NOTES = 10000;
const notesDir = path.join(process.env.XDG_DATA_HOME, "zorvyn", "notes");
let browser;
const inPage = (body) => runInPage(browser, body);
const pct = (a, p) => [...a].sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(a.length * p))];
const fmt = (a) => `p50 ${pct(a, 0.5).toFixed(1)} ms, p95 ${pct(a, 0.95).toFixed(1)} ms`;

function markdownOf(chars) {
  const words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore".split(" ");
  let out = "";
  for (let n = 1; out.length < chars; n++) {
    let para = "";
    for (let i = 0; i < 80; i++) para += `${words[(n * 7 + i) % words.length]} `;
    out += `## Section ${n}\n\n${para.trim()}.\n\n- point one of ${n}\n- point two of ${n}\n\n`;
  }
  return out.slice(0, chars);
}

// Keystroke to paint: from the key's keydown to the first task after the next frame was drawn.
async function typeAndMeasure(selector) {
  await browser.execute((sel) => {
    window.__lat = [];
    const el = document.querySelector(sel);
    el.addEventListener(
      "keydown",
      () => {
        const t0 = performance.now();
        requestAnimationFrame(() => {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => window.__lat.push(performance.now() - t0);
          ch.port2.postMessage(0);
        });
      },
      true,
    );
  }, selector);
  for (let i = 0; i < KEYS; i++) await browser.keys("abcdefghij"[i % 10]);
  await browser.waitUntil(() => browser.execute(() => window.__lat.length >= 40), { timeout: 30000 });
  return browser.execute(() => window.__lat.slice(5)); // the first keys warm the caches
}

before(async () => {
  mkdirSync(path.join(process.env.XDG_CONFIG_HOME, "zorvyn"), { recursive: true });
  writeFileSync(path.join(process.env.XDG_CONFIG_HOME, "zorvyn", "config.yaml"), "version: 2\n");
  browser = await openSession();
  await (await browser.$('[data-view="home"]')).waitForDisplayed({ timeout: 30000 });
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
});

// Creates a note of `chars` characters, opens it in the view and types at its end.
async function openAndType(name, chars) {
  const text = markdownOf(chars);
  const made = await inPage(`await ipc.invoke("notes_init", {});
    return (await ipc.invoke("notes_create", { input: { name: ${JSON.stringify(name)}, dir: null, content: ${JSON.stringify(`---\ntitle: "${name}"\ntags: []\n---\n\n${text}`)} } })).path;`);
  if (made.e) throw new Error(made.e);
  await (await browser.$("button*=Connections")).click();
  await (await browser.$("button*=Notes")).click();
  const row = await browser.$(`[data-note-path="${name}.md"]`);
  await row.waitForDisplayed({ timeout: 30000 });
  const t0 = Date.now();
  await row.click();
  // The source editor draws only the lines in view; the rich editor draws the whole text.
  await browser.waitUntil(
    () =>
      browser.execute((n) => {
        if (document.querySelector('[data-testid="note-source-editor"] .cm-line')) return true;
        return (document.querySelector(".zorvyn-note-content")?.textContent ?? "").length > n * 0.9;
      }, chars),
    { timeout: 120000, interval: 20 },
  );
  const openMs = Date.now() - t0;
  const editor = (await browser.$('[data-testid="note-source-editor"]').isExisting()) ? ".cm-content" : ".zorvyn-note-content";
  await browser.execute((sel) => {
    const el = document.querySelector(sel);
    el.focus();
    const s = window.getSelection();
    s.selectAllChildren(el);
    s.collapseToEnd();
  }, editor);
  await browser.keys(["Control", "End"]);
  const lat = await typeAndMeasure(editor);
  const saved = await browser.$('[data-testid="save-status"]');
  await browser.waitUntil(async () => /^Saved/.test(await saved.getText()), { timeout: 30000 });
  return { text, openMs, lat, kind: editor === ".cm-content" ? "source editor" : "rich editor" };
}

test("large notes: open, and keystroke to paint", { timeout: 900000 }, async () => {
  const big = await openAndType("Big", 1 << 20);
  // The largest note the rich editor takes, and an everyday one.
  const limit = await openAndType("Near the limit", 48000);
  const small = await openAndType("Everyday", 5000);

  // The reference: the 1 MB text in a plain text area laid over the window.
  await browser.execute((t) => {
    const ta = document.createElement("textarea");
    ta.id = "bench-ref";
    ta.value = t;
    Object.assign(ta.style, { position: "fixed", inset: "40px", zIndex: 1000 });
    document.body.append(ta);
    ta.focus();
    ta.setSelectionRange(t.length, t.length);
  }, big.text);
  const ref = await typeAndMeasure("#bench-ref");
  await browser.execute(() => document.getElementById("bench-ref").remove());
  console.log(`notes: 1 MB note (${big.kind}) opened in ${big.openMs} ms; 48 kB note (${limit.kind}) in ${limit.openMs} ms (click to text shown)`);
  console.log(`notes: keystroke to paint, 1 MB note ${fmt(big.lat)}; plain textarea, same text ${fmt(ref)}; p50 ratio ${(pct(big.lat, 0.5) / pct(ref, 0.5)).toFixed(2)}`);
  console.log(`notes: keystroke to paint, rich editor: 48 kB note ${fmt(limit.lat)}; 5 kB note ${fmt(small.lat)}`);
});

test("10,000 notes: the tree, and the search overlay's answer", { timeout: 600000 }, async () => {
  // Written as files and indexed by the program, as notes copied into the folder would be.
  for (let i = 0; i < NOTES; i++) {
    const dir = path.join(notesDir, `Folder ${i % 50}`);
    if (i < 50) mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, `Note ${i}.md`), `---\ntitle: "Note ${i}"\ntags: [bench]\n---\n\nWord w${i} and the shared word quokka${i % 100} here.\n`);
  }
  const indexed = await inPage(`return (await ipc.invoke("notes_reindex", {})).indexed;`);
  if (indexed.e) throw new Error(indexed.e);
  await (await browser.$("button*=Connections")).click();
  const t0 = Date.now();
  await (await browser.$("button*=Notes")).click();
  await (await browser.$('[data-folder-path="Folder 0"]')).waitForDisplayed({ timeout: 60000, interval: 20 });
  const treeMs = Date.now() - t0;
  const bareTree = await inPage(`const t0 = performance.now(); await ipc.invoke("notes_init", {}); await ipc.invoke("notes_tree", {}); return performance.now() - t0;`);
  const rows = await browser.execute(() => document.querySelectorAll('[data-testid="notes-tree"] [data-note-path], [data-testid="notes-tree"] [data-folder-path]').length);

  await (await browser.$('button[aria-label="Search notes"]')).click();
  const field = await browser.$('input[aria-label="Search notes"]');
  await field.waitForDisplayed();
  const overlay = [];
  for (let i = 0; i < 15; i++) {
    const word = `quokka${10 + i}`;
    await browser.execute(() => {
      const input = document.querySelector('input[aria-label="Search notes"]');
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      set.call(input, "");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await browser.waitUntil(() => browser.execute(() => !document.querySelector('[data-testid="search-results"]')), { timeout: 10000 });
    await browser.execute((w) => {
      window.__hit = null;
      const t0 = performance.now();
      const input = document.querySelector('input[aria-label="Search notes"]');
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      set.call(input, w);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      const check = () =>
        document.querySelector(`[data-testid="search-results"] [data-result-path]`) ? (window.__hit = performance.now() - t0) : requestAnimationFrame(check);
      requestAnimationFrame(check);
    }, word);
    await browser.waitUntil(() => browser.execute(() => window.__hit !== null), { timeout: 30000, interval: 10 });
    overlay.push(await browser.execute(() => window.__hit));
  }
  // The reference: the same query sent straight from the page, its answer put into the page as one
  // element, timed to the same frame check (what showing anything at all costs here).
  const bare = await inPage(`
    const out = [];
    for (let i = 0; i < 15; i++) {
      const t0 = performance.now();
      const hits = await ipc.invoke("notes_search", { query: "quokka" + (10 + i) });
      const div = document.createElement("div");
      div.id = "bench-hits";
      div.textContent = hits.map((h) => h.title).join(", ");
      document.body.append(div);
      await new Promise((done) => {
        const check = () => (document.getElementById("bench-hits") ? done() : requestAnimationFrame(check));
        requestAnimationFrame(check);
      });
      out.push(performance.now() - t0);
      div.remove();
    }
    return out;`);
  console.log(
    `notes: 10,000 notes, tree shown ${treeMs} ms after choosing the section (${rows} rows drawn of ${NOTES + 50}); bare notes_init + notes_tree ${bareTree.r.toFixed(0)} ms`,
  );
  console.log(`notes: search overlay keystroke to hits drawn ${fmt(overlay)}; notes_search from the page with its answer drawn bare ${fmt(bare.r)}; p50 ratio ${(pct(overlay, 0.5) / pct(bare.r, 0.5)).toFixed(2)}`);
});
