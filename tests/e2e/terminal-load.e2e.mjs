// The window under load, in the real window: the first frame in the theme's colour, a terminal flood
// that leaves the window answering, the keyboard after the window's Restore button, and an SSH session
// whose prompts take the keyboard and whose loss is said once.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { clickUntilShown, openSession, ownProgramPids, screenshot, sshPeer, terminalText, typeLine, until as pollUntil, waitForTerminalText, webProcesses } from "./session.mjs";

const SSH = sshPeer();
const PASSWORD = SSH.password;

const configDir = path.join(process.env.XDG_CONFIG_HOME, "zorvyn");
const floodFile = path.join(process.env.HOME, "flood.txt");
let browser;

before(() => {
  // A configuration without a vault: no first-run setup, no lock screen.
  mkdirSync(configDir, { recursive: true });
  writeFileSync(path.join(configDir, "config.yaml"), "version: 2\n");
  // 16 MB of numbered lines, as a log or a build would print them.
  const line = (i) => `${String(i).padStart(8, "0")} the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ\n`;
  const parts = [];
  for (let i = 0; i < 160000; i++) parts.push(line(i));
  writeFileSync(floodFile, parts.join(""));
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
  rmSync(floodFile, { force: true });
});

const until = (what, check, timeout = 20000) => pollUntil(what, check, timeout, { tolerate: true });

// The colour of one screen pixel, as [r, g, b].
function pixel(x, y) {
  const out = execFileSync("import", ["-window", "root", "-crop", `1x1+${x}+${y}`, "-depth", "8", "txt:-"], { encoding: "utf8", timeout: 10000 });
  const m = /\((\d+),(\d+),(\d+)/.exec(out.split("\n")[1] ?? "");
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

// Where the program's window is: the largest window titled "Zorvyn" (GTK keeps small helper windows
// of the name), or null before it is mapped.
function programWindow() {
  let best = null;
  try {
    for (const id of execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Zorvyn$"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim().split("\n")) {
      const geo = execFileSync("xdotool", ["getwindowgeometry", id], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
      const [, x, y, w, h] = /Position: (\d+),(\d+)[\s\S]*Geometry: (\d+)x(\d+)/.exec(geo).map(Number);
      if (!best || w * h > best.w * best.h) best = { x, y, w, h };
    }
  } catch {
    // not mapped yet, or gone meanwhile
  }
  return best && best.w > 100 && best.h > 100 ? best : null;
}

test("the window is dark from its first frame on, in the dark theme", async () => {
  const program = spawn(process.env.ZORVYN_EXE, [], { stdio: "ignore" });
  const samples = [];
  try {
    // From the window's first appearance until the page has long painted its first screen: at least
    // five seconds and five samples (a loaded machine takes a while per sample), within a minute.
    const end = Date.now() + 60000;
    let first = 0;
    while (Date.now() < end && (!first || Date.now() - first < 5000 || samples.length < 5)) {
      const win = programWindow();
      if (!win) {
        await new Promise((r) => setTimeout(r, 20));
        continue;
      }
      // Inside the window near its lower left corner, away from the splash's logo: the page's
      // background, or the window's own before the page paints.
      samples.push(pixel(win.x + 40, win.y + win.h - 40));
      if (!first) {
        first = Date.now();
        execFileSync("import", ["-window", "root", path.join(process.env.ZORVYN_E2E_OUT, "first-frame-dark.png")], { timeout: 30000 });
      }
    }
  } finally {
    program.kill("SIGTERM");
  }
  assert.ok(samples.length >= 5, `the window showed (${samples.length} samples)`);
  const light = samples.filter((p) => !p || p[0] + p[1] + p[2] > 3 * 80);
  assert.deepEqual(light, [], `light frames among ${JSON.stringify(samples)}`);
});

// Threads of this run's web processes named after Mesa's software rasteriser (llvmpipe-N).
function rasteriserThreads() {
  const found = [];
  for (const pid of ownProgramPids().flatMap(webProcesses)) {
    try {
      for (const t of readdirSync(`/proc/${pid}/task`)) {
        const name = readFileSync(`/proc/${pid}/task/${t}/comm`, "utf8").trim();
        if (name.startsWith("llvmpipe")) found.push(`${pid}/${name}`);
      }
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

async function openLocalTerminal() {
  await (await browser.$('[aria-label="New terminal"]')).click();
  const view = await until("a visible terminal", async () => {
    for (const v of await browser.$$("[data-terminal-session]")) if (await v.isDisplayed()) return v;
    return null;
  });
  const id = await view.getAttribute("data-terminal-session");
  await until("the shell prompt", async () => (await terminalText(browser, id)).trim().length > 0);
  return { view, id, text: () => terminalText(browser, id) };
}

// Context switches of the threads named `name` in process `pid`, all of them together.
function threadSwitches(pid, name) {
  let n = 0;
  for (const t of readdirSync(`/proc/${pid}/task`)) {
    try {
      const s = readFileSync(`/proc/${pid}/task/${t}/status`, "utf8");
      if (/^Name:\s*(.*)$/m.exec(s)[1] !== name) continue;
      for (const m of s.matchAll(/^(?:non)?voluntary_ctxt_switches:\s*(\d+)$/gm)) n += Number(m[1]);
    } catch {
      // ended meanwhile
    }
  }
  return n;
}

test("an idle terminal with the keyboard blinks its cursor without keeping WebKit's display refresh running", async () => {
  browser = await openSession();
  await (await browser.$('[data-view="home"]')).waitForDisplayed({ timeout: 30000 });
  const { view, id } = await openLocalTerminal();
  await view.click();
  await new Promise((r) => setTimeout(r, 1500));
  // A CSS animation, or the webview's caret blinking in the widget's hidden input, keeps WebKit's
  // display refresh thread waking at display rate (over 60 a second); a blink by a timer needs none.
  const [program] = ownProgramPids();
  const before = threadSwitches(program, "VBlankMonitor");
  await new Promise((r) => setTimeout(r, 5000));
  const woke = threadSwitches(program, "VBlankMonitor") - before;
  assert.ok(woke < 25, `WebKit's display refresh woke ${woke} times in 5 s with an idle terminal`);
  // The cursor still blinks: both phases show within a few periods.
  const phases = new Set();
  await until("the cursor in both phases", async () => {
    const p = await browser.execute((sid) => {
      const c = document.querySelector(`[data-terminal-session="${sid}"] .xterm-cursor.xterm-cursor-blink`);
      return c ? `${c.classList.contains("zorvyn-cursor-off")}/${getComputedStyle(c).animationName}` : null;
    }, id);
    if (p) phases.add(p);
    return phases.has("true/none") && phases.has("false/none");
  }, 20000);
  await browser.deleteSession().catch(() => {});
  browser = null;
});

test("a terminal flood leaves the window answering: another tab shows at once, the prompt comes back", async () => {
  browser = await openSession();
  await (await browser.$('[data-view="home"]')).waitForDisplayed({ timeout: 30000 });
  const { view, id, text } = await openLocalTerminal();
  // The same click with nothing running, for the log: what this machine's load alone costs.
  const quiet = await clickUntilShown(browser, '[data-tab-id="home"]', '[data-view="home"]');
  await clickUntilShown(browser, '[data-tab-id]:not([data-tab-id="home"])', `[data-terminal-session="${id}"]`);
  await view.click();
  await typeLine(browser, `cat ${floodFile}; echo flood-$((40+2))-done`);
  const tail = () => browser.execute((sid) => window.__zorvynTerminal(sid, 3)?.text ?? "", id);
  await until("the flood to start", async () => /\d{8} the quick brown fox/.test(await tail()), 30000);

  const shownAfter = await clickUntilShown(browser, '[data-tab-id="home"]', '[data-view="home"]');
  await screenshot("flood-home-shown.png");
  console.log(`# Home tab shown ${shownAfter} ms after the click during the flood, ${quiet} ms without it`);
  // A second, or five times the quiet click where the machine alone is that slow: the freeze this
  // catches took ten seconds and more.
  const bound = Math.max(1000, 5 * quiet);
  assert.ok(shownAfter < bound, `the Home tab showed ${shownAfter} ms after the click (${quiet} ms without a flood)`);

  // No GPU here: WebKit's compositor would have Mesa rasterise the whole window on the CPU for every
  // frame (13 % of a core for a blinking cursor); the page is drawn without it.
  assert.deepEqual(rasteriserThreads(), [], "Mesa rasteriser threads in the web process");

  const tab = await browser.$('[data-tab-id]:not([data-tab-id="home"])');
  await tab.click();
  await waitForTerminalText(browser, id, "flood-42-done", 240000);
  const lines = (await text()).split("\n");
  // What the settings allow stays: the scrollback ends with the file's last line before the marker.
  assert.ok(lines.some((l) => l.startsWith("00159999 the quick brown fox")), "the file's last line");
});

test("after the window's Restore button the next typed line reaches the shell", async () => {
  // Typing in the terminal, as a user would be before reaching for the window's button.
  const tab = await browser.$('[data-tab-id]:not([data-tab-id="home"])');
  await tab.click();
  const id = await browser.execute(() => document.querySelector("[data-terminal-session]")?.getAttribute("data-terminal-session"));
  assert.ok(id);
  await (await browser.$(`[data-terminal-session="${id}"]`)).click();
  const restore = await browser.$('[aria-label="Restore"]');
  await restore.waitForDisplayed();
  await restore.click();
  await (await browser.$('[aria-label="Maximize"]')).waitForDisplayed({ timeout: 10000 });
  // No click into the terminal: the keys go wherever the focus was left.
  await typeLine(browser, "echo restored-$((40+3))");
  await waitForTerminalText(browser, id, "restored-43", 240000);
  // What the program tells WebKit through its environment at start stays out of the shell's.
  await typeLine(browser, "echo dmabuf-$(env | grep -c ^WEBKIT_DISABLE_DMABUF_RENDERER=)-set");
  await waitForTerminalText(browser, id, "dmabuf-0-set", 60000);
  // The webview's own editing menu does not open over the terminal.
  const prevented = await browser.execute((sid) => {
    const el = document.querySelector(`[data-terminal-session="${sid}"] .xterm`);
    const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2 });
    el.dispatchEvent(e);
    return e.defaultPrevented;
  }, id);
  assert.equal(prevented, true);
});

test("an SSH tab: its prompts take the keyboard, Enter trusts no key, a lost connection is said once", async () => {
  await (await browser.$('[data-tab-id="home"]')).click();
  await (await browser.$("button*=New connection")).click();
  const field = async (sel, value) => {
    const el = await browser.$(sel);
    await el.waitForDisplayed();
    await el.setValue(value);
  };
  await field("#conn-name", "load box");
  await field("#ssh-host", SSH.host);
  await field("#ssh-port", SSH.port);
  await field("#ssh-user", SSH.user);
  await (await browser.$("button=Connect & Save")).click();

  // No stored password: the prompt asks, and its field has the keyboard.
  const password = await browser.$('input[placeholder="SSH password"]');
  await password.waitForDisplayed({ timeout: 30000 });
  await until("the password field to take the keyboard", () =>
    browser.execute(() => document.activeElement?.getAttribute("placeholder") === "SSH password"),
  );
  for (const k of PASSWORD) await browser.keys(k);
  await browser.keys("Enter");

  const prompt = await browser.$('[data-testid="host-key-prompt"]');
  await prompt.waitForDisplayed({ timeout: 60000 });
  await until("the host-key prompt to take the keyboard", () =>
    browser.execute(() => document.activeElement?.getAttribute("data-testid") === "host-key-prompt"),
  );
  const expected = execFileSync("ssh-keygen", ["-l", "-E", "sha256", "-f", SSH.hostKey], { encoding: "utf8" }).split(" ")[1];
  assert.equal((await (await browser.$('[data-testid="fingerprint-openssh"]')).getText()).trim(), expected);
  await screenshot("host-key-prompt.png");
  // Enter on the prompt trusts nothing.
  await browser.keys("Enter");
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await prompt.isDisplayed(), true);
  await (await browser.$("button=Trust & Connect")).click();
  await prompt.waitForExist({ reverse: true, timeout: 30000 });

  const id = await browser.execute(() => {
    for (const v of document.querySelectorAll("[data-terminal-session]")) if (v.checkVisibility({ checkVisibilityCSS: true })) return v.getAttribute("data-terminal-session");
    return null;
  });
  const text = () => terminalText(browser, id);
  await until("the remote prompt", async () => /\$ $/m.test(await text()), 60000);
  // The keyboard went to the terminal: the typed line reaches the remote shell.
  await typeLine(browser, "echo remote-$((40+4))");
  await until("the remote shell's answer", async () => (await text()).split("\n").some((l) => l.trim() === "remote-44"), 30000);

  // Kill the server side of this connection: the terminal says so once.
  const program = ownProgramPids();
  const ss = (filter) => execFileSync("ss", ["-tnpH", "state", "established", filter], { encoding: "utf8" });
  const ports = ss(`( dport = :${SSH.port} )`)
    .split("\n")
    .filter((l) => program.some((pid) => l.includes(`pid=${pid},`)))
    .map((l) => l.trim().split(/\s+/)[2].split(":").pop());
  assert.equal(ports.length, 1, `one connection to sshd: ${ports}`);
  const servers = [...ss(`( sport = :${SSH.port} and dport = :${ports[0]} )`).matchAll(/pid=(\d+)/g)].map((m) => Number(m[1]));
  for (const pid of new Set(servers)) process.kill(pid, "SIGKILL");
  await (await browser.$("button=Try Again")).waitForDisplayed({ timeout: 30000 });
  const said = (await text()).split("Connection lost.").length - 1;
  assert.equal(said, 1, await text());
  await screenshot("ssh-connection-lost.png");
});
