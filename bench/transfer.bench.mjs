// The transfer views in the real window: (1) from opening a 10,000-entry folder in a pane to its rows
// drawn, beside the bare listing command and `ls -l`; (2) the rate of a 1 GiB SFTP upload shown in
// the SFTP view, beside the same queued upload with no view drawing it and, when its executable is
// given (ZORVYN_SFTP_BENCH), our copy loop with no window at all. Needs the sshd test peer
// (ZORVYN_TEST_SSH_* with a password). Run by scripts/bench under Xvfb.
import { after, before, test } from "node:test";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { inPage as runInPage, openSession } from "../tests/e2e/session.mjs";

const env = process.env;
const SSH = { host: env.ZORVYN_TEST_SSH_HOST, port: Number(env.ZORVYN_TEST_SSH_PORT), user: env.ZORVYN_TEST_SSH_USER, password: env.ZORVYN_TEST_SSH_PASSWORD };
if (!SSH.host || !SSH.password) throw new Error("the sshd test peer is not running with a password (ZORVYN_TEST_SSH_*)");
const RUNS = 7;
const UPLOAD_RUNS = 3;
const MIB = Number(env.ZORVYN_SFTP_BENCH_MIB || 1024);
const work = path.join(env.HOME, "bench");
const tenK = path.join(work, "tenk");
const small = path.join(work, "small");
const upload = path.join(work, "up", "bench-upload.bin");
const remoteHome = execFileSync("getent", ["passwd", SSH.user], { encoding: "utf8" }).split(":")[5];
let browser;

const inPage = async (body) => {
  const got = await runInPage(browser, body);
  if (got.e) throw new Error(got.e);
  return got.r;
};
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const fingerprint = () =>
  `${execFileSync("ssh-keygen", ["-lf", env.ZORVYN_TEST_SSH_HOST_KEY_PUB], { encoding: "utf8" }).split("SHA256:")[1].slice(0, 43)}=`;

before(async () => {
  rmSync(work, { recursive: true, force: true });
  mkdirSync(tenK, { recursive: true });
  for (let i = 0; i < 10_000; i++) writeFileSync(path.join(tenK, `f${String(i).padStart(5, "0")}.dat`), "");
  mkdirSync(small);
  for (let i = 0; i < 100; i++) writeFileSync(path.join(small, `f${String(i).padStart(5, "0")}.dat`), "");
  mkdirSync(path.dirname(upload), { recursive: true });
  execFileSync("sh", ["-c", `head -c ${MIB * 1024 * 1024} /dev/urandom > '${upload}'`]);
  const cfgDir = path.join(env.XDG_CONFIG_HOME, "zorvyn");
  mkdirSync(cfgDir, { recursive: true, mode: 0o700 });
  writeFileSync(path.join(cfgDir, "config.yaml"), "version: 2\ngroups: []\nconnections: []\n", { mode: 0o600 });
  browser = await openSession();
  await (await browser.$('[data-view="home"]')).waitForDisplayed({ timeout: 30000 });
  await inPage(`
    const { config } = await ipc.invoke("config_load_with_first_run_flag", {});
    const sealed = await ipc.invoke("vault_set_entries", { config, entries: [{ id: "v-ssh", name: "sshd", secret: ${JSON.stringify(SSH.password)} }] });
    sealed.connections = [{ id: "c-ssh", name: "bench sshd", host: ${JSON.stringify(SSH.host)}, port: ${SSH.port}, user: ${JSON.stringify(SSH.user)}, securityType: "password", vaultId: "v-ssh" }];
    sealed.knownHosts = [{ host: ${JSON.stringify(SSH.host)}, port: ${SSH.port}, fingerprint: ${JSON.stringify(fingerprint())} }];
    await ipc.invoke("config_save", { config: sealed });`);
  await browser.execute(() => location.reload());
  await (await browser.$('[data-connection-id][aria-label="bench sshd"]')).waitForDisplayed({ timeout: 30000 });
});

after(async () => {
  await browser?.deleteSession().catch(() => {});
  rmSync(work, { recursive: true, force: true });
  rmSync(path.join(remoteHome, "bench-upload.bin"), { force: true });
});

// Opens a folder in the left pane the way a typed path does, and answers the milliseconds until its
// rows are in the document and a frame has been drawn with them.
const OPEN_AND_DRAW = `
  const pane = document.querySelector('section[aria-hidden="false"] [data-pane-side="left"]');
  const open = async (folder, firstName) => {
    const want = folder.replace(/\\/+$/, "") + "/" + firstName;
    pane.querySelector('[data-testid="path-bar"]').click();
    await new Promise((r) => requestAnimationFrame(r));
    const input = pane.querySelector('input[aria-label="Path"]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, folder);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await new Promise((r) => setTimeout(r, 0));
    const start = performance.now();
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await new Promise((resolve) => {
      const seen = () => [...pane.querySelectorAll('[role="row"]')].some((r) => r.dataset.path === want);
      if (seen()) return resolve();
      const mo = new MutationObserver(() => { if (seen()) { mo.disconnect(); resolve(); } });
      mo.observe(pane, { subtree: true, childList: true });
    });
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return performance.now() - start;
  };`;

test("a 10,000-entry folder: opening it to its rows drawn", { timeout: 600000 }, async () => {
  await (await browser.$("button*=Local Files")).click();
  await (await browser.$('[data-transfer-view="local"] [data-pane-side="left"] [role="row"]')).waitForDisplayed({ timeout: 30000 });
  // Each sample starts from the same 100-entry folder, so none pays for the previous one's garbage.
  const got = await inPage(`${OPEN_AND_DRAW}
    const drawn = [], bare = [], hundred = [], frames = [];
    let rows = 0;
    for (let i = 0; i < ${RUNS}; i++) {
      const s = performance.now();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      frames.push(performance.now() - s);
    }
    for (let i = 0; i < ${RUNS}; i++) {
      await open(${JSON.stringify(work)}, "tenk");
      hundred.push(await open(${JSON.stringify(small)}, "f00000.dat"));
      drawn.push(await open(${JSON.stringify(tenK)}, "f00000.dat"));
      rows = pane.querySelectorAll('[role="row"]').length;
      await open(${JSON.stringify(small)}, "f00000.dat");
      const s = performance.now();
      await ipc.invoke("transfer_list_local_dir", { path: ${JSON.stringify(tenK)} });
      bare.push(performance.now() - s);
    }
    return { drawn, bare, hundred, rows, frames };`);
  const ls = [];
  for (let i = 0; i < RUNS; i++) {
    const s = performance.now();
    execFileSync("ls", ["-l", tenK], { stdio: "ignore" });
    ls.push(performance.now() - s);
  }
  const d = median(got.drawn), b = median(got.bare), l = median(ls), h = median(got.hundred), f = median(got.frames);
  console.log(
    `transfer: 10,000-entry folder opened to rows drawn: median ${d.toFixed(0)} ms; the bare listing command ${b.toFixed(0)} ms ` +
      `(drawn/bare ×${(d / b).toFixed(2)}); ls -l ${l.toFixed(0)} ms (drawn/ls ×${(d / l).toFixed(2)}); a 100-entry folder ${h.toFixed(0)} ms; ` +
      `two frames with nothing to draw ${f.toFixed(0)} ms; ${got.rows} of 10,001 rows in the document; ${RUNS} runs`,
  );
});

// Times one queued upload by its own events in the page: first "copying" to "completed".
const TIME_JOB = `
  const timeJob = (start) => new Promise(async (resolve, reject) => {
    let first = 0, jobId = null;
    const bound = setTimeout(() => reject("the upload did not end within 10 minutes"), 600000);
    const unlisten = await ipc.listen("transfer-queue-event", (e) => {
      const ev = e.payload;
      if (jobId === null && ev.status === "queued") jobId = ev.jobId;
      if (ev.jobId !== jobId) return;
      if (ev.status === "copying" && !first) first = performance.now();
      if (ev.status === "completed") { clearTimeout(bound); unlisten(); resolve(performance.now() - first); }
      if (ev.status === "error" || ev.status === "cancelled") { clearTimeout(bound); unlisten(); reject(ev.message || ev.status); }
    });
    Promise.resolve().then(start).catch((e) => { clearTimeout(bound); unlisten(); reject(String(e)); });
  });`;

test("a 1 GiB SFTP upload: its rate shown in the view against the same upload with no view", { timeout: 1800000 }, async () => {
  // Without a view: the same queued job on a session of its own, nothing drawing its progress.
  const bareRun = () =>
    inPage(`${TIME_JOB}
      await ipc.invoke("sftp_connect", { sftpId: "bench-bare", host: ${JSON.stringify(SSH.host)}, port: ${SSH.port}, username: ${JSON.stringify(SSH.user)},
        securityType: "password", password: null, keyPath: null, keyValue: null, vaultId: "v-ssh" });
      const ms = await timeJob(() => ipc.invoke("transfer_enqueue_sftp_upload", { sftpId: "bench-bare", localPath: ${JSON.stringify(upload)},
        remoteDestDir: ${JSON.stringify(remoteHome)}, destName: null }));
      await ipc.invoke("sftp_disconnect", { sftpId: "bench-bare" });
      return ms;`);

  // In the SFTP view, started from its menu, with the queue row drawing progress and rate.
  const home = await browser.$('[data-tab-id="home"]');
  await browser.execute((e) => e.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0, isPrimary: true })), home);
  const card = await browser.$('[data-connection-id][aria-label="bench sshd"]');
  await card.click({ button: "right" });
  await browser.releaseActions();
  await (await browser.$('[role="menuitem"]=File Transfer')).click();
  const left = 'section[aria-hidden="false"] [data-transfer-view="sftp"][data-connection="connected"] [data-pane-side="left"]';
  await (await browser.$(`${left} [role="row"]`)).waitForDisplayed({ timeout: 60000 });
  await inPage(`${OPEN_AND_DRAW.replace('section[aria-hidden="false"] [data-pane-side="left"]', left)}
    await open(${JSON.stringify(path.dirname(upload))}, "bench-upload.bin");`);
  const viewRun = () =>
    inPage(`${TIME_JOB}
      const row = document.querySelector(${JSON.stringify(`${left} [role="row"][data-name="bench-upload.bin"]`)});
      return timeJob(async () => {
        row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 40, clientY: 40 }));
        // The menu is drawn on the next render.
        let item;
        for (let i = 0; i < 100 && !item; i++) {
          await new Promise((r) => setTimeout(r, 20));
          item = [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent === "Upload to Remote");
        }
        if (!item) throw "no Upload to Remote item in the menu";
        item.click();
      });`);
  // A name the view would ask about: each run starts with the remote file gone, and the runs
  // alternate so neither kind always goes first.
  const remoteFile = path.join(remoteHome, "bench-upload.bin");
  const viewed = [], bare = [];
  for (let i = 0; i < UPLOAD_RUNS; i++) {
    rmSync(remoteFile, { force: true });
    const right = left.replace('"left"', '"right"');
    await inPage(`
      document.querySelector(${JSON.stringify(`${right} button[aria-label="Refresh"]`)}).click();
      for (let i = 0; i < 300 && document.querySelector(${JSON.stringify(`${right} [role="row"][data-name="bench-upload.bin"]`)}); i++)
        await new Promise((r) => setTimeout(r, 50));`);
    viewed.push(await viewRun());
    rmSync(remoteFile, { force: true });
    bare.push(await bareRun());
  }
  const rate = (ms) => MIB / (median(ms) / 1000);
  let line = `transfer: ${MIB} MiB SFTP upload (median of ${UPLOAD_RUNS}): in the SFTP view ${rate(viewed).toFixed(0)} MiB/s, ` +
    `the same queued job with no view ${rate(bare).toFixed(0)} MiB/s (view/no view ×${(rate(viewed) / rate(bare)).toFixed(2)})`;
  const standalone = env.ZORVYN_SFTP_BENCH;
  if (standalone && existsSync(standalone)) {
    const out = execFileSync(standalone, ["--benchmark_filter=BM_SftpPut_Ours", "--benchmark_format=json"], {
      encoding: "utf8",
      env: { ...env, ZORVYN_SFTP_BENCH_MIB: String(MIB) },
      stdio: ["ignore", "pipe", "ignore"],
    });
    const mibs = JSON.parse(out).benchmarks.find((b) => b.name.startsWith("BM_SftpPut_Ours"))?.["MiB/s"];
    if (mibs) line += `, our copy loop with no window ${mibs.toFixed(0)} MiB/s (view/loop ×${(rate(viewed) / mibs).toFixed(2)})`;
  }
  console.log(line);
});
