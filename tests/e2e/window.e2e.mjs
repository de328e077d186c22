// The real program in a real window: the splash, a command through the page bridge, an event back,
// the gate, and the window's size rules. Screenshots go to $ZORVYN_E2E_OUT.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { inPage as runInPage, openSession, screenshot } from "./session.mjs";

let browser;

before(async () => {
  browser = await openSession();
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
});

const inPage = (body) => runInPage(browser, body);

// The page's own size: the X window is a little larger, by the resize frame GTK draws around it.
async function pageSize() {
  return browser.execute(() => ({ width: window.innerWidth, height: window.innerHeight }));
}

test("the page opens on the program's origin with the splash, which gives way to the first screen", async () => {
  assert.equal(await browser.getUrl(), "zorvyn://localhost/index.html");
  assert.equal(await browser.getTitle(), "Zorvyn");
  // The splash is gone as soon as the configuration is loaded, so it is checked in the served page.
  const page = await inPage(`return (await fetch("/index.html")).text();`);
  assert.match(page.r, /<div id="splash-wordmark">Zor<span>vyn<\/span><\/div>/);
  await browser.waitUntil(async () => !(await browser.$("#splash").isExisting()), { timeout: 20000 });
  await screenshot("first-screen.png");
});

test("the font stacks of the first style name no family the system lacks, and a family drawn with another font by that font", async () => {
  const { missing, names, sans, mono } = await browser.execute(() => {
    const root = document.documentElement.style;
    const ipc = window.__ZORVYN_IPC__;
    return { missing: ipc.missingFonts, names: ipc.fontNames, sans: root.getPropertyValue("--font-sans"), mono: root.getPropertyValue("--font-mono") };
  });
  assert.ok(Array.isArray(missing) && names && typeof names === "object", "the host says which families are missing and which are drawn as another");
  if (missing.length === 0 && Object.keys(names).length === 0) return; // a system with every family under its own name
  const named = (stack) => stack.split(",").map((f) => f.trim().replace(/^["']|["']$/g, ""));
  const all = [...named(sans), ...named(mono)];
  // Generic families stay, so each stack still draws.
  assert.ok(named(sans).includes("sans-serif") && named(mono).includes("monospace"), `${sans} / ${mono}`);
  assert.deepEqual(all.filter((f) => missing.includes(f) || f in names), []);
  // The style sheet's sans stack names Arial; where that is drawn with another font, the stack names it.
  if (names.Arial) assert.ok(named(sans).includes(names.Arial), `${sans}`);
});

test("the bridge answers the program's commands and refuses plugin commands outside the allow-list", async () => {
  const themes = await inPage(`
    await ipc.invoke("theme_save_custom", { theme: { name: "Night", id: "night", mode: "dark" } });
    const listed = await ipc.invoke("theme_list_custom");
    await ipc.invoke("theme_delete_custom", { id: "night" });
    return { listed, after: await ipc.invoke("theme_list_custom"), updater: await ipc.invoke("updater_supported") };`);
  assert.deepEqual(themes.r, { listed: [{ id: "night", mode: "dark", name: "Night" }], after: [], updater: false });
  const bad = await inPage(`return ipc.invoke("theme_save_custom", { theme: { id: "../x" } });`);
  assert.equal(bad.e, "theme id contains invalid characters");
  const unknown = await inPage(`return ipc.invoke("no_such_command", {});`);
  assert.equal(unknown.e, "Command no_such_command not found");
  const acl = await inPage(`return ipc.invoke("plugin:window|set_always_on_top", { value: true });`);
  assert.equal(acl.e, "Command plugin:window|set_always_on_top not allowed by ACL");
  const exit = await inPage(`return ipc.invoke("plugin:process|exit", { code: 3 });`);
  assert.equal(exit.e, "Command plugin:process|exit not allowed by ACL");
  const ftp = await inPage(`return ipc.invoke("plugin:opener|open_url", { url: "ftp://example.invalid/" });`);
  assert.equal(ftp.e, "Not allowed to open url ftp://example.invalid/");
  const maximized = await inPage(`return ipc.invoke("plugin:window|is_maximized", {});`);
  assert.equal(maximized.r, true);
});

test("restoring the window gives 1058 x 720 and reports the new size as an event", async () => {
  const got = await inPage(`
    const seen = [];
    await ipc.listen("zorvyn://resized", (e) => seen.push(e.payload));
    await ipc.invoke("plugin:window|unmaximize", {});
    for (let i = 0; i < 50 && !seen.some((s) => s.width === 1058); i++) await new Promise((r) => setTimeout(r, 100));
    return seen;`);
  assert.ok(!got.e, got.e);
  assert.ok(got.r.some((s) => s.width === 1058 && s.height === 720), JSON.stringify(got.r));
  assert.deepEqual(await pageSize(), { width: 1058, height: 720 });
  // The window cannot be made smaller than its normal size.
  const id = execFileSync("xdotool", ["search", "--name", "^Zorvyn$"]).toString().trim().split("\n").pop();
  execFileSync("xdotool", ["windowsize", id, "600", "400"]);
  await new Promise((r) => setTimeout(r, 500));
  const g = await pageSize();
  assert.ok(g.width >= 1058 && g.height >= 720, JSON.stringify(g));
  await screenshot("restored.png");
});

test("navigation away from the program's page is refused", async () => {
  await browser.execute(() => {
    window.location.href = "https://example.invalid/";
  });
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await browser.getUrl(), "zorvyn://localhost/index.html");
});
