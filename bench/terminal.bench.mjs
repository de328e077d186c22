// The window under a terminal flood, in the real window (Xvfb, software rendering), side by side with
// what the same webview can do: the flood's rate against xterm.js fed the same bytes from memory in
// the same page (alternate runs, the median of the pairs' ratios), tab clicks during the flood (real
// X clicks), idle CPU of all the program's processes with a visible terminal, memory before, during
// and after the flood, invoke round trips, and start-up against a bare WebKitGTK window loading a
// static page; the bare window's own idle CPU and memory. Run by scripts/bench (not part of CI).
//   ZORVYN_BARE_WEBVIEW   the bare window's executable (bench/bare_webview.cpp), the reference window
//   ZORVYN_BENCH_MB       size of the flood (default 50)
//   ZORVYN_BENCH_PAIRS    flood pairs, ours then xterm.js from memory (default 5)
//   ZORVYN_BENCH_ONLY     run only these parts: any of "bare", "flood", "renderers", "invoke", "start-up"
//   ZORVYN_BENCH_STARTS   starts of each window in the start-up part (default 7)
import { after, before, test } from "node:test";
import { mkdirSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { clickTimes, inPage as runInPage, openSession, ownProgramPids, startDriver, typeLine, typeText, until as pollUntil, waitForTerminalText } from "../tests/e2e/session.mjs";

const MB = Number(process.env.ZORVYN_BENCH_MB || 50);
const PAIRS = Math.max(5, Number(process.env.ZORVYN_BENCH_PAIRS) || 5);
const ONLY = process.env.ZORVYN_BENCH_ONLY;
const skip = (part) => (ONLY && !ONLY.split(",").includes(part) ? `not in ZORVYN_BENCH_ONLY` : false);
const floodFile = path.join(process.env.HOME, "flood.txt");
const configDir = path.join(process.env.XDG_CONFIG_HOME, "zorvyn");
const results = [];
const report = (line) => {
  results.push(line);
  console.log(`terminal: ${line}`);
};
let browser;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const pct = (a, p) => [...a].sort((x, y) => x - y)[Math.min(a.length - 1, Math.ceil((p / 100) * a.length) - 1)];
const inPage = (body) => runInPage(browser, body).then((r) => {
  if (r.e) throw new Error(r.e);
  return r.r;
});

const until = (what, check, timeout = 60000, every = 100) => pollUntil(what, check, timeout, { every, tolerate: true });

// ---- processes ------------------------------------------------------------------------------------

// The newest window of `binary` started under this run's private HOME: other runs on the machine
// (window tests, another bench) start the same executables.
function ownPid(binary = process.env.ZORVYN_EXE) {
  const exe = realpathSync(binary);
  const mine = ownProgramPids().filter((pid) => {
    try {
      return realpathSync(`/proc/${pid}/exe`) === exe;
    } catch {
      return false;
    }
  });
  if (!mine.length) throw new Error(`no process of ${binary} under HOME=${process.env.HOME}`);
  return Number(mine.sort((a, b) => startTicks(b) - startTicks(a))[0]);
}
const stat = (pid) => readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
const startTicks = (pid) => Number(stat(pid)[19]);
// Every process below `pid` (WebKit's web and network processes, the terminal's shell), each time anew.
function descendants(pid) {
  const children = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const ppid = Number(stat(d)[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch {
      // ended meanwhile
    }
  }
  const out = [];
  for (const todo = [pid]; todo.length; ) for (const c of children.get(todo.pop()) ?? []) out.push(c), todo.push(c);
  return out;
}
const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
};
// The window's processes by role: its own, WebKit's web processes, its network process, the rest.
function processes(pid) {
  const all = descendants(pid);
  const web = all.filter((p) => comm(p).startsWith("WebKitWebProces"));
  const network = all.filter((p) => comm(p).startsWith("WebKitNetworkPr"));
  return { back: [pid], web, network, other: all.filter((p) => !web.includes(p) && !network.includes(p)) };
}
const sum = (pids, f) => pids.reduce((n, p) => {
  try {
    return n + f(p);
  } catch {
    return n; // ended meanwhile
  }
}, 0);
const pssOne = (pid) => Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))[1]) / 1024;
const ticksOne = (pid) => {
  const f = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return Number(f[11]) + Number(f[12]);
};
const memory = (pid) => {
  const p = processes(pid);
  return { back: sum(p.back, pssOne), web: sum(p.web, pssOne), network: sum(p.network, pssOne) };
};
const mib = (m) => `${m.back.toFixed(0)} / ${m.web.toFixed(0)} / ${m.network.toFixed(0)}`;
// CPU of all the window's processes over `ms`, in % of a core, whole and by role. A process that
// starts meanwhile counts from its start; one that ends meanwhile is left out.
async function idleCpu(pid, ms) {
  const t0 = new Map(descendants(pid).concat(pid).map((p) => [p, sum([p], ticksOne)]));
  await sleep(ms);
  const p = processes(pid);
  const share = (pids) => ((sum(pids, ticksOne) - pids.reduce((n, q) => n + (t0.get(q) ?? 0), 0)) / 100 / (ms / 1000)) * 100;
  const parts = { back: share(p.back), web: share(p.web), network: share(p.network), other: share(p.other) };
  return { ...parts, all: parts.back + parts.web + parts.network + parts.other };
}
const cpuText = (c) =>
  `${c.all.toFixed(2)} % of a core (back end ${c.back.toFixed(2)}, web ${c.web.toFixed(2)}, network ${c.network.toFixed(2)}, other ${c.other.toFixed(2)})`;
const load = () => os.loadavg().map((l) => l.toFixed(2)).join(" ");

// ---- the page ---------------------------------------------------------------------------------------

const tail = (id, n = 3) => browser.execute((sid, lines) => window.__zorvynTerminal(sid, lines)?.text ?? "", id, n);

async function openLocalTerminal() {
  await (await browser.$('[aria-label="New terminal"]')).click();
  const id = await until("a terminal", () =>
    browser.execute(() => {
      for (const v of document.querySelectorAll("[data-terminal-session]")) if (v.checkVisibility({ checkVisibilityCSS: true })) return v.getAttribute("data-terminal-session");
      return null;
    }),
  );
  await until("the prompt", async () => (await tail(id)).trim().length > 0);
  await (await browser.$(`[data-terminal-session="${id}"]`)).click();
  return id;
}

// Runs `command` in the terminal and gives the time from its Enter until `marker` is on screen
// (polling the terminal's last lines, which costs the page next to nothing). The driver types one
// key per round trip, about a second for a command line: that is not the command's time.
async function timeCommand(id, command, marker, timeout = 600000) {
  await typeText(browser, command);
  const t0 = Date.now();
  await browser.keys("Enter");
  return (await waitForTerminalText(browser, id, marker, timeout)) - t0;
}

const clickLatency = (selector, shownSelector) => clickTimes(browser, selector, shownSelector);

before(async () => {
  mkdirSync(configDir, { recursive: true });
  if (skip("flood") && skip("invoke")) return;
  const parts = [];
  let size = 0;
  for (let i = 0; size < MB * 1e6; i++) {
    const l = `${String(i).padStart(9, "0")} the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ \x1b[32mok\x1b[0m\n`;
    parts.push(l);
    size += l.length;
  }
  writeFileSync(floodFile, parts.join(""));
});
after(async () => {
  await browser?.deleteSession().catch(() => {});
  rmSync(floodFile, { force: true });
  console.log(`terminal: summary (load ${load()})\n${results.map((r) => "  " + r).join("\n")}`);
});

async function startProgram(webgl) {
  await browser?.deleteSession().catch(() => {});
  writeFileSync(path.join(configDir, "config.yaml"), `version: 2\nterminalSettings:\n  enableWebgl: ${webgl}\n`);
  browser = await openSession();
  await (await browser.$('[data-view="home"]')).waitForDisplayed({ timeout: 60000 });
}

// ---- the bare window ------------------------------------------------------------------------------------

// What WebKitGTK costs by itself here: the bare window's memory and idle CPU, counted as the program's are.
test("the bare window's idle CPU and memory", { timeout: 600000, skip: skip("bare") }, async () => {
  const bare = process.env.ZORVYN_BARE_WEBVIEW;
  if (!bare) {
    report("bare window: ZORVYN_BARE_WEBVIEW is not set; no reference window to measure");
    return;
  }
  await browser?.deleteSession().catch(() => {});
  browser = await openSession(undefined, bare);
  await until("the bare page", () => browser.execute(() => typeof window.bareInvoke === "function"));
  await sleep(3000);
  const pid = ownPid(bare);
  const cpu = await idleCpu(pid, 30000);
  report(`[load ${load()}] bare window idle, 30 s: ${cpuText(cpu)}; PSS MiB back end / web / network: ${mib(memory(pid))}`);
  await browser.deleteSession().catch(() => {});
  browser = null;
});

// ---- the flood ------------------------------------------------------------------------------------------

test("flood, clicks, idle and memory", { timeout: 3600000, skip: skip("flood") }, async () => {
  await startProgram(true);
  const settings = "WebGL allowed by the settings";
  const program = ownPid();
  const before = memory(program);
  const id = await openLocalTerminal();

  // Idle: a visible terminal with a blinking cursor, nothing else going on; every process of the
  // program counts.
  await sleep(3000);
  const idle = await idleCpu(program, 30000);

  // Tab clicks to Home and back, each click's time to the tab shown and to the press seen by the
  // page; `between` runs after each pair.
  const clickPairs = async (pairs, between = () => {}) => {
    const shown = [];
    const pressed = [];
    const click = async (selector, shownSelector) => {
      const t = await clickLatency(selector, shownSelector);
      shown.push(t.shown);
      if (t.pressed !== null) pressed.push(t.pressed);
    };
    for (let i = 0; i < pairs; i++) {
      await click('[data-tab-id="home"]', '[data-view="home"]');
      between(i);
      await click(`[data-tab-id]:not([data-tab-id="home"])`, `[data-terminal-session="${id}"]`);
    }
    return { shown, pressed };
  };

  // The same clicks with nothing going on: what a tab switch costs this window by itself.
  const quiet = await clickPairs(5);
  await (await browser.$(`[data-terminal-session="${id}"]`)).click();

  // xterm.js and the flood's bytes, loaded into the page once for the reference runs.
  const bytes = readFileSync(floodFile, "utf8");
  const require = createRequire(path.join(process.cwd(), "frontend", "package.json"));
  const xtermJs = readFileSync(require.resolve("@xterm/xterm/lib/xterm.js"), "utf8");
  const webglJs = readFileSync(require.resolve("@xterm/addon-webgl/lib/addon-webgl.js"), "utf8");
  await browser.execute(`${xtermJs}\n;window.__XTerm = self.Terminal.Terminal || self.Terminal;`);
  await browser.execute(`${webglJs}\n;window.__XWebgl = self.WebglAddon.WebglAddon || self.WebglAddon;`);
  const CHUNK = 4 << 20;
  await browser.execute(() => (window.__benchBytes = []));
  for (let i = 0; i < bytes.length; i += CHUNK) await browser.execute((s) => window.__benchBytes.push(s), bytes.slice(i, i + CHUNK));
  await browser.execute(() => (window.__benchBytes = window.__benchBytes.join("")));

  // Which renderer the product's widget draws with, once it has settled (the WebGL addon loads late).
  const drawnWith = () =>
    browser.execute((sid) => (document.querySelector(`[data-terminal-session="${sid}"] canvas`) ? "WebGL" : "DOM"), id);

  // The same bytes from memory into xterm.js in the same page, the terminal's size and options and
  // the renderer the product's widget drew with: the product's widget defaults (no terminal settings
  // in the bench's configuration), in the font stack the product's widget draws with.
  const referenceRun = (renderer) =>
    inPage(`
      const sid = ${JSON.stringify(id)};
      const host = document.querySelector('[data-terminal-session="' + sid + '"]');
      const r = host.getBoundingClientRect();
      const box = document.createElement("div");
      Object.assign(box.style, { position: "fixed", left: r.left + "px", top: r.top + "px", width: r.width + "px", height: r.height + "px", zIndex: 10000 });
      document.body.appendChild(box);
      const size = window.__zorvynTerminal(sid, 1);
      const t = new window.__XTerm({
        fontFamily: getComputedStyle(host.querySelector(".xterm-rows")).fontFamily,
        fontSize: 14, lineHeight: 1, cursorBlink: true, scrollback: 5000, cols: size.cols, rows: size.rows, allowProposedApi: true,
      });
      t.open(box);
      if (${JSON.stringify(renderer)} === "WebGL") t.loadAddon(new window.__XWebgl());
      const all = window.__benchBytes;
      const start = performance.now();
      await new Promise((done) => {
        const SLICE = 65536;
        for (let i = 0; i < all.length; i += SLICE) t.write(all.slice(i, i + SLICE), i + SLICE >= all.length ? done : undefined);
      });
      // The last frame drawn, as the flood's end is seen on screen.
      await new Promise((f) => requestAnimationFrame(() => requestAnimationFrame(f)));
      const ms = performance.now() - start;
      t.dispose();
      box.remove();
      return ms;`);

  // The flood alone against the reference, in alternate runs (this machine's speed drifts over
  // minutes): each pair's ratio of rates, and their median.
  const MBs = bytes.length / 1e6;
  const pairs = [];
  let renderer = null;
  for (let i = 0; i < PAIRS; i++) {
    // The marker is computed by the shell, so the echoed command line does not show it.
    const ours = await timeCommand(id, `cat ${floodFile}; echo flood-$((${i}+100))-done`, `flood-${i + 100}-done`, 1200000);
    renderer ??= await drawnWith();
    const ref = await referenceRun(renderer);
    pairs.push({ ours: MBs / (ours / 1000), ref: MBs / (ref / 1000) });
  }
  await browser.execute(() => (window.__benchBytes = null));
  const ratios = pairs.map((p) => p.ours / p.ref);
  await sleep(10000);
  const afterFlood = memory(program);

  // Again, with clicks on the Home tab and back while it runs: three times the file, since 20
  // clicks take longer than one flood on a fast machine and a click after its end is a quiet one.
  await typeLine(browser, `for i in 1 2 3; do cat ${floodFile}; done; echo flood-$((40+2))-done`);
  await until("the flood to start", async () => /\d{9} the quick brown fox/.test(await tail(id)), 60000, 20);
  let during = null;
  const { shown: clicks, pressed: presses } = await clickPairs(10, (i) => {
    if (i === 4) during = memory(program);
  });
  const clickedInFlood = !(await tail(id, 6)).includes("flood-42-done");
  await waitForTerminalText(browser, id, "flood-42-done", 1200000);

  const drew = `${settings}, drawn by the ${renderer} renderer`;
  report(
    `[${drew}, load ${load()}] flood of ${MBs.toFixed(0)} MB against xterm.js from memory in the same renderer, ${PAIRS} alternate pairs: ` +
      `median ratio ${median(ratios).toFixed(2)} (goal >= 0.9) [ratios ${ratios.map((r) => r.toFixed(2)).join(" ")}; ` +
      `MB/s ours / xterm.js ${pairs.map((p) => `${p.ours.toFixed(1)}/${p.ref.toFixed(1)}`).join(" ")}]`,
  );
  report(
    `[${drew}] tab click to tab shown during the flood (${clicks.length} clicks${clickedInFlood ? "" : "; the flood ended before the last one"}): median ${median(clicks)} ms, ` +
      `p95 ${pct(clicks, 95)} ms, max ${Math.max(...clicks)} ms (goal p95 <= 150) [${clicks.join(" ")}]; ` +
      `without the flood: median ${median(quiet.shown)} ms, p95 ${pct(quiet.shown, 95)} ms`,
  );
  report(
    `[${drew}] of that, until the page's handlers saw the press (xdotool's start, then a page still busy): ` +
      `median ${median(presses)} ms, p95 ${pct(presses, 95)} ms [${presses.join(" ")}]; without the flood: median ${median(quiet.pressed)} ms`,
  );
  report(`[${drew}] idle with a visible terminal, all the program's processes, 30 s: ${cpuText(idle)} (goal <= 1.0)`);
  report(
    `[${drew}] PSS MiB back end / web process / network process: before ${mib(before)}, during ${mib(during)}, 10 s after ${mib(afterFlood)} ` +
      `(goal: back end within 10 of its start, web process within the scrollback's size)`,
  );
});

// ---- the renderers on this machine's GL ----------------------------------------------------------------

// xterm.js as it comes, both renderers, in this webview: what a focused terminal with a blinking
// cursor costs the web process when nothing else happens. The program picks the cheaper one where
// WebGL draws on the CPU.
test("idle cost of the DOM and the WebGL renderer on this GL", { timeout: 1800000, skip: skip("renderers") }, async () => {
  await startProgram(false);
  const require = createRequire(path.join(process.cwd(), "frontend", "package.json"));
  await browser.execute(`${readFileSync(require.resolve("@xterm/xterm/lib/xterm.js"), "utf8")}\n;window.__XTerm = self.Terminal.Terminal || self.Terminal;`);
  await browser.execute(`${readFileSync(require.resolve("@xterm/addon-webgl/lib/addon-webgl.js"), "utf8")}\n;window.__XWebgl = self.WebglAddon.WebglAddon || self.WebglAddon;`);
  const css = readFileSync(require.resolve("@xterm/xterm/css/xterm.css"), "utf8");
  await browser.execute((c) => {
    const s = document.createElement("style");
    s.textContent = c;
    document.head.appendChild(s);
  }, css);
  const program = ownPid();
  const cost = {};
  for (const renderer of ["dom", "webgl"]) {
    await browser.execute((r) => {
      const box = document.createElement("div");
      box.id = "bench-box";
      Object.assign(box.style, { position: "fixed", left: "0", top: "40px", right: "0", bottom: "0", zIndex: 10000 });
      document.body.appendChild(box);
      const t = new window.__XTerm({ cursorBlink: true, fontSize: 14, scrollback: 5000 });
      t.open(box);
      if (r === "webgl") t.loadAddon(new window.__XWebgl());
      for (let i = 0; i < 60; i++) t.write(`line ${i} the quick brown fox jumps over the lazy dog\r\n`);
      t.focus();
      window.__benchTerm = t;
    }, renderer);
    await sleep(3000);
    cost[renderer] = (await idleCpu(program, 20000)).web;
    await browser.execute(() => {
      window.__benchTerm.dispose();
      document.getElementById("bench-box").remove();
    });
  }
  report(
    `[load ${load()}] xterm.js idle with a focused blinking terminal, 20 s: DOM renderer ${cost.dom.toFixed(1)} %, ` +
      `WebGL renderer ${cost.webgl.toFixed(1)} % of a core (GPU here: ${await browser.execute(() => window.__ZORVYN_IPC__.gpu)})`,
  );
});

// ---- invoke round trips -------------------------------------------------------------------------------

// Round trips of `call` in the page. The page's clock counts whole milliseconds: the median is taken
// over runs of 200 calls (5 us steps), the p99 over runs of 20 (50 us steps, short enough to show a
// slow call).
const roundTrips = (call, runs = 200) => `
  const sample = async (n, per) => {
    const t = [];
    for (let i = 0; i < n; i++) {
      const s = performance.now();
      for (let k = 0; k < per; k++) await ${call};
      t.push((performance.now() - s) / per);
    }
    return t.sort((a, b) => a - b);
  };
  const short = await sample(${runs}, 20);
  const long = await sample(Math.max(5, Math.round(${runs} / 10)), 200);
  return { median: long[Math.floor(long.length / 2)], p99: short[Math.ceil(short.length * 0.99) - 1] };`;
const us = (ms) => `${(ms * 1000).toFixed(0)} us`;

// Each window is measured once it has settled (its start-up work done: the program checks for
// updates and loads its views' data in the first second), in alternate rounds, since this machine's
// speed drifts over minutes.
const INVOKE_ROUNDS = 3;
const SETTLE_MS = 3000;

test("invoke round trips against a bare WebKitGTK window's script message with reply", { timeout: 1800000, skip: skip("invoke") }, async () => {
  const bare = process.env.ZORVYN_BARE_WEBVIEW;
  const floors = [];
  const quiets = [];
  for (let round = 0; round < INVOKE_ROUNDS; round++) {
    if (bare) {
      await browser?.deleteSession().catch(() => {});
      browser = await openSession(undefined, bare);
      await until("the bare page", () => browser.execute(() => typeof window.bareInvoke === "function"));
      await sleep(SETTLE_MS);
      floors.push(await inPage(roundTrips(`window.bareInvoke("{}")`)));
    }
    await startProgram(false);
    await sleep(SETTLE_MS);
    quiets.push(await inPage(roundTrips(`ipc.invoke("updater_supported")`)));
  }
  const mid = (runs, k) => median(runs.map((r) => r[k]));
  const floor = floors.length ? { median: mid(floors, "median"), p99: mid(floors, "p99") } : null;
  const quiet = { median: mid(quiets, "median"), p99: mid(quiets, "p99") };
  const rounds = quiets.map((q, i) => `${us(q.median)}${floors[i] ? ` / ${us(floors[i].median)}` : ""}`).join(", ");
  const id = await openLocalTerminal();
  const input = await inPage(roundTrips(`ipc.invoke("terminal_input", { sessionId: ${JSON.stringify(id)}, data: "" })`));
  // Under load: a flood in the terminal and slow commands on the shared queue and the pool.
  await typeLine(browser, `cat ${floodFile}; echo flood-$((40+2))-done`);
  await until("the flood to start", async () => /\d{9} the quick brown fox/.test(await tail(id)), 60000, 20);
  const loaded = await inPage(`
    const slow = [];
    for (let i = 0; i < 8; i++) slow.push(ipc.invoke("search_text", { root: "/usr/share", query: "zorvyn-needle-that-is-nowhere", maxResults: 1 }).catch(() => null));
    ${roundTrips(`ipc.invoke("terminal_input", { sessionId: ${JSON.stringify(id)}, data: "" })`, 50)}`);
  await waitForTerminalText(browser, id, "flood-42-done", 1200000);
  const f = floor ? ` against ${us(floor.median)} (p99 ${us(floor.p99)}) for the bare window` : "";
  report(
    `[load ${load()}] invoke round trip, quiet (median of ${INVOKE_ROUNDS} rounds): median ${us(quiet.median)}, p99 ${us(quiet.p99)}${f}` +
      `${floor ? `: ${(quiet.median / floor.median).toFixed(2)}x` : ""} (goal median <= 300 us) [rounds, ours / bare: ${rounds}]`,
  );
  report(`[load ${load()}] terminal_input round trip, quiet: median ${us(input.median)}, p99 ${us(input.p99)}`);
  report(`[load ${load()}] terminal_input round trip during a flood and 8 slow searches: median ${us(loaded.median)}, p99 ${us(loaded.p99)}`);
});

// ---- start-up -----------------------------------------------------------------------------------------

const TICKS_PER_S = 100;
// When the process `pid` was started, in ms since the epoch (10 ms resolution).
function startedAt(pid) {
  const ticks = Number(readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ")[19]);
  const uptime = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
  return Date.now() - uptime * 1000 + (ticks / TICKS_PER_S) * 1000;
}

// Both windows mark their first screen twice: when it is in the document (__zorvynFirstScreen) and
// when the frame that shows it has been drawn (__zorvynFirstScreenPainted, the next frame's start).
async function startupSample(binary, port) {
  await browser?.deleteSession().catch(() => {});
  browser = await openSession(port, binary);
  await until("the first screen drawn", () => browser.execute(() => typeof window.__zorvynFirstScreenPainted === "number"), 60000, 20);
  const t = await browser.execute(() => {
    const fp = performance.getEntriesByType("paint").find((e) => e.name === "first-paint" || e.name === "first-contentful-paint");
    return { origin: performance.timeOrigin, fp: fp ? fp.startTime : null, screen: window.__zorvynFirstScreen, drawn: window.__zorvynFirstScreenPainted };
  });
  const exec = startedAt(ownPid(binary));
  return {
    paint: t.fp === null ? null : t.origin + t.fp - exec,
    screen: t.origin + t.screen - exec,
    drawn: t.origin + t.drawn - exec,
    navigation: t.origin - exec,
    page: t.screen,
  };
}

test("start to first screen against a bare WebKitGTK window loading a static page", { timeout: 1800000, skip: skip("start-up") }, async () => {
  const bare = process.env.ZORVYN_BARE_WEBVIEW;
  if (!bare) {
    report("start-up: ZORVYN_BARE_WEBVIEW is not set; no reference window to compare with");
    return;
  }
  writeFileSync(path.join(configDir, "config.yaml"), "version: 2\n");
  const RUNS = Number(process.env.ZORVYN_BENCH_STARTS) || 7;
  // Without a GPU the program starts WebKit without its DMABuf renderer, which the bare window does
  // not: the bare window is also timed started the same way, so that the page's own share shows.
  await startProgram(false);
  const sameStart = (await browser.execute(() => window.__ZORVYN_IPC__.gpu)) || process.env.WEBKIT_DISABLE_DMABUF_RENDERER !== undefined
    ? null
    : await startDriver({ WEBKIT_DISABLE_DMABUF_RENDERER: "1" });
  writeFileSync(path.join(configDir, "config.yaml"), "version: 2\n");
  const ours = [];
  const floor = [];
  const floorSame = [];
  try {
    for (let i = 0; i < RUNS; i++) {
      floor.push(await startupSample(bare));
      ours.push(await startupSample(process.env.ZORVYN_EXE));
      if (sameStart) floorSame.push(await startupSample(bare, sameStart.port));
    }
  } finally {
    await browser?.deleteSession().catch(() => {});
    browser = null;
    await sameStart?.stop();
  }
  const m = (a, k) => median(a.map((s) => s[k]).filter((v) => v !== null));
  // The headline compares like with like: the bare window started as the program starts WebKit here
  // (with or without the DMABuf renderer), each start of ours against the bare start next to it.
  const like = sameStart ? floorSame : floor;
  const likeHow = sameStart ? "DMABuf renderer off for both" : `DMABuf renderer ${process.env.WEBKIT_DISABLE_DMABUF_RENDERER !== undefined ? "off" : "on"} for both`;
  const ratio = (k) => median(ours.map((o, i) => o[k] / like[i][k]));
  const vs = (k, a = like) => `${m(ours, k).toFixed(0)} ms against ${m(a, k).toFixed(0)} ms`;
  report(
    `[load ${load()}] exec to first screen against a bare WebKitGTK window started like for like (${likeHow}), ${RUNS} alternate starts: ` +
      `median of the pairs' ratios ${ratio("screen").toFixed(2)}x (goal <= 1.2x); medians ${vs("screen")}; ` +
      `exec to the first screen drawn ${ratio("drawn").toFixed(2)}x (${vs("drawn")})`,
  );
  // Where the difference lies: before the page's navigation starts (process, GTK, WebKit's own
  // start) or in the page, from its navigation to its first screen.
  report(
    `[load ${load()}] of that, exec to navigation ${vs("navigation")}, navigation to first screen ${vs("page")}; ` +
      `exec to first paint ${m(ours, "paint")?.toFixed(0)} ms against ${m(like, "paint")?.toFixed(0)} ms`,
  );
  if (sameStart)
    report(
      `[load ${load()}] against the bare window as it starts by itself (DMABuf renderer on): exec to first screen ${vs("screen", floor)}: ` +
        `${(m(ours, "screen") / m(floor, "screen")).toFixed(2)}x`,
    );
});
