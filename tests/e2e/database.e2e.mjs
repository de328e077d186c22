// The database client in the real window against PostgreSQL, MariaDB and SQLite: a saved
// connection through the dialog, browsing, the table creator with a name that holds the driver's
// quote, cell edits across a page change saved in one batch, the destructive question for a text
// whose second statement drops a table, a CSV export that lands on disk and matches the server's
// own output, and a CSV import through the file chooser.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { completeFirstRun, inPage, openSession, screenshot, until } from "./session.mjs";

const PG = {
  host: process.env.ZORVYN_TEST_PG_HOST,
  port: process.env.ZORVYN_TEST_PG_PORT,
  user: process.env.ZORVYN_TEST_PG_USER,
  password: process.env.ZORVYN_TEST_PG_PASSWORD,
};
const MY = {
  host: process.env.ZORVYN_TEST_MYSQL_HOST,
  port: process.env.ZORVYN_TEST_MYSQL_PORT,
  user: process.env.ZORVYN_TEST_MYSQL_USER,
  password: process.env.ZORVYN_TEST_MYSQL_PASSWORD,
};
if (!PG.host || !PG.password || !MY.host || !MY.password) {
  throw new Error("the PostgreSQL and MariaDB test peers are not running (ZORVYN_TEST_PG_* and ZORVYN_TEST_MYSQL_* are needed)");
}
const DB = "zorvyn_dbview_e2e";
const ROWS = 150;
const work = mkdtempSync(path.join(os.tmpdir(), "zorvyn-db-e2e-"));
const SQLITE_FILE = path.join(work, "e2e.sqlite");

// ---- the servers' own clients -------------------------------------------------------------------

function psql(sql, database = DB, extra = []) {
  return execFileSync("psql", ["-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", PG.host, "-p", PG.port, "-U", PG.user, "-d", database, ...extra, "-c", sql], {
    encoding: "utf8",
    env: { ...process.env, PGPASSWORD: PG.password },
  });
}
function mariadb(sql, database = DB) {
  return execFileSync("mariadb", ["--no-defaults", "-h", MY.host, "-P", MY.port, "-u", MY.user, `-p${MY.password}`, "-N", "-B", ...(database ? [database] : []), "-e", sql], {
    encoding: "utf8",
  });
}
function sqlite(sql) {
  // The program may hold the write lock for a moment: wait for it as the program itself does.
  return execFileSync("sqlite3", ["-batch", "-cmd", ".timeout 10000", "-separator", "\t", "-nullvalue", "<NULL>", SQLITE_FILE, sql], {
    encoding: "utf8",
  });
}

// Each driver: its dialog fields, where its table lives, and its server's view of the rows.
const DRIVERS = [
  {
    driver: "postgres",
    name: "e2e pg",
    form: { host: PG.host, port: PG.port, user: PG.user, password: PG.password, database: DB },
    database: DB,
    schema: "public",
    awkward: 'made "here"',
    setup() {
      psql(`DROP DATABASE IF EXISTS ${DB} WITH (FORCE)`, "postgres");
      psql(`CREATE DATABASE ${DB}`, "postgres");
      psql(`CREATE TABLE people (id serial PRIMARY KEY, name text NOT NULL, qty int, note text);
            INSERT INTO people (name, qty, note) SELECT 'p' || lpad(g::text, 3, '0'), g,
              CASE WHEN g % 10 = 0 THEN NULL ELSE 'note "' || g || '", ok' END FROM generate_series(1, ${ROWS}) g;
            CREATE TABLE t (a int);`);
    },
    rows: () => lines(psql("SELECT id, name, qty, note FROM people ORDER BY id", DB, ["-A", "-t", "-F", "\t", "-P", "null=<NULL>"])),
    tables: () => lines(psql("SELECT table_name FROM information_schema.tables WHERE table_schema = 'public' ORDER BY 1", DB, ["-A", "-t"])),
    columns: (table) =>
      lines(psql(`SELECT column_name || ' ' || data_type FROM information_schema.columns WHERE table_schema = 'public' AND table_name = '${table.replaceAll("'", "''")}' ORDER BY ordinal_position`, DB, ["-A", "-t"])),
    // The server's own CSV of the page, in the export's form (every field quoted, NULL empty).
    // COPY leaves its header unquoted; the export quotes the names too.
    csv: () =>
      psql(`COPY (SELECT id, name, qty, note FROM people ORDER BY id LIMIT 100) TO STDOUT WITH (FORMAT csv, HEADER, FORCE_QUOTE *)`, DB, ["-A"])
        .replace(/\n$/, "")
        .replace(/^id,name,qty,note\n/, '"id","name","qty","note"\n'),
    count: () => Number(psql("SELECT count(*) FROM people", DB, ["-A", "-t"]).trim()),
    imported: () =>
      lines(psql(`SELECT name, qty, COALESCE(replace(replace(note, chr(13), '<CR>'), chr(10), '<LF>'), '<NULL>') FROM people WHERE name LIKE 'imported%' ORDER BY id`, DB, ["-A", "-t", "-F", "\t"])),
  },
  {
    driver: "mysql",
    name: "e2e mariadb",
    form: { host: MY.host, port: MY.port, user: MY.user, password: MY.password, database: DB },
    database: DB,
    schema: DB,
    awkward: "made `here`",
    setup() {
      mariadb(`DROP DATABASE IF EXISTS ${DB}; CREATE DATABASE ${DB}`, null);
      mariadb(`CREATE TABLE people (id int AUTO_INCREMENT PRIMARY KEY, name varchar(100) NOT NULL, qty int, note text);
               INSERT INTO people (name, qty, note) SELECT CONCAT('p', LPAD(seq, 3, '0')), seq,
                 IF(seq % 10 = 0, NULL, CONCAT('note "', seq, '", ok')) FROM seq_1_to_${ROWS};
               CREATE TABLE t (a int);`);
    },
    rows: () => lines(mariadb("SELECT id, name, qty, IFNULL(note, '<NULL>') FROM people ORDER BY id")),
    tables: () => lines(mariadb(`SELECT table_name FROM information_schema.tables WHERE table_schema = '${DB}' ORDER BY 1`)),
    columns: (table) =>
      lines(mariadb(`SELECT CONCAT(column_name, ' ', data_type) FROM information_schema.columns WHERE table_schema = '${DB}' AND table_name = '${table.replaceAll("'", "''")}' ORDER BY ordinal_position`)),
    csv: () => csvOf(lines(mariadb("SELECT id, name, qty, IFNULL(note, '<NULL>') FROM people ORDER BY id LIMIT 100"))),
    count: () => Number(mariadb("SELECT count(*) FROM people").trim()),
    imported: () =>
      lines(mariadb("SELECT name, qty, IFNULL(REPLACE(REPLACE(note, CHAR(13), '<CR>'), CHAR(10), '<LF>'), '<NULL>') FROM people WHERE name LIKE 'imported%' ORDER BY id")),
  },
  {
    driver: "sqlite",
    name: "e2e sqlite",
    form: { host: SQLITE_FILE },
    database: "main",
    schema: "public",
    awkward: 'made "here"',
    setup() {
      rmSync(SQLITE_FILE, { force: true });
      sqlite(`CREATE TABLE people (id integer PRIMARY KEY AUTOINCREMENT, name text NOT NULL, qty integer, note text);
              WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < ${ROWS})
              INSERT INTO people (name, qty, note) SELECT 'p' || substr('000' || n, -3), n,
                CASE WHEN n % 10 = 0 THEN NULL ELSE 'note "' || n || '", ok' END FROM g;
              CREATE TABLE t (a int);`);
    },
    rows: () => lines(sqlite("SELECT id, name, qty, note FROM people ORDER BY id")),
    tables: () => lines(sqlite("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY 1")),
    columns: (table) => lines(sqlite(`SELECT name || ' ' || type FROM pragma_table_info('${table.replaceAll("'", "''")}')`)),
    csv: () => csvOf(lines(sqlite("SELECT id, name, qty, note FROM people ORDER BY id LIMIT 100"))),
    count: () => Number(sqlite("SELECT count(*) FROM people").trim()),
    imported: () =>
      lines(sqlite("SELECT name, qty, replace(replace(note, char(13), '<CR>'), char(10), '<LF>') FROM people WHERE name LIKE 'imported%' ORDER BY id")),
  },
];

const lines = (text) => text.split("\n").filter((l) => l !== "");
/** Tab-separated rows as the export writes them: every field quoted, "<NULL>" as an empty field. */
function csvOf(rows) {
  const field = (v) => (v === "<NULL>" ? "" : `"${v.replaceAll('"', '""')}"`);
  return ['"id","name","qty","note"', ...rows.map((r) => r.split("\t").map(field).join(","))].join("\n");
}
/** The rows the fixture starts with, as the servers print them. */
function fixtureRows() {
  return Array.from({ length: ROWS }, (_, i) => {
    const n = i + 1;
    return [n, `p${String(n).padStart(3, "0")}`, n, n % 10 === 0 ? "<NULL>" : `note "${n}", ok`].join("\t");
  });
}

// ---- the window ---------------------------------------------------------------------------------

let browser;

before(async () => {
  for (const d of DRIVERS) d.setup();
  browser = await openSession();
  await completeFirstRun(browser, "correct-horse-battery-9431");
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
  try {
    psql(`DROP DATABASE IF EXISTS ${DB} WITH (FORCE)`, "postgres");
    mariadb(`DROP DATABASE IF EXISTS ${DB}`, null);
  } catch {
    // the peers may be gone already
  }
  rmSync(work, { recursive: true, force: true });
});

// A lookup that lands while React replaces the node answers "stale element": look again.
async function retry(find) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await find();
    } catch (e) {
      if (attempt >= 3 || !/stale element/i.test(String(e))) throw e;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}
const $ = (sel) => retry(() => browser.$(sel));
/** An element of the tab in front (hidden tabs stay mounted); CSS or the driver's text selectors. */
const inTab = (sel) => retry(async () => (await browser.$('[data-tab-content][aria-hidden="false"]')).$(sel));

async function click(sel, timeout = 20000) {
  const el = await inTab(sel);
  await el.waitForClickable({ timeout });
  await el.click();
}
async function clickIn(scope, sel) {
  const el = await retry(async () => (await inTab(scope)).$(sel));
  await el.waitForClickable({ timeout: 20000 });
  await el.click();
}
async function clickMenu(label) {
  const item = await $(`button=${label}`);
  await item.waitForClickable({ timeout: 20000 });
  await item.click();
}
async function setField(sel, text) {
  const el = await inTab(sel);
  await el.waitForDisplayed();
  await el.clearValue();
  if (text) await el.setValue(text);
}
// A double-click as the page sees it (the driver's pointer double-click upsets this webview's session).
async function doubleClick(sel) {
  const el = await inTab(sel);
  await el.waitForDisplayed({ timeout: 20000 });
  await browser.execute((e) => e.dispatchEvent(new MouseEvent("dblclick", { bubbles: true, cancelable: true, detail: 2 })), el);
}
// The menu opens where the page sees the right-click; the driver's own right-clicks upset its later clicks.
async function rightClick(sel) {
  const el = await inTab(sel);
  await el.waitForDisplayed({ timeout: 20000 });
  await browser.execute((e) => {
    const r = e.getBoundingClientRect();
    e.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: r.left + 10, clientY: r.top + 5 }));
  }, el);
}
// One key per action: the driver merges a repeated key inside one sequence.
async function typeKeys(text) {
  for (const k of text) await browser.keys(k);
}
async function showTab(id) {
  const tab = await $(`[data-tab-id="${id}"]`);
  await browser.execute((e) => e.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0, isPrimary: true })), tab);
}
async function goHome() {
  await showTab("home");
  await (await $('[data-view="home"]')).waitForDisplayed();
}
/** A value inside a double-quoted attribute selector. */
const attr = (v) => v.replaceAll("\\", "\\\\").replaceAll('"', '\\"');
// The text as the page holds it: the driver's visible-text reading answers "" for the grid's cells.
const text = async (sel) => {
  const el = await inTab(sel);
  return (await el.isExisting()) ? String(await browser.execute((e) => e.textContent, el)).trim() : "";
};
const exists = async (sel) => (await inTab(sel)).isExisting();

/** Edits a grid cell through its editor: the editor opens with its text selected. */
async function editCell(cellSel, value) {
  await doubleClick(cellSel);
  const editor = await inTab('[data-testid="cell-editor"]');
  await editor.waitForDisplayed();
  await until("the cell editor to take the focus", () => browser.execute((e) => document.activeElement === e, editor));
  await typeKeys(value);
  await browser.keys("Enter");
  await editor.waitForExist({ reverse: true });
}

async function openTable(d, table) {
  const group = `[data-testid="group-${d.database}-${d.schema}-table"]`;
  if (!(await exists(`${group}[aria-expanded="true"]`))) await click(group);
  await doubleClick(`[data-testid="object-${d.database}-${d.schema}-${attr(table)}"]`);
  await until(`the grid of ${table}`, async () => (await text('[data-testid="grid-footer"]')).match(/^\d+ rows?/));
}

for (const d of DRIVERS) {
  describe(d.driver, () => {
    test("a connection saved through the dialog connects and browses", async () => {
      await goHome();
      await click("button*=Databases");
      await click("button*=New connection");
      await (await inTab('[data-testid="db-connection-dialog"]')).waitForDisplayed();
      await (await inTab("#db-driver")).selectByAttribute("value", d.driver);
      await setField("#db-name", d.name);
      if (d.driver === "sqlite") {
        await setField("#db-path", d.form.host);
      } else {
        for (const k of ["host", "port", "user", "password", "database"]) await setField(`#db-${k}`, d.form[k]);
        // By Enter: the button keeps the focus while it tests and after.
        await browser.execute(() => [...document.querySelectorAll('[data-testid="db-connection-dialog"] button')].find((b) => b.textContent === "Test Connection").focus());
        await browser.keys("Enter");
        await until("the connection test", () => exists("span=Connection successful"), 30000);
        assert.equal(await browser.execute(() => document.activeElement?.textContent), "Test Connection");
      }
      await click("button=Add");
      await (await $('[data-testid="db-connection-dialog"]')).waitForExist({ reverse: true, timeout: 30000 });
      await doubleClick(`[data-db-connection="${d.name}"]`);
      await until("the database tab", async () => (await $('[data-tab-content][aria-hidden="false"] [data-view="db-client"]')).isExisting());
      const explorer = await inTab('[data-testid="db-explorer"]');
      await until("the connection", async () => (await explorer.getAttribute("data-status")) === "connected", 30000);
      await click(`[data-testid="db-${d.database}"]`);
      await click(`[data-testid="schema-${d.database}-${d.schema}"]`);
      await click(`[data-testid="group-${d.database}-${d.schema}-table"]`);
      await (await inTab(`[data-testid="object-${d.database}-${d.schema}-people"]`)).waitForDisplayed({ timeout: 20000 });
      await openTable(d, "people");
      assert.match(await text('[data-testid="grid-footer"]'), /^100 rows/);
    });

    test("the table creator makes a table whose name holds the driver's quote", async () => {
      const group = `[data-testid="group-${d.database}-${d.schema}-table"]`;
      if (d.driver === "sqlite") {
        // From the keyboard: the menu opens on its first item, which shows where the keyboard is.
        await browser.execute((e) => e.focus(), await inTab(group));
        await browser.keys(["Shift", "F10"]);
        await (await $('[role="menuitem"]')).waitForDisplayed();
        const item = await browser.execute(() => {
          const e = document.activeElement;
          return { text: e?.textContent, lit: getComputedStyle(e).backgroundColor !== "rgba(0, 0, 0, 0)" };
        });
        assert.deepEqual(item, { text: "Create Table...", lit: true });
        await browser.keys("Enter");
      } else {
        await rightClick(group);
        await clickMenu("Create Table...");
      }
      const creator = await inTab('[data-testid="create-table"]');
      await creator.waitForDisplayed();
      await setField('input[placeholder="new_table"]', d.awkward);
      await click("button*=Add Column");
      await setField('input[aria-label="Column 2 name"]', "id");
      await setField('input[aria-label="Column 2 type"]', "TEXT");
      if (d.driver === "sqlite") {
        // A check box reached by Tab shows its ring outside its box: inside, a checked box's accent hid it.
        await browser.keys("Tab");
        const ring = await browser.execute(() => {
          const e = document.activeElement;
          return { label: e.getAttribute("aria-label"), shown: e.matches(":focus-visible"), offset: parseFloat(getComputedStyle(e).outlineOffset) };
        });
        assert.deepEqual({ ...ring, outside: ring.offset > 0 }, { label: "Column 2 primary key", shown: true, offset: ring.offset, outside: true });
      }
      const pressSave = async () => {
        await browser.execute(() => [...document.querySelectorAll('[data-testid="create-table"] button')].find((b) => b.textContent === "Save Table").focus());
        await browser.keys("Enter");
      };
      // The server refuses a second "id". By Enter: the button keeps the focus while it saves and after.
      await pressSave();
      await (await inTab('[data-testid="create-error"]')).waitForDisplayed({ timeout: 30000 });
      assert.match(await text('[data-testid="create-error"]'), /id/i);
      assert.equal(await browser.execute(() => document.activeElement?.textContent), "Save Table");
      await setField('input[aria-label="Column 2 name"]', "title");
      if (d.driver === "postgres") await screenshot("db-creator.png");
      await pressSave();
      await creator.waitForExist({ reverse: true, timeout: 30000 });
      // Closed, the creator leaves the keyboard in the explorer's tree.
      await until("the tree's focus", () => browser.execute(() => document.activeElement?.closest('[role="tree"]') !== null && document.activeElement.getAttribute("role") === "treeitem"));
      assert.ok(d.tables().includes(d.awkward), d.tables().join(", "));
      const cols = d.columns(d.awkward);
      assert.equal(cols.length, 2, cols.join(", "));
      assert.match(cols[0], /^id /);
      assert.match(cols[1], /^title (text|TEXT)$/);
      // The explorer lists it after "Refresh Objects".
      await rightClick(`[data-testid="group-${d.database}-${d.schema}-table"]`);
      await clickMenu("Refresh Objects");
      await (await inTab(`[data-testid="object-${d.database}-${d.schema}-${attr(d.awkward)}"]`)).waitForExist({ timeout: 20000 });
    });

    test("a new row and two edited cells, saved after a page change, change exactly those rows", async () => {
      await click('[data-testid="subtab-people"]');
      const footer = ('[data-testid="grid-footer"]');
      // In key order, so page 2 holds ids 101-150.
      await click('[role="columnheader"] button[title="id"]');
      await until("the ordered page", async () => (await text('[data-row="0"] [data-column="id"]')) === "1");
      await click("button*=Add Row");
      await editCell('[data-new-row] [data-column="name"]', "new person");
      await editCell('[data-new-row] [data-column="qty"]', "9");
      await editCell('[data-row="0"] [data-column="name"]', "edited-1");
      await editCell('[data-row="2"] [data-column="qty"]', "75");
      assert.match(await text('[data-testid="grid-modified"]'), /^2 rows modified/);
      if (d.driver === "postgres") await screenshot("db-grid-edits.png");
      await click('button[aria-label="Next page"]');
      await until("page 2", async () => (await text('[data-row="0"] [data-column="id"]')) === "101");
      assert.match(await text(footer), /^50 rows.*· 2 unsaved/);
      await click("button*=Save");
      await until("the save", async () => !(await (await inTab('[data-testid="grid-modified"]')).isExisting()), 30000);
      const want = fixtureRows();
      want[0] = want[0].replace("p001", "edited-1");
      want[2] = ["3", "p003", "75", 'note "3", ok'].join("\t");
      const got = d.rows();
      // The new row's key is the server's: InnoDB may leave a gap after a bulk insert.
      const [newId, ...newRow] = got.at(-1).split("\t");
      assert.ok(Number(newId) > ROWS, newId);
      assert.deepEqual(newRow, ["new person", "9", "<NULL>"]);
      assert.deepEqual(got.slice(0, -1), want);
    });

    test("a text whose second statement drops a table asks before it runs", async () => {
      await click("button*=Query");
      const editor = await inTab('[data-testid="sql-editor"] .cm-content');
      await editor.waitForDisplayed();
      await editor.click();
      await browser.keys(["Control", "a"]);
      await typeKeys("select 1; drop table t");
      await click("button*=Run");
      const band = await inTab('[data-testid="destructive-band"]');
      await band.waitForDisplayed();
      assert.match(await band.getText(), /Destructive operation detected: DROP\. This may be irreversible\./);
      await clickIn('[data-testid="destructive-band"]', "button=Cancel");
      await band.waitForExist({ reverse: true });
      assert.ok(d.tables().includes("t"), "t must still exist after Cancel");
      if (d.driver !== "mysql") {
        // MariaDB takes one statement per call (no multi-statements), so only the others run both.
        await click("button*=Run");
        await clickIn('[data-testid="destructive-band"]', "button=Execute anyway");
        await until("the drop", () => !d.tables().includes("t"), 30000);
      }
      await editor.click();
      await browser.keys(["Control", "a"]);
      await typeKeys("select * from people order by id");
      await click("button*=Run");
      await until("the result", async () => (await text('[data-testid="query-footer"]')).startsWith(`${ROWS + 1} rows`), 30000);
      if (d.driver === "postgres") await screenshot("db-query.png");
    });

    test("a CSV export of the page lands in the download folder and matches the server's own output", async () => {
      await click('[data-testid="subtab-people"]');
      await click('button[aria-label="Previous page"]');
      await until("page 1", async () => (await text('[data-row="0"] [data-column="id"]')) === "1");
      await inPage(browser, `window.__downloads = [];
        await ipc.listen("download-finished", (e) => window.__downloads.push(e.payload));`);
      await click("button*=CSV");
      const done = await until("the download", () => browser.execute(() => window.__downloads[0]), 30000);
      const file = done.path;
      // The page says where it went.
      const notice = () => browser.execute(() => [...document.querySelectorAll('[role="status"]')].map((e) => e.textContent).join("\n"));
      await until("the saved notice", async () => (await notice()).includes(`Saved to ${file}`), 10000);
      const name = `${d.schema}_people`;
      // The SQLite export takes the PostgreSQL one's name: it gets a numbered name, the first stays.
      assert.ok(
        file === path.join(process.env.HOME, "Downloads", `${name}.csv`) ||
          (d.driver === "sqlite" && file === path.join(process.env.HOME, "Downloads", `${name} (1).csv`)),
        file,
      );
      await until("the file on disk", () => existsSync(file));
      assert.equal(readFileSync(file, "utf8"), d.csv());
    });

    test("a CSV with a byte-order mark, CRLF and quoted line breaks imports through the file chooser", async () => {
      const file = path.join(work, `${d.driver}.csv`);
      writeFileSync(file, '\ufeffname,qty,note\r\n"imported, one",5,"two\r\nlines"\r\n\r\nimported two,6,\r\n');
      const input = await inTab('[data-testid="grid-import-input"]');
      await input.setValue(file);
      await until("the imported rows", () => d.count() === ROWS + 3, 30000);
      assert.deepEqual(d.imported(), ["imported, one\t5\ttwo<CR><LF>lines", "imported two\t6\t<NULL>"]);
    });
  });
}

test("a 100,000-row result arrives whole and only the rows in view are drawn", async () => {
  const tabs = await browser.$$("[data-tab-id]");
  await showTab(await tabs[1].getAttribute("data-tab-id"));
  await click('[data-testid="subtab-Query 1"]');
  const editor = await inTab('[data-testid="sql-editor"] .cm-content');
  await editor.waitForDisplayed();
  await editor.click();
  await browser.keys(["Control", "a"]);
  await typeKeys("select g as n, md5(g::text) as h from generate_series(1, 100000) g");
  await browser.keys("Escape");
  await click("button*=Run");
  await until("the result", async () => (await text('[data-testid="query-footer"]')).startsWith("100000 rows"), 120000);
  const drawn = () => browser.execute(() => document.querySelectorAll('[data-tab-content][aria-hidden="false"] [data-testid="query-result"] [data-index]').length);
  assert.ok((await drawn()) < 100, String(await drawn()));
  await browser.execute(() => {
    const box = document.querySelector('[data-tab-content][aria-hidden="false"] [data-testid="query-result"]');
    box.scrollTop = box.scrollHeight;
  });
  await until("the last row", async () => (await text('[data-testid="query-result"] [data-index="99999"]')).startsWith("100000"));
  assert.ok((await drawn()) < 100, String(await drawn()));
});

test("the grid's cells are moved through, edited and saved with the keyboard alone", async () => {
  const tabs = await browser.$$("[data-tab-id]");
  await showTab(await tabs[1].getAttribute("data-tab-id"));
  await click('[data-testid="subtab-people"]');
  await until("page 1 in key order", async () => (await text('[data-row="1"] [data-column="id"]')) === "2");
  // The rows are the next stop after the last tool button.
  await browser.execute(() => document.querySelector('[data-tab-content][aria-hidden="false"] button[title^="Import rows"]').focus());
  await browser.keys("Tab");
  const rowsFocused = () => browser.execute(() => document.activeElement?.getAttribute("data-testid") === "grid-rows");
  assert.ok(await rowsFocused(), "Tab after Import reaches the rows");
  for (const k of ["ArrowDown", "ArrowDown", "ArrowRight"]) await browser.keys(k);
  await browser.keys("Enter");
  const editor = await inTab('[data-testid="cell-editor"]');
  await editor.waitForDisplayed();
  assert.equal(await browser.execute((e) => document.activeElement === e && e.value, editor), "p002");
  await browser.keys(["Control", "a"]);
  await typeKeys("keyed");
  await browser.keys("Enter");
  await editor.waitForExist({ reverse: true });
  assert.ok(await rowsFocused(), "the focus is back on the rows after the editor closes");
  // The cursor's row stays in view below the sticky header as it goes down the page.
  for (let i = 0; i < 40; i++) await browser.keys("ArrowDown");
  const place = await until("the cursor 40 rows down", () =>
    browser.execute(() => {
      const box = document.querySelector('[data-tab-content][aria-hidden="false"] [data-testid="grid-rows"]');
      const cell = box.querySelector('[data-row="41"] .outline-focus-primary');
      if (!cell) return null;
      const c = cell.getBoundingClientRect();
      const head = box.querySelector('[role="columnheader"]').getBoundingClientRect();
      return { top: c.top, bottom: c.bottom, below: head.bottom, end: box.getBoundingClientRect().top + box.clientHeight };
    }),
  );
  assert.ok(place.top >= place.below - 1 && place.bottom <= place.end + 1, JSON.stringify(place));
  await browser.keys(["Control", "s"]);
  await until("the save", () => psql("SELECT name FROM people WHERE id = 2", DB, ["-A", "-t"]).trim() === "keyed", 30000);
  // Paging by Enter up to the last page and back to the first keeps the focus on the page button.
  const pageField = () => browser.execute(() => document.querySelector('[data-tab-content][aria-hidden="false"] input[aria-label="Page"]').value);
  for (const [label, page] of [["Next page", "2"], ["Previous page", "1"]]) {
    await browser.execute((l) => document.querySelector(`[data-tab-content][aria-hidden="false"] button[aria-label="${l}"]`).focus(), label);
    await browser.keys("Enter");
    await until(`page ${page} from ${label}`, async () => (await pageField()) === page && /^\d+ rows/.test(await text('[data-testid="grid-footer"]')));
    const at = await browser.execute(() => document.activeElement?.getAttribute("aria-label"));
    assert.equal(at, label, `the focus after ${label} at the end`);
  }
});

test("the explorer with a table open", async () => {
  // The PostgreSQL tab, as the user left it.
  const tabs = await browser.$$("[data-tab-id]");
  await showTab(await tabs[1].getAttribute("data-tab-id"));
  await click('[data-testid="subtab-people"]');
  await until("the grid", async () => (await text('[data-testid="grid-footer"]')).match(/^\d+ rows/));
  await screenshot("db-explorer-table.png");
});


test("Ctrl+P finds tables loaded after a refresh; a strip of many sub-tabs lists them all, and the list closes on a press outside", async () => {
  const tabs = await browser.$$("[data-tab-id]");
  await showTab(await tabs[1].getAttribute("data-tab-id"));
  const names = Array.from({ length: 12 }, (_, i) => `wide_table_${String(i + 1).padStart(2, "0")}`);
  psql(names.map((n) => `CREATE TABLE ${n} (a int);`).join("\n"));
  // Made outside the program while its listing of the schema is cached: the refresh asks again.
  await rightClick('[data-testid="group-zorvyn_dbview_e2e-public-table"]');
  await clickMenu("Refresh Objects");
  await (await inTab(`[data-testid="object-zorvyn_dbview_e2e-public-${names.at(-1)}"]`)).waitForExist({ timeout: 20000 });

  const palette = () => $('[data-testid="db-palette"]');
  for (const n of names) {
    await browser.keys(["Control", "p"]);
    await (await palette()).waitForDisplayed();
    const input = await $('[data-testid="db-palette"] input');
    await until("the palette's focus", () => browser.execute((e) => document.activeElement === e, input));
    await typeKeys(n);
    await until(`${n} first in the palette`, async () => (await browser.execute(() => document.querySelector('[data-testid="db-palette"] [data-index="0"]')?.textContent ?? "")).startsWith(n));
    await browser.keys("Enter");
    await (await palette()).waitForExist({ reverse: true });
    await (await inTab(`[data-testid="subtab-${n}"][aria-selected="true"]`)).waitForExist({ timeout: 20000 });
  }

  // Far more sub-tabs than fit: the strip offers the whole list.
  const showAll = 'button[aria-label="Show all tabs"]';
  await until("the list button", () => exists(showAll));
  await click(showAll);
  const listed = () =>
    browser.execute(() => [...document.querySelectorAll('[data-tab-content][aria-hidden="false"] [data-testid="db-subtab-list"] span')].map((e) => e.textContent));
  const shown = await until("the list", async () => ((await listed()).length ? listed() : null));
  for (const n of ["people", ...names]) assert.ok(shown.includes(n), shown.join(", "));
  await screenshot("db-subtab-list.png");
  await click('[data-testid="grid-footer"]');
  await until("the list to close", async () => (await listed()).length === 0);

  // Closed down to three, the strip fits again and the button goes.
  for (const n of names.slice(1)) await click(`[data-testid="subtab-${n}"] button[aria-label="Close tab"]`);
  await until("no list button", async () => !(await exists(showAll)));
  await click(`[data-testid="subtab-${names[0]}"] button[aria-label="Close tab"]`);
  psql(names.map((n) => `DROP TABLE ${n};`).join("\n"));
});
