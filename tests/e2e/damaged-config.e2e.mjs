// A configuration that does not load, in the real window: each damaged kind shows its own error on a
// screen of its own (never the lock screen), the file stays byte-identical whatever is tried, and
// only after the user moves it aside does the program start empty, the dated copy identical to it.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { inPage, openSession, screenshot } from "./session.mjs";

const dir = path.join(process.env.XDG_CONFIG_HOME, "zorvyn");
const configFile = path.join(dir, "config.yaml");
let browser;

after(async () => {
  await browser?.deleteSession().catch(() => {});
});

async function restart() {
  await browser?.deleteSession().catch(() => {});
  browser = await openSession();
}

const waitFor = (what, fn, timeout = 30000) => browser.waitUntil(fn, { timeout, timeoutMsg: `timed out waiting for ${what}` });
const errorScreen = () => browser.$("[data-config-error]");
const errorText = async () => (await browser.$("[data-config-error-text]").getText()).trim();
const put = (bytes) => {
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  writeFileSync(configFile, bytes);
};
const sameBytes = (file, bytes) => Buffer.compare(readFileSync(file), Buffer.from(bytes)) === 0;

const good = "version: 2\nconnections:\n- id: c1\n  name: web\n  host: example.org\n  port: 22\n  user: me\n  securityType: password\n";
let bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
for (let i = 1; i < 10; i++) bomb += `a${i}: &a${i} [${Array.from({ length: 10 }, () => `*a${i - 1}`).join(", ")}]\n`;

// The damaged kinds a careless hand or a broken disk leaves; each error text must reach the screen.
const kinds = [
  { name: "truncated", bytes: good.slice(0, -12), error: /^failed to parse config file: / },
  { name: "tab-indent", bytes: "version: 2\nconnections:\n\t- id: c1\n", error: /^failed to parse config file: .*line \d+ column \d+/ },
  { name: "alias-bomb", bytes: bomb, error: /^failed to parse config file: / },
  { name: "port-abc", bytes: good.replace("22", "abc"), error: /^failed to parse config file: / },
  { name: "port-70000", bytes: good.replace("22", "70000"), error: /^failed to parse config file: / },
  { name: "connections-hello", bytes: "version: 2\nconnections: hello\n", error: /^failed to parse config file: / },
  { name: "version-two", bytes: "version: two\n", error: /^failed to parse config file: / },
  { name: "version-3", bytes: "version: 3\n", error: /^unsupported config version 3 \(this app supports up to 2\)$/ },
  { name: "invalid-utf8", bytes: Buffer.concat([Buffer.from(good), Buffer.from([0x23, 0xc3, 0x0a])]), error: /valid UTF-8/ },
  { name: "nul-bytes", bytes: Buffer.concat([Buffer.from(good), Buffer.from([0x23, 0x00, 0x0a])]), error: /^failed to parse config file: / },
];

test("every damaged kind shows its error, and nothing writes over the file", async () => {
  const [first, ...rest] = kinds;
  put(first.bytes);
  await restart();
  await (await errorScreen()).waitForDisplayed({ timeout: 30000 });
  await waitFor("the splash to go", async () => !(await browser.$("#splash").isExisting()));
  assert.equal(await browser.$('[aria-label="Vault Locked"]').isExisting(), false);
  assert.match(await errorText(), first.error);
  assert.equal(await browser.$("button=Start with an Empty Configuration").isExisting(), false);
  await screenshot(`damaged-01-${first.name}.png`);

  // What lost the file before: a save of the page's empty configuration, by any road.
  const tries = await inPage(
    browser,
    `const out = [];
     for (const [cmd, args] of [
       ["config_save", { config: { version: 2, groups: [{ id: "g", name: "New group" }], connections: [] } }],
       ["config_save_raw", { raw: "version: 2\\n" }],
       ["vault_change_password", { config: { version: 2, groups: [], connections: [] }, currentPassword: "anything", newPassword: "password1" }],
     ]) {
       try { await ipc.invoke(cmd, args); out.push(cmd + ": saved"); } catch (e) { out.push(String(e)); }
     }
     return out;`,
  );
  assert.ok(!tries.e, tries.e);
  for (const t of tries.r) assert.match(t, /^configuration not saved: the file on disk did not load/);
  assert.ok(sameBytes(configFile, first.bytes));

  let n = 2;
  for (const kind of rest) {
    put(kind.bytes);
    const attempt = await (await errorScreen()).getAttribute("data-load-attempt");
    await browser.$("button=Try Again").click();
    await waitFor(`the ${kind.name} error`, async () => (await (await errorScreen()).getAttribute("data-load-attempt")) !== attempt);
    const text = await errorText();
    assert.match(text, kind.error, kind.name);
    assert.ok(sameBytes(configFile, kind.bytes), `${kind.name}: the file changed`);
    if (n <= 3 || kind.name === "version-3") await screenshot(`damaged-${String(n).padStart(2, "0")}-${kind.name}.png`);
    n++;
  }
});

test("a damaged vault says so; moving aside keeps every byte and only then starts empty", async () => {
  const bytes = `${good}vault:\n  salt: 'not base64!'\n  nonce: AAAAAAAAAAAAAAAA\n  ciphertext: AAAA\n`;
  put(bytes);
  await restart();
  const screen = await errorScreen();
  await screen.waitForDisplayed({ timeout: 30000 });
  assert.equal(await screen.getAttribute("data-config-error"), "vault");
  assert.match(await screen.getText(), /Your vault is damaged/);
  assert.match(await errorText(), /^invalid vault salt: /);
  assert.equal(await browser.$('[aria-label="Vault Locked"]').isExisting(), false);
  await screenshot("damaged-20-vault.png");

  await browser.$("button=Move File Aside").click();
  const moved = await browser.$("[data-config-moved-to]");
  await moved.waitForDisplayed({ timeout: 20000 });
  const copy = (await moved.getText()).match(/moved to (\S+)\./)[1];
  assert.equal(path.dirname(copy), dir);
  assert.match(path.basename(copy), /^config\.yaml\.damaged-\d{8}T\d{6}Z$/);
  assert.ok(sameBytes(copy, bytes), "the dated copy differs from the original");
  assert.equal(existsSync(configFile), false);
  await screenshot("damaged-21-moved-aside.png");

  await browser.$("button=Start with an Empty Configuration").click();
  await browser.$('[data-testid="first-run"]').waitForDisplayed({ timeout: 20000 });
  assert.equal(await browser.$("[data-config-error]").isExisting(), false);
  assert.ok(sameBytes(copy, bytes));
  assert.deepEqual(readdirSync(dir).filter((f) => f.startsWith("config.yaml") && !f.endsWith(".lock")), [path.basename(copy)]);
});

test("a folder others can write to is refused without a move; a hand-written file is not rewritten at start", async () => {
  const handWritten = "# my connections\nversion: 2\nappearanceSettings:\n  theme: light\nmyOwnKey: kept\n";
  put(handWritten);
  chmodSync(dir, 0o777);
  await restart();
  await (await errorScreen()).waitForDisplayed({ timeout: 30000 });
  assert.match(await errorText(), /^unsafe config folder: .* is writable by other users/);
  assert.equal(await browser.$("button=Move File Aside").isExisting(), false);
  await screenshot("damaged-30-unsafe-folder.png");

  chmodSync(dir, 0o700);
  await browser.$("button=Try Again").click();
  await waitFor("the error screen to go", async () => !(await browser.$("[data-config-error]").isExisting()));
  // The light theme is derived in memory; the file keeps its comment and unknown key.
  await waitFor("the light theme", async () =>
    (await browser.execute(() => getComputedStyle(document.querySelector('[data-testid="tab-strip"]')).backgroundColor)) ===
    "rgb(248, 249, 250)",
  );
  await new Promise((r) => setTimeout(r, 1000));
  assert.ok(sameBytes(configFile, handWritten), "the file was rewritten at start");
  await screenshot("damaged-31-home-after-fix.png");
});
