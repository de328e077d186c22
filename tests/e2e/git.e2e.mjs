// The git panel and the git graph in the real window, against real repositories on disk: a working
// repository with a bare remote and a second clone (stage, unstage, discard with its question,
// commit, push without an upstream through the dialog, fetch, pull, git's own error text), and a
// 3,000-commit history with merges made by git fast-import (pages of 50 loaded on scroll, a branch
// filter, commit details). Then the panel and the graph in the dark and the light theme.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { find, openSession, screenshot, terminalText, typeLine, until as pollUntil } from "./session.mjs";

// Text typed after the first dialogs comes through this driver without Shift: folder names, commit
// message and shell lines typed here use no shifted characters.
const root = path.join(os.tmpdir(), `zorvyn-git-e2e-${process.pid}-${Date.now()}`);
mkdirSync(root);
const bare = path.join(root, "remote.git");
const repo = path.join(root, "repo");
const other = path.join(root, "other");
const big = path.join(root, "big");
const configDir = path.join(process.env.XDG_CONFIG_HOME, "zorvyn");
const BIG_COMMITS = 3000;
let browser;

const git = (cwd, ...args) => execFileSync("git", ["-C", cwd, ...args], { encoding: "utf8", stdio: ["pipe", "pipe", "pipe"] }).trim();
const who = (cwd) => {
  git(cwd, "config", "user.name", "Test Person");
  git(cwd, "config", "user.email", "test@example.com");
};

/** A history of BIG_COMMITS commits on main with a side commit merged back every 20 commits. */
function makeBigRepo() {
  mkdirSync(big);
  git(big, "init", "-q", "-b", "main");
  who(big);
  const parts = [];
  const data = (text) => `data ${Buffer.byteLength(text)}\n${text}\n`;
  let mark = 0;
  let t = 1700000000;
  const tips = [];
  const commit = (ref, message, from, merge, file) => {
    mark++;
    parts.push(`commit ${ref}\nmark :${mark}\ncommitter Test Person <test@example.com> ${t++} +0000\n${data(message)}`);
    if (from) parts.push(`from :${from}\n`);
    if (merge) parts.push(`merge :${merge}\n`);
    parts.push(`M 644 inline ${file}\n${data(`${message}\n`)}\n`);
    return mark;
  };
  let made = 0;
  for (let i = 0; made < BIG_COMMITS; i++) {
    let side = null;
    if (i > 0 && i % 20 === 0 && made < BIG_COMMITS - 1) {
      side = commit("refs/heads/side", `side work ${i}`, tips[i - 5], null, `side/${i % 7}.txt`);
      made++;
    }
    tips.push(commit("refs/heads/main", side ? `Merge side work ${i}` : `change ${i}`, tips[i - 1], side, `src/file${i % 40}.txt`));
    made++;
  }
  parts.push(`reset refs/tags/v1.0\nfrom :${tips[tips.length - 30]}\n\n`);
  execFileSync("git", ["-C", big, "fast-import", "--quiet"], { input: parts.join("") });
  git(big, "reset", "-q", "--hard", "main");
  // The newest commit adds a binary file: its details must say "A", as git does.
  writeFileSync(path.join(big, "logo.bin"), Buffer.from([0, 1, 2, 0, 255]));
  git(big, "add", "logo.bin");
  git(big, "commit", "-q", "-m", "add the logo");
}

function makeRepos() {
  git(root, "init", "-q", "--bare", "-b", "main", bare);
  mkdirSync(repo);
  git(repo, "init", "-q", "-b", "main");
  who(repo);
  writeFileSync(path.join(repo, "a.txt"), "one\n");
  writeFileSync(path.join(repo, "b.txt"), "two\n");
  git(repo, "add", ".");
  git(repo, "commit", "-q", "-m", "first");
  git(repo, "remote", "add", "origin", bare);
  git(repo, "push", "-q", "-u", "origin", "main");
  // A new branch: its first push has no upstream to go to.
  git(repo, "checkout", "-q", "-b", "feature");
  git(root, "clone", "-q", bare, other);
  who(other);
  makeBigRepo();
}

async function start(themeId) {
  mkdirSync(configDir, { recursive: true });
  writeFileSync(path.join(configDir, "config.yaml"), `version: 2\nappearanceSettings:\n  themeId: ${themeId}\n`);
  browser = await openSession();
  await (await $('[data-view="home"]')).waitForDisplayed({ timeout: 30000 });
}

before(async () => {
  makeRepos();
  await start("zorvyn-dark");
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
  rmSync(root, { recursive: true, force: true });
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const $ = (sel) => find(browser, sel);

const until = (what, check, timeout = 15000) => pollUntil(what, check, timeout, { onTimeout: () => screenshot("git-timeout.png") });

async function click(sel) {
  const el = await $(sel);
  await el.waitForDisplayed();
  await el.click();
}

/** Clicks the button labelled `label` inside the first element matching `scope`. */
async function clickIn(scope, label) {
  const button = await (await $(scope)).$(`button=${label}`);
  await button.waitForDisplayed();
  await button.click();
}

const exists = (sel) => browser.execute((s) => !!document.querySelector(s), sel);
const textOf = (sel) => browser.execute((s) => document.querySelector(s)?.textContent ?? null, sel);
const fileRow = (p, section) => `[data-git-file="${p}"][data-git-section="${section}"]`;

/** A row's action button: the buttons show while the pointer is over the row. */
async function rowAction(p, section, label) {
  const row = await $(fileRow(p, section));
  await row.waitForDisplayed();
  await row.moveTo();
  await browser.releaseActions();
  await click(`${fileRow(p, section)} button[aria-label="${label}"]`);
}

/** Presses keys together and lets all of them go (a modifier left down changes what is typed next). */
async function chord(...keys) {
  await browser.keys(keys);
  await browser.releaseActions();
}

async function parkPointer() {
  await browser.performActions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin: "viewport", x: 5, y: 995 }] }]);
  await browser.releaseActions();
}

/** A local terminal in `folder` turned into a workspace with the sidebar's git view open; answers the pane id. */
async function workspaceIn(folder) {
  await click('button[aria-label="New terminal"]');
  const tab = await $('[data-tab-id]:not([data-tab-id="home"])');
  const id = await tab.getAttribute("data-tab-id");
  await (await $(`[data-terminal-session="${id}"]`)).waitForDisplayed({ timeout: 20000 });
  await until("the shell prompt", async () => /[#$] *$/m.test((await terminalText(browser, id)).trimEnd()), 20000);
  await typeLine(browser, `cd ${folder} && echo in-the-repo`);
  await until("the marker", async () => (await terminalText(browser, id)).includes("\nin-the-repo"));
  await (await $(`[data-tab-id="${id}"]`)).click({ button: "right" });
  await browser.releaseActions();
  await click('[role="menuitem"]=Split Terminal (Workspace)');
  await (await $("[data-pane-id]")).waitForDisplayed();
  if (!(await exists('button[aria-label="Git"]'))) await chord("Control", "Shift", "b");
  await click('button[aria-label="Git"]');
  await (await $('[data-testid="git-panel"]')).waitForDisplayed();
  return id;
}

let shellRuns = 0;
/** Types a command in the pane's shell and waits for its marker. */
async function shell(id, line) {
  await click('[data-testid="inner-tabs"] [role="tab"][title="Terminal"]');
  await click(`[data-pane-area="${id}"]`);
  const marker = `moved-${++shellRuns}`;
  await typeLine(browser, `${line}; echo ${marker}`);
  await until(`"${line}"`, async () => (await terminalText(browser, id)).includes(`\n${marker}`));
}

let paneId;

test("panel: stage, unstage, diff, discard with its question, commit, push through the upstream dialog, fetch, pull, git's error", async () => {
  paneId = await workspaceIn(repo);
  await until("the branch", async () => (await textOf('[data-testid="git-branch"]'))?.includes("feature"));

  // Changes made outside the program appear while the panel is shown.
  writeFileSync(path.join(repo, "a.txt"), "one\nmore\n");
  writeFileSync(path.join(repo, "new.txt"), "brand new\n");
  await (await $(fileRow("a.txt", "changes"))).waitForDisplayed({ timeout: 10000 });
  await (await $(fileRow("new.txt", "changes"))).waitForDisplayed({ timeout: 10000 });

  await rowAction("a.txt", "changes", "Stage");
  await (await $(fileRow("a.txt", "staged"))).waitForDisplayed();
  assert.equal(git(repo, "diff", "--cached", "--name-only"), "a.txt");
  await rowAction("a.txt", "staged", "Unstage");
  await (await $(fileRow("a.txt", "changes"))).waitForDisplayed();
  assert.equal(git(repo, "diff", "--cached", "--name-only"), "");

  // A file's row opens its diff tab with numbered rows.
  await click(fileRow("a.txt", "changes"));
  await (await $('[data-diff-view="a.txt"] [data-diff-row="add"]')).waitForDisplayed({ timeout: 10000 });
  assert.match(await textOf('[data-diff-view="a.txt"] [data-diff-row="add"]'), /^\s*2\+more$/);
  // An untracked file opens as its text.
  await click(fileRow("new.txt", "changes"));
  await until("the untracked file's text", async () => (await textOf('[data-diff-view="new.txt"] .cm-content'))?.includes("brand new"));

  // Discarding an untracked file says it deletes it; cancelling keeps it.
  await rowAction("new.txt", "changes", "Discard Changes");
  const dialog = await $('[role="dialog"]');
  await dialog.waitForDisplayed();
  assert.match(await dialog.getText(), /Delete untracked file\?[\s\S]*new\.txt is not tracked by git, so discarding deletes the file/);
  await clickIn('[role="dialog"]', "Cancel");
  await dialog.waitForDisplayed({ reverse: true });
  assert.ok(existsSync(path.join(repo, "new.txt")));
  await rowAction("new.txt", "changes", "Discard Changes");
  await clickIn('[role="dialog"]', "Delete File");
  await until("new.txt deleted", async () => !existsSync(path.join(repo, "new.txt")) && !(await exists(fileRow("new.txt", "changes"))));

  writeFileSync(path.join(repo, "b.txt"), "two, edited\n");
  await rowAction("b.txt", "changes", "Discard Changes");
  assert.match(await (await $('[role="dialog"]')).getText(), /Discard changes\?[\s\S]*b\.txt that are not staged will be lost/);
  await clickIn('[role="dialog"]', "Discard Changes");
  const b = path.join(repo, "b.txt");
  await until("b.txt restored", async () => existsSync(b) && readFileSync(b, "utf8") === "two\n" && !(await exists(fileRow("b.txt", "changes"))));

  // A new file is staged like any other.
  writeFileSync(path.join(repo, "d.txt"), "new and staged\n");
  await rowAction("d.txt", "changes", "Stage");
  await (await $(fileRow("d.txt", "staged"))).waitForDisplayed();

  // Commit the staged files with Ctrl+Enter in the box (a message without doubled letters: the
  // driver merges a repeated key).
  await rowAction("a.txt", "changes", "Stage");
  await (await $(fileRow("a.txt", "staged"))).waitForDisplayed();
  await click('textarea[aria-label="Commit message"]');
  await (await $('textarea[aria-label="Commit message"]')).setValue("extend a.txt by one line");
  await chord("Control", "Enter");
  await until("the commit", () => git(repo, "log", "-1", "--format=%s") === "extend a.txt by one line");
  assert.deepEqual(git(repo, "show", "--name-only", "--format=", "HEAD").split("\n"), ["a.txt", "d.txt"]);
  await until("an empty box and list", async () => (await (await $('textarea[aria-label="Commit message"]')).getValue()) === "" && !(await exists("[data-git-file]")));

  // The branch has no upstream: Push opens the dialog filled with the first remote and the branch.
  const push = await $("button=Push");
  await until("Push enabled", () => push.isEnabled());
  await push.click();
  const up = await $('[data-testid="upstream-dialog"]');
  await up.waitForDisplayed({ timeout: 10000 });
  await until("the remotes", () => exists('[data-testid="upstream-dialog"] select[aria-label="Remote"]'));
  assert.equal(await (await $('select[aria-label="Remote"]')).getValue(), "origin");
  const target = await $('input[aria-label="Remote branch"]');
  assert.equal(await target.getValue(), "feature");
  // Emptied as a person does it (the driver's clear is not seen by the page).
  await target.click();
  await chord("Control", "a");
  await chord("Backspace");
  await until("Push and Track disabled for an empty branch", async () => !(await (await $("button=Push and Track")).isEnabled()));
  await target.addValue("feature");
  await click("button=Push and Track");
  await up.waitForDisplayed({ reverse: true, timeout: 20000 });
  assert.equal(git(bare, "rev-parse", "feature"), git(repo, "rev-parse", "HEAD"));
  assert.equal(git(repo, "rev-parse", "--abbrev-ref", "feature@{upstream}"), "origin/feature");

  // Someone else pushes to the branch: Fetch shows it behind, Pull brings it.
  git(other, "fetch", "-q");
  git(other, "checkout", "-q", "-b", "feature", "origin/feature");
  writeFileSync(path.join(other, "c.txt"), "from elsewhere\n");
  git(other, "add", "c.txt");
  git(other, "commit", "-q", "-m", "From the other clone");
  git(other, "push", "-q");
  await click("button=Fetch");
  await until("behind by one", async () => (await textOf('[data-testid="git-behind"]')) === "1", 20000);
  await click("button=Pull");
  await until("c.txt pulled", async () => existsSync(path.join(repo, "c.txt")) && !(await exists('[data-testid="git-behind"]')), 20000);
  assert.equal(git(repo, "log", "-1", "--format=%s"), "From the other clone");

  // A failing fetch shows git's own words.
  git(repo, "remote", "set-url", "origin", path.join(root, "missing.git"));
  await click("button=Fetch");
  const error = await until("the error strip", () => textOf('[data-testid="git-error"]'), 20000);
  assert.match(error, /missing\.git/);
  assert.match(error, /does not appear to be a git repository|not found|No such file/i);
  await clickIn('[role="alert"]', "dismiss");
  git(repo, "remote", "set-url", "origin", bare);

  // The status is asked for again and again while the panel shows, and not once while it is hidden.
  await browser.execute(() => {
    const h = window.webkit.messageHandlers.zorvyn;
    const post = h.postMessage.bind(h);
    window.__statusAsks = 0;
    h.postMessage = (json) => {
      if (JSON.parse(json).c === "git_status") window.__statusAsks++;
      return post(json);
    };
  });
  const asks = () => browser.execute(() => window.__statusAsks);
  await until("the panel polling", async () => (await asks()) >= 3, 10000);
  await click('button[aria-label="Search"]');
  await (await $('[data-testid="git-panel"]')).waitForDisplayed({ reverse: true });
  const before = await asks();
  await sleep(2000); // over two poll periods of 750 ms
  assert.equal(await asks(), before, "no status asked while the panel is hidden");
  await click('button[aria-label="Git"]');
  await until("polling again", async () => (await asks()) > before + 1, 10000);
});

test("graph: 3,000 commits with merges in pages of 50 loaded on scroll, a branch filter, commit details", async () => {
  await shell(paneId, `cd ${big}`);
  await until("the big repository", async () => (await textOf('[data-testid="git-branch"]'))?.includes("main"));
  await click('button[aria-label="Open Git Graph"]');
  const graph = await $('[data-testid="git-graph"]');
  await graph.waitForDisplayed({ timeout: 15000 });
  await until("the first page", async () => (await graph.getAttribute("data-loaded")) === "50", 20000);
  const head = git(big, "rev-parse", "HEAD");
  assert.equal(await browser.execute(() => document.querySelector("[data-commit]")?.dataset.commit), head);
  // Only the rows in sight are built.
  const built = await browser.execute(() => document.querySelectorAll("[data-commit]").length);
  assert.ok(built > 5 && built < 50, `${built} rows built`);
  // Merges draw curves between lanes.
  assert.ok(await browser.execute(() => [...document.querySelectorAll("[data-commit] path")].some((p) => p.getAttribute("d").includes("C"))));

  // Scrolling to the end loads the next page.
  await browser.execute(() => {
    const el = document.querySelector('[data-testid="graph-scroller"]');
    el.scrollTop = el.scrollHeight;
  });
  await until("the second page", async () => (await graph.getAttribute("data-loaded")) === "100", 20000);
  await browser.execute(() => {
    const el = document.querySelector('[data-testid="graph-scroller"]');
    el.scrollTop = el.scrollHeight;
  });
  const sha100 = git(big, "log", "--date-order", "--all", "--skip=99", "-1", "--format=%H");
  await until("row 100 built", () => exists(`[data-commit="${sha100}"]`));

  // The Graph column's label stays inside its column.
  const label = await browser.execute(() => {
    const el = document.querySelector('[data-testid="graph-header"] > span');
    return { text: el.textContent, fits: el.scrollWidth <= el.clientWidth };
  });
  assert.deepEqual(label, { text: "Graph", fits: true });

  // The details of a commit list its files.
  const second = git(big, "rev-parse", "HEAD~1");
  await browser.execute(() => (document.querySelector('[data-testid="graph-scroller"]').scrollTop = 0));
  // A commit that added a binary file shows it as added.
  await click(`[data-commit="${head}"]`);
  await until("the added binary file", async () => (await textOf('[data-commit-file="logo.bin"]'))?.startsWith("A"), 15000);
  assert.match(await textOf('[data-commit-file="logo.bin"]'), /^Alogo\.binbin$/);
  await click(`[data-commit="${second}"]`);
  const details = await $('[data-testid="commit-details"]');
  await details.waitForDisplayed();
  const files = git(big, "show", "--name-only", "--format=", second).split("\n");
  await until("the commit's files", () => exists(`[data-commit-file="${files[0]}"]`), 15000);
  assert.match(await details.getText(), new RegExp(second));

  // The branch filter: only "side" shows its own history.
  await click('button[aria-label="Branch filter"]');
  await click('[role="menuitemcheckbox"]=side');
  const sideTip = git(big, "rev-parse", "side");
  await until("side's history", () => browser.execute((sha) => document.querySelector("[data-commit]")?.dataset.commit === sha, sideTip), 20000);
  await click('button[aria-label="Branch filter"]');
  await click('[role="menuitemcheckbox"]=All branches');
  await until("all branches again", () => browser.execute((sha) => document.querySelector("[data-commit]")?.dataset.commit === sha, head), 20000);
});

/** The panel with staged, unstaged and untracked changes, and the graph of merges with its uncommitted row. */
async function scene(themeName) {
  writeFileSync(path.join(big, "src", "file1.txt"), "edited for the picture\n");
  writeFileSync(path.join(big, "src", "file2.txt"), "staged for the picture\n");
  git(big, "add", "src/file2.txt");
  writeFileSync(path.join(big, "notes.txt"), "untracked\n");
  await click('button[aria-label="Git"]');
  await (await $(fileRow("notes.txt", "changes"))).waitForDisplayed({ timeout: 15000 });
  await (await $(fileRow("src/file2.txt", "staged"))).waitForDisplayed({ timeout: 15000 });
  await click('button[aria-label="Open Git Graph"]');
  await until("the uncommitted row", () => exists('[data-commit="UNCOMMITTED"]'), 20000);
  // The newest merge drawn in the rows in sight, brought to the middle.
  const merges = git(big, "log", "--merges", "-3", "--format=%H").split("\n");
  const merge = await until("a merge in sight", () =>
    browser.execute((list) => {
      const el = list.map((sha) => document.querySelector(`[data-commit="${sha}"]`)).find(Boolean);
      el?.scrollIntoView({ block: "nearest" });
      return el?.dataset.commit;
    }, merges),
  );
  await click(`[data-commit="${merge}"]`);
  await (await $("[data-commit-file]")).waitForDisplayed({ timeout: 15000 });
  await parkPointer();
  await screenshot(`git-panel-graph-${themeName}.png`);
  await click(fileRow("src/file1.txt", "changes"));
  await (await $('[data-diff-view="src/file1.txt"] [data-diff-row="add"]')).waitForDisplayed({ timeout: 15000 });
  await parkPointer();
  await screenshot(`git-panel-diff-${themeName}.png`);
}

test("screenshots: the panel with changes, a diff and the graph with merges, dark and light", async () => {
  await scene("dark");
  await browser.deleteSession().catch(() => {});
  browser = null;
  await start("zorvyn-light");
  await workspaceIn(big);
  await scene("light");
});
