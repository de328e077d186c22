// The home view's tools in the real window against the loopback sshd: a snippet made in the
// Snippets section and run from the sidebar of an open SSH terminal; a local tunnel made in the
// Port Forwarding section, started, carrying a connection, stopped, and deleted while running (its
// port closes); the Audit Log section listing the session's connect records and exporting them to
// a CSV file on disk that matches the table.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { appendFileSync, existsSync, readFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { completeFirstRun, fill, find, inPage as runInPage, openSession, screenshot, sshPeer, terminalText, until } from "./session.mjs";

const SSH = sshPeer();
const PASSWORD = SSH.password;
const MASTER = "correct-horse-battery-9431";
let browser;
let sessionId;

before(async () => {
  browser = await openSession();
  await completeFirstRun(browser, MASTER);
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
});

const inPage = (body) => runInPage(browser, body);

// A lookup that lands while React replaces the node answers "stale element": look again.
const $ = (sel) => find(browser, sel);

async function click(sel) {
  const el = await $(sel);
  await el.waitForDisplayed({ timeout: 20000 });
  await el.click();
}

const type = (sel, text) => fill(browser, sel, text);

const text = async (sel) => (await (await $(sel)).getText()).trim();

async function goHome() {
  // The tab reacts to the pointer going down.
  const tab = await $('[data-tab-id="home"]');
  await browser.execute((e) => e.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0, isPrimary: true })), tab);
  await (await $('[data-view="home"]')).waitForDisplayed();
}

async function section(label, view) {
  await goHome();
  await click(`//aside//button[.//span[text()="${label}"]]`);
  if (view) await (await $(`[data-view="${view}"]`)).waitForDisplayed();
}

// Two animation frames: what the page last changed has been laid out and drawn.
const frames = () => browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));

const savedConfig = async () => (await inPage(`return (await ipc.invoke("config_load_with_first_run_flag", {})).config;`)).r;

// ---- loopback ports --------------------------------------------------------------------------

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, "127.0.0.1", () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
}

// Connects to the port and answers the first line the far side sends, or the connect error's code.
function firstLine(port) {
  return new Promise((resolve) => {
    const c = net.connect(port, "127.0.0.1");
    let got = "";
    const timer = setTimeout(() => (c.destroy(), resolve("TIMEOUT")), 15000);
    c.on("data", (d) => {
      got += d.toString("latin1");
      if (got.includes("\n")) {
        clearTimeout(timer);
        c.destroy();
        resolve(got.split("\n")[0].trim());
      }
    });
    c.on("error", (e) => (clearTimeout(timer), resolve(e.code)));
  });
}

// ---- the tests --------------------------------------------------------------------------------

const SNIPPET = "echo snip-$((6*7)) &&\n  echo snip-done-$((2+3))\n";

test("a snippet made in the Snippets section is saved with its tags normalised", async () => {
  await section("Snippets", "snippets");
  await click("button*=New snippet");
  await type("#snippet-label", "e2e arithmetic");
  for (const tag of ["Check", "check "]) {
    await type("#snippet-tag", tag);
    await browser.keys("Enter");
  }
  // Line by line: the driver drops a "\n" inside typed text; Enter in the text area breaks the line.
  const [first, second] = SNIPPET.split("\n");
  await type("#snippet-command", first);
  await browser.keys("Enter");
  await (await $("#snippet-command")).addValue(second);
  await click("button=Create Snippet");
  await (await $('[data-testid="snippet-dialog"]')).waitForExist({ reverse: true, timeout: 20000 });
  await (await $('[data-snippet-id][aria-label="e2e arithmetic"]')).waitForDisplayed();
  const [s] = (await savedConfig()).snippets;
  assert.deepEqual({ label: s.label, tags: s.tags, command: s.command }, { label: "e2e arithmetic", tags: ["check"], command: SNIPPET.trim() });
  await screenshot("home-snippets-dark.png");
});

test("Run in the snippet sidebar of an SSH terminal runs the snippet as one line", async () => {
  await section("Connections");
  await click("button*=New connection");
  await type("#conn-name", "e2e tools");
  await type("#ssh-host", SSH.host);
  await type("#ssh-port", SSH.port);
  await type("#ssh-user", SSH.user);
  await type("#ssh-password", PASSWORD);
  await click("button=Connect & Save");
  await (await $('[data-testid="fingerprint"]')).waitForDisplayed({ timeout: 60000 });
  await click("button=Trust & Connect");
  const view = await $("[data-terminal-session]");
  await view.waitForExist({ timeout: 30000 });
  sessionId = await view.getAttribute("data-terminal-session");
  const shown = () => terminalText(browser, sessionId);
  // The shell's own prompt, not only the server's greeting before the shell has started.
  await until("the remote prompt", async () => /\$ $/m.test(await shown()), 60000);
  // The snippet is saved with its secret-free connection: wait for the record before going on.
  await until("the saved connection", async () => (await savedConfig()).connections.length === 1, 30000);

  await click('button[aria-label="Toggle snippet sidebar"]');
  const sidebar = await $('[data-testid="snippet-sidebar"]');
  await sidebar.waitForDisplayed();
  await (await sidebar.$("button*=Run")).click();
  const ran = (text) => {
    const lines = text.split("\n").map((l) => l.trim());
    return lines.includes("snip-42") && lines.includes("snip-done-5");
  };
  await until("the snippet's output", async () => ran(await shown()), 30000).catch(async (e) => {
    throw new Error(`${e.message}; the terminal shows:\n${await shown()}`);
  });
  // Both commands went as one line: the shell echoed it back joined by " && ".
  assert.match(await shown(), /echo snip-\$\(\(6\*7\)\) && echo snip-done-\$\(\(2\+3\)\)/);
  // Run gave the terminal the keyboard back.
  assert.ok(await browser.execute((sid) => document.querySelector(`[data-terminal-session="${sid}"]`).contains(document.activeElement), sessionId));
  await frames();
  await screenshot("terminal-snippet-sidebar.png");
  await click('button[aria-label="Toggle snippet sidebar"]');
  await sidebar.waitForExist({ reverse: true });
});

// Read in the page in one step: the card may be redrawn between two driver calls.
const cardState = (label) =>
  browser.execute((l) => document.querySelector(`[data-tunnel-id][aria-label="${l}"]`)?.dataset.state ?? "gone", label);

async function tunnelAction(label, action) {
  const card = await $(`[data-tunnel-id][aria-label="${label}"]`);
  await (await card.$('button[aria-label="Tunnel actions"]')).click();
  await click(`[role="menuitem"]=${action}`);
}

// A local tunnel from `port` on loopback to the test sshd, through the "e2e tools" connection.
async function createTunnel(label, port) {
  await section("Port Forwarding", "portfwd");
  await click("button*=New tunnel");
  await type("#tunnel-label", label);
  await type("#tunnel-listen-port", String(port));
  await type("#tunnel-remote-host", "127.0.0.1");
  await type("#tunnel-remote-port", SSH.port);
  await click("#tunnel-connection");
  await click('[role="option"]*=e2e tools');
  await click("button=Create Tunnel");
  await (await $('[data-testid="tunnel-dialog"]')).waitForExist({ reverse: true, timeout: 20000 });
}

test("a local tunnel made in the view carries a connection while started and none once stopped", async () => {
  const port = await freePort();
  await createTunnel("e2e ssh", port);
  const [saved] = (await savedConfig()).portForwards;
  assert.deepEqual(
    { label: saved.label, kind: saved.kind, listenHost: saved.listenHost, listenPort: saved.listenPort, remoteHost: saved.remoteHost, remotePort: saved.remotePort },
    { label: "e2e ssh", kind: "local", listenHost: "127.0.0.1", listenPort: port, remoteHost: "127.0.0.1", remotePort: Number(SSH.port) },
  );
  assert.equal(await firstLine(port), "ECONNREFUSED");

  await tunnelAction("e2e ssh", "Start");
  await until("the tunnel to run", async () => (await cardState("e2e ssh")) === "active", 30000);
  // The connection goes through the SSH session to sshd itself, which greets through the tunnel.
  assert.match(await firstLine(port), /^SSH-2\.0-OpenSSH/);
  assert.match(await text('[data-view="portfwd"]'), /1 configured · 1 active/);
  await screenshot("home-port-forwarding-dark.png");

  // Another section and back: the tunnel still shows as running.
  await section("Snippets", "snippets");
  await section("Port Forwarding", "portfwd");
  assert.equal(await cardState("e2e ssh"), "active");

  await tunnelAction("e2e ssh", "Stop");
  await until("the tunnel to stop", async () => (await cardState("e2e ssh")) === "stopped");
  await until("the port to close", async () => (await firstLine(port)) === "ECONNREFUSED", 15000);
});

test("deleting a running tunnel stops it: its port is closed once the card is gone", async () => {
  const { listenPort: port } = (await savedConfig()).portForwards[0];
  await tunnelAction("e2e ssh", "Start");
  await until("the tunnel to run", async () => (await cardState("e2e ssh")) === "active", 30000);
  assert.match(await firstLine(port), /^SSH-2\.0-OpenSSH/);
  await tunnelAction("e2e ssh", "Delete");
  await until("the card to go", async () => (await cardState("e2e ssh")) === "gone", 30000);
  assert.equal(await firstLine(port), "ECONNREFUSED");
  assert.deepEqual((await savedConfig()).portForwards ?? [], []);
  const running = await inPage(`return ipc.invoke("tunnel_list", {});`);
  assert.deepEqual(running, { r: [] }, "no tunnel runs or is saved");
});

test("the Audit Log lists the session's connect records and exports them to a CSV that matches the table", async () => {
  const log = (await inPage(`return ipc.invoke("audit_log_read", { limit: 2000 });`)).r;
  const connects = log.filter((e) => e.event === "connect" || e.event === "disconnect");
  assert.ok(
    connects.some((e) => e.event === "connect" && e.sessionId === sessionId && e.user === SSH.user && e.host === SSH.host),
    JSON.stringify(log),
  );
  await section("Audit Log", "auditlog");
  await click("button=connect");
  const rows = async () =>
    browser.execute(() =>
      [...document.querySelectorAll("[data-audit-row]")]
        .sort((a, b) => Number(a.dataset.auditRow) - Number(b.dataset.auditRow))
        .map((r) => [...r.querySelectorAll('[role="cell"]')].map((c) => c.textContent)),
    );
  await until("the connect rows", async () => (await rows()).length === connects.length, 20000);
  const table = await rows();
  assert.deepEqual(
    table.map((r) => r.slice(1)),
    connects.map((e) => [e.event, e.user, e.host, e.detail]),
  );
  assert.match(await text('[data-view="auditlog"]'), new RegExp(`${connects.length} entries`));
  await screenshot("home-audit-log-dark.png");

  await inPage(`window.__downloads = [];
    await ipc.listen("download-finished", (e) => window.__downloads.push(e.payload));`);
  await click('[data-testid="audit-export"]');
  const done = await until("the download", () => browser.execute(() => window.__downloads[0]), 30000);
  assert.equal(path.dirname(done.path), path.join(process.env.HOME, "Downloads"));
  assert.match(path.basename(done.path), /^zorvyn-audit-\d{4}-\d\d-\d\d\.csv$/);
  await until("the file on disk", () => existsSync(done.path));
  const q = (s) => `"${s.replaceAll('"', '""')}"`;
  const utc = (ts) => new Date(ts).toISOString().slice(0, 19).replace("T", " ");
  const expected = [
    "Time,Event,User,Host,Detail",
    ...connects.map((e, i) => [utc(e.ts), ...table[i].slice(1).map(q)].join(",")),
  ].join("\n");
  assert.equal(readFileSync(done.path, "utf8"), expected);
  // The page says where the file went.
  const notice = () => browser.execute(() => [...document.querySelectorAll('[role="status"]')].map((e) => e.textContent).join("\n"));
  await until("the saved notice", async () => (await notice()).includes(`Saved to ${done.path}`), 10000);
});

test("the Known Hosts section shows the trusted key without a key type", async () => {
  await section("Known Hosts", "knownhosts");
  const entry = await $(`[data-known-host="${SSH.host}:${SSH.port}"]`);
  await entry.waitForDisplayed();
  const [k] = (await savedConfig()).knownHosts;
  assert.equal(await (await entry.$('[data-testid="fingerprint-text"]')).getProperty("textContent"), `SHA256:${k.fingerprint.slice(0, 32)}…`);
  assert.doesNotMatch(await entry.getText(), /ED25519|RSA|ECDSA/);
  await screenshot("home-known-hosts-dark.png");
});

test("the audit view filters a log of 50,000 lines while typing", async () => {
  // Written straight into the log: 50,000 records, newest last, as the program appends them.
  const file = path.join(process.env.XDG_STATE_HOME, "zorvyn", "audit.log.jsonl");
  const start = Date.now() - 50_000 * 1000;
  const lines = Array.from({ length: 50_000 }, (_, i) =>
    JSON.stringify({ ts: start + i * 1000, event: i % 7 ? "mcp_run_command" : "auth_fail", user: `user${i % 311}`, host: `host-${i % 997}.example.net`, detail: `uptime #${i}` }),
  );
  appendFileSync(file, lines.join("\n") + "\n");
  const read = await inPage(`const t = performance.now(); const r = await ipc.invoke("audit_log_read", { limit: 2000 }); return [r.length, performance.now() - t];`);
  assert.equal(read.r[0], 2000);
  await section("Audit Log", "auditlog");
  const firstRow = () => browser.execute(() => document.querySelector('[data-audit-row="0"]')?.textContent ?? "");
  await until("the newest record", async () => (await firstRow()).includes("uptime #49999"), 20000);
  // Each text as the field gets it, timed to the table holding the narrowed rows and to the frame
  // that shows them. The page holds the newest 2000 (records 48,000 to 49,999) and matches host,
  // user and event; each step changes the count, so each waits for its table ("" shows all 2000).
  const shown = lines.slice(-2000).map((l) => JSON.parse(l));
  const steps = ["user1", "user12", "user123", "user12", "user1", "", "host-99", "host-996", ""].map((q) => [
    q,
    shown.filter((e) => `${e.host}\0${e.user}\0${e.event}`.includes(q)).length,
  ]);
  steps.forEach(([q, n], i) => assert.notEqual(n, i ? steps[i - 1][1] : 2000, `step ${q}`));
  const times = await browser.executeAsync((steps, done) => {
    const view = document.querySelector('[data-view="auditlog"]');
    const field = view.querySelector("input");
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    const count = () => [...view.querySelectorAll("h3")].find((h) => h.textContent === "Audit Log")?.nextElementSibling?.textContent;
    const out = [];
    const next = (i) => {
      if (i === steps.length) return done(out);
      const [q, n] = steps[i];
      let seen = false;
      const shown = (committed) => {
        if (seen) return;
        seen = true;
        requestAnimationFrame(() => {
          out.push([committed, performance.now() - t]);
          next(i + 1);
        });
      };
      const watch = new MutationObserver(() => {
        if (count() !== `${n} entries`) return;
        watch.disconnect();
        shown(performance.now() - t);
      });
      watch.observe(view, { subtree: true, childList: true, characterData: true });
      const t = performance.now();
      setValue.call(field, q);
      field.dispatchEvent(new Event("input", { bubbles: true }));
      if (count() === `${n} entries`) {
        watch.disconnect();
        shown(performance.now() - t);
      }
    };
    next(0);
  }, steps);
  const ms = (k) => times.map((t) => t[k].toFixed(0)).join(" ");
  console.log(`# audit_log_read of 2000 of 50,000 lines: ${read.r[1].toFixed(0)} ms; keystroke to narrowed table: ${ms(0)} ms; to its frame: ${ms(1)} ms`);
  // Bound loosely for a loaded machine (here a few ms each at a load of 30 on 8 cores); a table
  // that built all its rows took up to a second.
  assert.equal(times.length, steps.length);
  assert.ok(Math.max(...times.map((t) => t[0])) < 300, `a keystroke took ${JSON.stringify(times)} ms`);
  assert.match(await text('[data-view="auditlog"]'), /\d+ entries/);
});

test("the three views in the light theme", async () => {
  await goHome();
  await click('button[aria-label="Open Settings"]');
  await click('[data-settings-page="appearance"]');
  await click('[data-theme-id="zorvyn-light"]');
  await until("the light theme", async () => (await savedConfig()).appearanceSettings?.themeId === "zorvyn-light");
  const port = await freePort();
  await createTunnel("e2e light", port);
  await tunnelAction("e2e light", "Start");
  await until("the tunnel to run", async () => (await cardState("e2e light")) === "active", 30000);
  await frames();
  await screenshot("home-port-forwarding-light.png");
  await tunnelAction("e2e light", "Delete");
  await until("the card to go", async () => (await cardState("e2e light")) === "gone", 30000);
  for (const [label, view, shot] of [
    ["Snippets", "snippets", "home-snippets-light.png"],
    ["Known Hosts", "knownhosts", "home-known-hosts-light.png"],
    ["Audit Log", "auditlog", "home-audit-log-light.png"],
  ]) {
    await section(label, view);
    if (view === "auditlog") await (await $('[data-audit-row="0"]')).waitForDisplayed({ timeout: 20000 });
    await frames();
    await screenshot(shot);
  }
});

test("the audit settings keep a typed line limit and clear the log only after asking", async () => {
  await goHome();
  await click('button[aria-label="Open Settings"]');
  await click('[data-settings-page="audit"]');
  const field = await $('input[aria-label="Max audit log lines"]');
  await field.waitForDisplayed();
  assert.equal(await field.getValue(), "5000");
  await field.click();
  await field.clearValue();
  await field.setValue("70000");
  await browser.keys("Enter");
  await until("the stored limit", async () => (await savedConfig()).auditSettings?.maxAuditLogLines === 50000);
  assert.equal(await field.getValue(), "50000");

  const before = (await inPage(`return ipc.invoke("audit_log_read", { limit: 2000 });`)).r;
  assert.ok(before.length > 0);
  await click("button=Clear Log");
  const confirm = await $('[role="dialog"][aria-label="Clear audit log?"]');
  await confirm.waitForDisplayed();
  await screenshot("settings-audit-clear.png");
  await (await confirm.$("button=Cancel")).click();
  await confirm.waitForExist({ reverse: true });
  assert.equal((await inPage(`return ipc.invoke("audit_log_read", { limit: 2000 });`)).r.length, before.length);

  await click("button=Clear Log");
  await click('[role="dialog"][aria-label="Clear audit log?"] button.bg-danger');
  await (await $("span=Log cleared.")).waitForDisplayed({ timeout: 20000 });
  assert.deepEqual((await inPage(`return ipc.invoke("audit_log_read", { limit: 2000 });`)).r, []);
});
