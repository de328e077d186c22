// The database client in the real window against PostgreSQL: from opening a 1,000,000-row table to
// its first page drawn, from running a query that returns 100,000 rows to its table drawn, and the
// frame times while that result scrolls; beside `psql` running the same SQL text. Run by
// scripts/bench under Xvfb (it starts the PostgreSQL peer when ZORVYN_TEST_PG_* are not set).
import { after, before, test } from "node:test";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { completeFirstRun, inPage, openSession, until } from "../tests/e2e/session.mjs";

const PG = {
  host: process.env.ZORVYN_TEST_PG_HOST,
  port: process.env.ZORVYN_TEST_PG_PORT,
  user: process.env.ZORVYN_TEST_PG_USER,
  password: process.env.ZORVYN_TEST_PG_PASSWORD,
};
if (!PG.host || !PG.password) throw new Error("the PostgreSQL peer is not running (ZORVYN_TEST_PG_* are needed)");
const DB = "zorvyn_view_bench";
const TABLE_ROWS = 1_000_000;
const QUERY_ROWS = 100_000;
const RUNS = 5;
const QUERY = `select * from big where id <= ${QUERY_ROWS}`;
// The statement the grid's first page sends (the back end's own text).
const PAGE_SQL = 'SELECT * FROM "public"."big" LIMIT 100 OFFSET 0';
const work = mkdtempSync(path.join(os.tmpdir(), "zorvyn-view-bench-"));

function psql(args, database = DB) {
  return execFileSync("psql", ["-X", "-q", "-h", PG.host, "-p", PG.port, "-U", PG.user, "-d", database, ...args], {
    encoding: "utf8",
    env: { ...process.env, PGPASSWORD: PG.password },
    maxBuffer: 1 << 30,
  });
}
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

/** psql's time per statement: one connection running `sql` `times` times, output formatted and dropped. */
function psqlPerStatement(sql, times) {
  const file = path.join(work, "statements.sql");
  writeFileSync(file, `${sql};\n`.repeat(times));
  const t0 = performance.now();
  psql(["-f", file, "-o", "/dev/null"]);
  return (performance.now() - t0) / times;
}

let browser;

before(async () => {
  psql(["-c", `DROP DATABASE IF EXISTS ${DB} WITH (FORCE)`], "postgres");
  psql(["-c", `CREATE DATABASE ${DB}`], "postgres");
  psql([
    "-c",
    `CREATE TABLE big (id serial PRIMARY KEY, name text NOT NULL, amount int, note text, created timestamptz DEFAULT now());
     INSERT INTO big (name, amount, note) SELECT 'name ' || g, g % 10000, CASE WHEN g % 7 = 0 THEN NULL ELSE md5(g::text) END
       FROM generate_series(1, ${TABLE_ROWS}) g;
     ANALYZE big;`,
  ]);
  browser = await openSession();
  await completeFirstRun(browser, "correct-horse-battery-9431");
  // The saved connection, through the dialog.
  await (await browser.$("button*=Databases")).click();
  await (await browser.$("button*=New connection")).click();
  for (const [id, value] of [["name", "bench"], ["host", PG.host], ["port", PG.port], ["user", PG.user], ["password", PG.password], ["database", DB]]) {
    const field = await browser.$(`#db-${id}`);
    await field.waitForDisplayed();
    await field.clearValue();
    await field.setValue(value);
  }
  await (await browser.$("button=Add")).click();
  const card = await browser.$('[data-db-connection="bench"]');
  await card.waitForDisplayed({ timeout: 30000 });
  await browser.execute((e) => e.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, detail: 2 })), card);
  const explorer = await browser.$('[data-testid="db-explorer"][data-status="connected"]');
  await explorer.waitForExist({ timeout: 60000 });
  for (const id of [`db-${DB}`, `schema-${DB}-public`, `group-${DB}-public-table`]) {
    const row = await browser.$(`[data-testid="${id}"]`);
    await row.waitForClickable({ timeout: 30000 });
    await row.click();
  }
  await (await browser.$(`[data-testid="object-${DB}-public-big"]`)).waitForDisplayed({ timeout: 30000 });
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
  try {
    psql(["-c", `DROP DATABASE IF EXISTS ${DB} WITH (FORCE)`], "postgres");
  } catch {
    // the peer may be gone already
  }
  rmSync(work, { recursive: true, force: true });
});

// In the page: resolves once `ready()` holds, seen by a MutationObserver as the DOM changes (frames
// here are slow, so polling per frame would round every figure up to one), with the ms since `t0`
// then (`dom`) and after the next frame was painted (`painted`).
const PAINTED = `
  const painted = (t0, ready) => new Promise((resolve) => {
    let done = false;
    const obs = new MutationObserver(() => check());
    const check = () => {
      if (done || !ready()) return;
      done = true;
      obs.disconnect();
      const dom = performance.now() - t0;
      requestAnimationFrame(() => resolve({ dom, painted: performance.now() - t0 }));
    };
    obs.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
    check();
  });`;

const summary = (runs) =>
  `median ${median(runs.map((r) => r.painted)).toFixed(0)} ms drawn, ${median(runs.map((r) => r.dom)).toFixed(0)} ms in the page ` +
  `(${runs.length} runs, drawn ${runs.map((r) => r.painted.toFixed(0)).join(", ")})`;

test("opening a 1,000,000-row table to its first page drawn", { timeout: 600000 }, async () => {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const got = await inPage(
      browser,
      `${PAINTED}
       const row = document.querySelector('[data-testid="object-${DB}-public-big"]');
       const t0 = performance.now();
       row.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, detail: 2 }));
       const ms = await painted(t0, () => {
         const footer = document.querySelector('[data-testid="grid-footer"]');
         return footer && /^100 rows/.test(footer.textContent) && document.querySelector('[data-testid="grid-rows"] [data-row="99"], [data-testid="grid-rows"] [data-row="20"]');
       });
       // Closed again, so the next run opens a new grid.
       document.querySelector('[role="tab"][aria-selected="true"] button[aria-label="Close tab"]').click();
       return ms;`,
    );
    if (got.e) throw new Error(got.e);
    times.push(got.r);
    await until("the sub-tab to close", async () => !(await browser.$('[data-testid="table-grid"]').isExisting()));
  }
  // The page's part and the bridge's: the same command straight through the bridge.
  const direct = await inPage(
    browser,
    `const { config } = await ipc.invoke("config_load_with_first_run_flag", {});
     const configId = config.dbConnections[0].id;
     const t = [];
     for (let i = 0; i < ${RUNS}; i++) {
       const t0 = performance.now();
       await ipc.invoke("db_query_table", { configId, database: "${DB}", schema: "public", table: "big", filter: null, orderBy: null, limit: 100, offset: 0 });
       t.push(performance.now() - t0);
     }
     return t.sort((a, b) => a - b)[Math.floor(t.length / 2)];`,
  );
  if (direct.e) throw new Error(direct.e);
  const ref = psqlPerStatement(PAGE_SQL, 20);
  console.log(`dbview: db_query_table of that page through the bridge alone: median ${direct.r.toFixed(0)} ms`);
  console.log(
    `dbview: open 1,000,000-row table to first page: ${summary(times)}; psql same statement ${ref.toFixed(1)} ms; ` +
      `ratio ${(median(times.map((r) => r.painted)) / ref).toFixed(1)} drawn, ${(median(times.map((r) => r.dom)) / ref).toFixed(1)} in the page`,
  );
});

test("a query returning 100,000 rows to its table drawn, and scrolling it", { timeout: 600000 }, async () => {
  const query = await browser.$("button*=Query");
  await query.click();
  const editor = await browser.$('[data-testid="sql-editor"] .cm-content');
  await editor.waitForDisplayed();
  await editor.click();
  await browser.keys(["Control", "a"]);
  for (const k of QUERY) await browser.keys(k);
  await browser.keys("Escape");
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const got = await inPage(
      browser,
      `${PAINTED}
       const run = [...document.querySelectorAll('[data-testid="query-editor"] button')].find((b) => b.textContent.includes("Run"));
       const t0 = performance.now();
       run.click();
       // Running first (the button turns busy), then the table of the new answer.
       await painted(t0, () => run.disabled);
       return await painted(t0, () => !run.disabled &&
         /^${QUERY_ROWS} rows/.test(document.querySelector('[data-testid="query-footer"]').textContent) &&
         document.querySelector('[data-testid="query-result"] [data-index="0"]'));`,
    );
    if (got.e) throw new Error(got.e);
    times.push(got.r);
  }
  const scroll = await inPage(
    browser,
    `const box = document.querySelector('[data-testid="query-result"]');
     const frames = [];
     let last = performance.now();
     for (let i = 0; i < 240; i++) {
       box.scrollTop += 2000;
       await new Promise((r) => requestAnimationFrame(r));
       const now = performance.now();
       frames.push(now - last);
       last = now;
     }
     frames.sort((a, b) => a - b);
     return { median: frames[120], p95: frames[228], rows: box.querySelectorAll('[role="row"]').length, top: box.scrollTop };`,
  );
  if (scroll.e) throw new Error(scroll.e);
  // The same scrolling over a plain, fully drawn list of the same look: what this webview's painting
  // costs by itself on this machine.
  const plain = await inPage(
    browser,
    `const box = document.createElement("div");
     box.style.cssText = "position:fixed;inset:120px 0 30px 300px;overflow:auto;z-index:99;font:12px sans-serif";
     let html = "";
     for (let i = 0; i < 5000; i++)
       html += '<div style="height:29px;display:grid;grid-template-columns:4rem repeat(4,12.857rem) 1fr;border-bottom:1px solid #333">' +
         '<div>' + i + '</div><div>' + i + '</div><div>name ' + i + '</div><div>' + (i % 10000) + '</div><div>0123456789abcdef0123456789abcdef</div><div>2026-01-01T00:00:00.000+00:00</div></div>';
     box.innerHTML = html;
     document.body.appendChild(box);
     const frames = [];
     let last = performance.now();
     for (let i = 0; i < 240; i++) {
       box.scrollTop = (box.scrollTop + 2000) % (box.scrollHeight - box.clientHeight);
       await new Promise((r) => requestAnimationFrame(r));
       const now = performance.now();
       frames.push(now - last);
       last = now;
     }
     box.remove();
     frames.sort((a, b) => a - b);
     return { median: frames[120], p95: frames[228] };`,
  );
  if (plain.e) throw new Error(plain.e);
  const ref = psqlPerStatement(QUERY, 3);
  console.log(
    `dbview: query of ${QUERY_ROWS.toLocaleString("en-US")} rows to its table: ${summary(times)}; psql same query ${ref.toFixed(0)} ms; ` +
      `ratio ${(median(times.map((r) => r.painted)) / ref).toFixed(1)} drawn`,
  );
  console.log(
    `dbview: scrolling that result 2,000 px a frame: frame time median ${scroll.r.median.toFixed(1)} ms, p95 ${scroll.r.p95.toFixed(1)} ms, ` +
      `${scroll.r.rows} rows in the document; a plain drawn list of 5,000 such rows: median ${plain.r.median.toFixed(1)} ms, ` +
      `p95 ${plain.r.p95.toFixed(1)} ms; ratio ${(scroll.r.median / plain.r.median).toFixed(2)}`,
  );
});
