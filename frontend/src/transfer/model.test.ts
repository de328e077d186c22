// The transfer views' state machine on the mock bridge: loading and history, the copy loops and
// their questions, queue tracking, stopping, drag and drop, and the remote views' connection rules.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, type MockBridge, type MockHandlers } from "../core/bridge";
import { LOG_LIMIT } from "./log";
import { createTransferModel, type TransferModel } from "./model";
import type { TransferDirEntry, TransferDirSnapshot } from "./pane";
import type { ViewTarget } from "./targets";

/** A folder tree: path → names (a trailing "/" marks a folder). */
type Tree = Record<string, string[]>;

function snapshotOf(tree: Tree, path: string): TransferDirSnapshot {
  const names = tree[path];
  if (!names) throw `path does not exist: ${path}`;
  const parent = path === "/" ? null : path.slice(0, path.lastIndexOf("/")) || "/";
  return {
    path,
    parentPath: parent,
    entries: names.map((n) => {
      const isDir = n.endsWith("/");
      const name = isDir ? n.slice(0, -1) : n;
      return { name, path: path === "/" ? `/${name}` : `${path}/${name}`, isDir, isSymlink: false, size: isDir ? undefined : 10 };
    }),
  };
}

const HOME = "/home/u";
const tree: Tree = {
  "/": ["home/"],
  "/home": ["u/"],
  [HOME]: ["docs/", "dest/", "a.txt", "b.txt", "c.txt"],
  [`${HOME}/docs`]: ["deep/"],
  [`${HOME}/docs/deep`]: [],
  [`${HOME}/dest`]: ["a.txt", "a-1.txt", "b.txt"],
};

let jobSeq = 0;
const localHandlers = (t: Tree = tree): MockHandlers => ({
  transfer_list_local_dir: ({ path }) => snapshotOf(t, (path as string | null) ?? HOME),
  transfer_enqueue_local_copy: () => `tx-${++jobSeq}`,
  transfer_cancel_job: () => null,
  transfer_stat_items: ({ paths }) =>
    (paths as string[]).map((p) => ({ name: p.slice(p.lastIndexOf("/") + 1), path: p, isDir: false, isSymlink: false, size: 5 })),
  transfer_delete_item: () => null,
  transfer_rename_item: () => null,
  transfer_create_file: () => null,
  transfer_create_dir: () => null,
  transfer_set_permissions: () => null,
  clipboard_write: () => null,
});

let models: TransferModel[] = [];
function start(target: ViewTarget, handlers: MockHandlers): { m: TransferModel; bridge: MockBridge } {
  const bridge = installMockBridge(handlers);
  const m = createTransferModel(target);
  m.mount();
  models.push(m);
  return { m, bridge };
}

/** Lets every pending promise of the model settle. */
const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
};
const logTexts = (m: TransferModel) => m.log.getState().entries.map((l) => l.text.replace(/^\S+\s(?:[AP]M\s)?/, ""));
/** The log without the listings' own lines. */
const actionLogs = (m: TransferModel) => logTexts(m).filter((l) => !/^(Left|Right|Local|Remote) pane opened /.test(l));
const called = (bridge: MockBridge, cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const entry = (path: string, isDir = false, size = 10): TransferDirEntry => ({
  name: path.slice(path.lastIndexOf("/") + 1),
  path,
  isDir,
  size,
});

beforeEach(() => {
  jobSeq = 0;
});
afterEach(() => {
  for (const m of models) m.unmount();
  models = [];
});

describe("loading a pane", () => {
  it("the first listing records no history and no log line; navigation does both", async () => {
    const { m } = start({ kind: "local" }, localHandlers());
    await settle();
    expect(m.panes.left.getState().snapshot?.path).toBe(HOME);
    expect(m.panes.left.getState().history).toEqual([]);
    expect(m.log.getState().entries).toEqual([]);
    await m.panes.left.getState().open(`${HOME}/docs`);
    expect(m.panes.left.getState()).toMatchObject({ history: [`${HOME}/docs`], historyIdx: 0, loading: false });
    expect(logTexts(m)).toEqual([`Left pane opened ${HOME}/docs`]);
  });

  it("back and forward move through [A, B, C] without changing the list", async () => {
    const { m } = start({ kind: "local" }, localHandlers());
    await settle();
    for (const p of ["/", "/home", HOME]) await m.panes.right.getState().open(p);
    expect(m.panes.right.getState()).toMatchObject({ history: ["/", "/home", HOME], historyIdx: 2 });
    await m.panes.right.getState().goBack();
    expect(m.panes.right.getState().snapshot?.path).toBe("/home");
    await m.panes.right.getState().goBack();
    expect(m.panes.right.getState()).toMatchObject({ historyIdx: 0, history: ["/", "/home", HOME] });
    expect(m.panes.right.getState().snapshot?.path).toBe("/");
    await m.panes.right.getState().goBack(); // nothing before the first entry
    expect(m.panes.right.getState().historyIdx).toBe(0);
    await m.panes.right.getState().goForward();
    expect(m.panes.right.getState()).toMatchObject({ historyIdx: 1, history: ["/", "/home", HOME] });
    expect(m.panes.right.getState().snapshot?.path).toBe("/home");
    // Opening a folder from the middle appends at the end and moves there.
    await m.panes.right.getState().open(`${HOME}/docs`);
    expect(m.panes.right.getState()).toMatchObject({ historyIdx: 3, history: ["/", "/home", HOME, `${HOME}/docs`] });
  });

  it("a failed listing shows the back end's text over the old listing and logs it", async () => {
    const { m } = start({ kind: "local" }, localHandlers());
    await settle();
    await m.panes.left.getState().open("/nope");
    expect(m.panes.left.getState()).toMatchObject({ loading: false, error: "path does not exist: /nope" });
    expect(m.panes.left.getState().snapshot?.path).toBe(HOME);
    expect(logTexts(m)[0]).toBe("Left pane error: path does not exist: /nope");
  });

  it("only the newest listing of a pane is applied", async () => {
    let releaseSlow!: () => void;
    const handlers = localHandlers();
    const plain = handlers.transfer_list_local_dir!;
    handlers.transfer_list_local_dir = (args) =>
      args.path === "/home" ? new Promise((r) => (releaseSlow = () => r(plain(args)))) : plain(args);
    const { m } = start({ kind: "local" }, handlers);
    await settle();
    const slow = m.panes.left.getState().open("/home");
    await m.panes.left.getState().open(`${HOME}/docs`);
    releaseSlow();
    await slow;
    expect(m.panes.left.getState().snapshot?.path).toBe(`${HOME}/docs`);
    expect(m.panes.left.getState().history).toEqual([`${HOME}/docs`]);
  });

  it("the log keeps the newest 80 lines", async () => {
    const { m } = start({ kind: "local" }, localHandlers());
    for (let i = 1; i <= LOG_LIMIT + 1; i++) m.log.getState().add(`line ${i}`);
    const texts = logTexts(m);
    expect(texts).toHaveLength(LOG_LIMIT);
    expect(texts[0]).toBe(`line ${LOG_LIMIT + 1}`);
    expect(texts.at(-1)).toBe("line 2");
  });
});

describe("copying in the local view", () => {
  async function localView() {
    const r = start({ kind: "local" }, localHandlers());
    await settle();
    await r.m.panes.right.getState().open(`${HOME}/dest`);
    return r;
  }

  it("an existing name asks; Keep Both sends the next free numbered name, Overwrite sends none", async () => {
    const { m, bridge } = await localView();
    const done = m.queue.getState().copy([entry(`${HOME}/a.txt`), entry(`${HOME}/b.txt`)], "left", "right", `${HOME}/dest`);
    await settle();
    expect(m.dialogs.getState().conflict).toMatchObject({ suggested: "a-2.txt", destPath: `${HOME}/dest` });
    m.dialogs.getState().answerConflict("rename");
    await settle();
    expect(m.dialogs.getState().conflict?.entry.name).toBe("b.txt");
    m.dialogs.getState().answerConflict("overwrite");
    await done;
    expect(called(bridge, "transfer_enqueue_local_copy")).toEqual([
      { sourcePath: `${HOME}/a.txt`, destinationDir: `${HOME}/dest`, destName: "a-2.txt" },
      { sourcePath: `${HOME}/b.txt`, destinationDir: `${HOME}/dest`, destName: null },
    ]);
    expect(m.queue.getState().rows.map((r) => [r.sourceFile, r.status, r.backendJobId])).toEqual([
      ["a-2.txt", "queued", "tx-1"],
      ["b.txt", "queued", "tx-2"],
    ]);
    expect(logTexts(m).slice(0, 2).reverse()).toEqual([
      `Queued: a.txt → a-2.txt into ${HOME}/dest`,
      `Queued: b.txt into ${HOME}/dest`,
    ]);
  });

  it("a second copy that meets a taken name while the first one asks waits for its turn; neither is lost", async () => {
    const { m, bridge } = await localView();
    const first = m.queue.getState().copy([entry(`${HOME}/a.txt`)], "left", "right", `${HOME}/dest`);
    await settle();
    const second = m.queue.getState().copy([entry(`${HOME}/b.txt`)], "left", "right", `${HOME}/dest`);
    await settle();
    const asked: string[] = [];
    for (const answer of ["rename", "overwrite"] as const) {
      asked.push(m.dialogs.getState().conflict!.entry.name);
      m.dialogs.getState().answerConflict(answer);
      await settle();
    }
    await Promise.all([first, second]);
    expect(asked).toEqual(["a.txt", "b.txt"]);
    expect(m.dialogs.getState().conflict).toBeNull();
    expect(called(bridge, "transfer_enqueue_local_copy").map((a) => [a.sourcePath, a.destName])).toEqual([
      [`${HOME}/a.txt`, "a-2.txt"],
      [`${HOME}/b.txt`, null],
    ]);
  });

  it("Cancel All on the second of three leaves the first queued and the others untouched", async () => {
    const { m, bridge } = await localView();
    const files = ["c.txt", "a.txt", "b.txt"].map((n) => entry(`${HOME}/${n}`));
    const done = m.queue.getState().copy(files, "left", "right", `${HOME}/dest`);
    await settle();
    m.dialogs.getState().answerConflict("cancel");
    await done;
    expect(called(bridge, "transfer_enqueue_local_copy").map((a) => a.sourcePath)).toEqual([`${HOME}/c.txt`]);
    expect(logTexts(m)[0]).toBe("Transfer cancelled by user");
  });

  it("a file dragged onto its own folder is skipped; Skip goes on with the next", async () => {
    const { m, bridge } = await localView();
    const done = m.queue.getState().copy([entry(`${HOME}/dest/a.txt`), entry(`${HOME}/b.txt`), entry(`${HOME}/c.txt`)], "right", "right", `${HOME}/dest`);
    await settle();
    m.dialogs.getState().answerConflict("skip");
    await done;
    expect(logTexts(m).slice(0, 3).reverse()).toEqual([
      "Skipped: a.txt is already in destination",
      "Skipped: b.txt",
      `Queued: c.txt into ${HOME}/dest`,
    ]);
    expect(called(bridge, "transfer_enqueue_local_copy")).toHaveLength(1);
  });

  it("no destination or nothing dragged says so and sends nothing; a failed enqueue marks only its row", async () => {
    const handlers = localHandlers();
    handlers.transfer_enqueue_local_copy = ({ sourcePath }) => {
      if (String(sourcePath).endsWith("d.txt")) throw "failed to queue transfer: disk full";
      return `tx-${++jobSeq}`;
    };
    const { m, bridge } = start({ kind: "local" }, handlers);
    await settle();
    await m.queue.getState().copy([entry("/x")], "left", "right", null);
    await m.queue.getState().copy([], "left", "right", "/tmp");
    expect(logTexts(m).slice(0, 2)).toEqual(["Error: nothing was dragged — try again", "Error: destination path not available"]);
    await m.queue.getState().copy([entry("/x/d.txt"), entry("/x/e.txt")], "left", "right", "/tmp");
    expect(m.queue.getState().rows.map((r) => r.status)).toEqual(["error", "queued"]);
    expect(m.queue.getState().rows[0].error).toBe("failed to queue transfer: disk full");
    expect(logTexts(m)).toContain("Queue FAILED: d.txt — failed to queue transfer: disk full");
    expect(called(bridge, "transfer_enqueue_local_copy")).toHaveLength(2);
  });
});

it("a view that goes ends the copy waiting on its question, and what is still on its way changes none of its stores", async () => {
  let releaseSlow!: () => void;
  const handlers = localHandlers();
  const plain = handlers.transfer_list_local_dir!;
  handlers.transfer_list_local_dir = (args) => (args.path === "/home" ? new Promise((r) => (releaseSlow = () => r(plain(args)))) : plain(args));
  const { m, bridge } = start({ kind: "local" }, handlers);
  await settle();
  await m.panes.right.getState().open(`${HOME}/dest`);
  const copying = m.queue.getState().copy([entry(`${HOME}/a.txt`), entry(`${HOME}/c.txt`)], "left", "right", `${HOME}/dest`);
  await settle();
  expect(m.dialogs.getState().conflict?.entry.name).toBe("a.txt");
  const listing = m.panes.left.getState().open("/home");
  const logged = m.log.getState().entries;
  m.unmount();
  await copying;
  releaseSlow();
  await listing;
  m.frame.getState().setSplit(30);
  m.frame.getState().togglePanel();
  m.dialogs.getState().openDialog({ kind: "alert", title: "t", text: "x" });
  expect(called(bridge, "transfer_enqueue_local_copy")).toEqual([]);
  expect(m.queue.getState().rows).toEqual([]);
  expect(m.panes.left.getState()).toMatchObject({ history: [] });
  expect(m.panes.left.getState().snapshot?.path).toBe(HOME);
  expect(m.frame.getState()).toMatchObject({ split: 50, panelShown: true });
  expect(m.dialogs.getState().dialog).toBeNull();
  expect(m.log.getState().entries).toBe(logged);
});

describe("queue tracking", () => {
  async function withRow() {
    const r = start({ kind: "local" }, localHandlers());
    await settle();
    await r.m.queue.getState().copy([entry("/src/big.iso", false, 1000)], "left", "right", "/tmp");
    return r;
  }

  it("progress moves the row; completion logs and reloads both panes; other jobs change nothing", async () => {
    const { m, bridge } = await withRow();
    bridge.emit("transfer-queue-event", { jobId: "tx-1", status: "copying", progress: 0, message: "Transfer started" });
    bridge.emit("transfer-queue-event", { jobId: "tx-1", status: "copying", progress: 140 });
    expect(m.queue.getState().rows[0]).toMatchObject({ status: "copying", progress: 100 });
    const logBefore = m.log.getState().entries.length;
    bridge.emit("transfer-queue-event", { jobId: "tx-99", status: "completed", progress: 100 });
    expect(m.log.getState().entries).toHaveLength(logBefore);
    const lists = called(bridge, "transfer_list_local_dir").length;
    bridge.emit("transfer-queue-event", { jobId: "tx-1", status: "completed", progress: 100, resultPath: "/tmp/big.iso" });
    await settle();
    expect(m.queue.getState().rows[0]).toMatchObject({ status: "completed", progress: 100 });
    expect(logTexts(m)).toContain("Done: /tmp/big.iso");
    expect(called(bridge, "transfer_list_local_dir").length).toBe(lists + 2);
  });

  it("errors and cancellations are shown with their texts", async () => {
    const { m, bridge } = await withRow();
    bridge.emit("transfer-queue-event", { jobId: "tx-1", status: "error" });
    expect(m.queue.getState().rows[0]).toMatchObject({ status: "error", error: "Transfer failed" });
    expect(logTexts(m)[0]).toBe("Copy FAILED: Unknown error");
    bridge.emit("transfer-queue-event", { jobId: "tx-1", status: "cancelled" });
    expect(logTexts(m)[0]).toBe("Cancelled: tx-1");
  });

  it("events that arrive before the enqueue answers are applied once the job id is known", async () => {
    const handlers = localHandlers();
    handlers.transfer_enqueue_local_copy = () => {
      // A tiny copy finishes before its id reaches the page.
      bridge.emit("transfer-queue-event", { jobId: "tx-fast", status: "queued", progress: 0 });
      bridge.emit("transfer-queue-event", { jobId: "tx-fast", status: "completed", progress: 100, resultPath: "/tmp/a" });
      return "tx-fast";
    };
    const { m, bridge } = start({ kind: "local" }, handlers);
    await settle();
    await m.queue.getState().copy([entry("/src/a")], "left", "right", "/tmp");
    expect(m.queue.getState().rows[0]).toMatchObject({ status: "completed", backendJobId: "tx-fast" });
    expect(logTexts(m)).toContain("Done: /tmp/a");
  });

  it("a rate follows the progress of a job whose size is known", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      const { m, bridge } = await withRow();
      bridge.emit("transfer-queue-event", { jobId: "tx-1", status: "copying", progress: 0 });
      vi.setSystemTime(Date.now() + 2000);
      bridge.emit("transfer-queue-event", { jobId: "tx-1", status: "copying", progress: 50 });
      expect(m.queue.getState().rows[0].rate).toBeCloseTo(250, 0);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("stopping a job", () => {
  it("Stop cancels by the job id, marks the row and is not undone by late progress", async () => {
    const { m, bridge } = start({ kind: "local" }, localHandlers());
    await settle();
    await m.queue.getState().copy([entry("/src/big")], "left", "right", "/tmp");
    m.queue.getState().requestStop(m.queue.getState().rows[0].id);
    expect(m.queue.getState().stopRowId).toBe(m.queue.getState().rows[0].id);
    await m.queue.getState().confirmStop();
    expect(called(bridge, "transfer_cancel_job")).toEqual([{ jobId: "tx-1" }]);
    expect(m.queue.getState().rows[0].status).toBe("cancelled");
    expect(m.queue.getState().stopRowId).toBeNull();
    expect(logTexts(m)[0]).toBe("Cancelled: big");
    bridge.emit("transfer-queue-event", { jobId: "tx-1", status: "copying", progress: 40 });
    expect(m.queue.getState().rows[0].status).toBe("cancelled");
  });

  it("a stop before the enqueue answered is sent again under the real job id", async () => {
    let answer!: (id: string) => void;
    const handlers = localHandlers();
    handlers.transfer_enqueue_local_copy = () => new Promise((r) => (answer = r));
    const { m, bridge } = start({ kind: "local" }, handlers);
    await settle();
    const copying = m.queue.getState().copy([entry("/src/big")], "left", "right", "/tmp");
    await settle();
    const pageId = m.queue.getState().rows[0].id;
    m.queue.getState().requestStop(pageId);
    await m.queue.getState().confirmStop();
    answer("tx-late");
    await copying;
    expect(called(bridge, "transfer_cancel_job")).toEqual([{ jobId: pageId }, { jobId: "tx-late" }]);
  });

  it.each([
    ["completed", { status: "completed", resultPath: "/tmp/big" }, "Not stopped, already finished: big"],
    ["error", { status: "error", message: "disk full" }, "Not stopped, already failed: big"],
  ])("a job that ended (%s) while the question was open is not reported as cancelled", async (_, ev, line) => {
    const { m, bridge } = start({ kind: "local" }, localHandlers());
    await settle();
    await m.queue.getState().copy([entry("/src/big")], "left", "right", "/tmp");
    m.queue.getState().requestStop(m.queue.getState().rows[0].id);
    bridge.emit("transfer-queue-event", { jobId: "tx-1", ...ev });
    await m.queue.getState().confirmStop();
    expect(called(bridge, "transfer_cancel_job")).toEqual([]);
    expect(m.queue.getState().rows[0].status).toBe(ev.status);
    expect(actionLogs(m)[0]).toBe(line);
    expect(actionLogs(m)).not.toContain("Cancelled: big");
  });

  it("a job that ends while the stop is on its way is not reported as cancelled either", async () => {
    const handlers = localHandlers();
    // The job's last bytes land while the stop is sent.
    handlers.transfer_cancel_job = () => (bridge.emit("transfer-queue-event", { jobId: "tx-1", status: "completed", resultPath: "/tmp/big" }), null);
    const { m, bridge } = start({ kind: "local" }, handlers);
    await settle();
    await m.queue.getState().copy([entry("/src/big")], "left", "right", "/tmp");
    m.queue.getState().requestStop(m.queue.getState().rows[0].id);
    await m.queue.getState().confirmStop();
    expect(m.queue.getState().rows[0].status).toBe("completed");
    expect(actionLogs(m).slice(0, 2)).toEqual(["Not stopped, already finished: big", "Done: /tmp/big"]);
  });

  it("a failed cancel says so", async () => {
    const { m, bridge } = start({ kind: "local" }, localHandlers());
    await settle();
    await m.queue.getState().copy([entry("/src/big")], "left", "right", "/tmp");
    bridge.fail("transfer_cancel_job", "no such job");
    m.queue.getState().requestStop(m.queue.getState().rows[0].id);
    await m.queue.getState().confirmStop();
    expect(m.queue.getState().rows[0].status).toBe("queued");
    expect(logTexts(m)[0]).toBe("Cancel failed: no such job");
  });
});

describe("item operations", () => {
  it("refuses bad or taken names before anything is sent", async () => {
    const { m, bridge } = start({ kind: "local" }, localHandlers());
    await settle();
    m.dialogs.getState().startCreate("left", "newFile");
    for (const [name, problem] of [
      ["a/b", 'Name cannot contain "/".'],
      ["a.txt", '"a.txt" already exists in this folder.'],
      ["", "Name cannot be empty."],
    ]) {
      expect(await m.dialogs.getState().confirmName(name)).toBe(problem);
    }
    expect(m.dialogs.getState().dialog?.kind).toBe("newFile");
    expect(await m.dialogs.getState().confirmName("new.txt")).toBeNull();
    expect(called(bridge, "transfer_create_file")).toEqual([{ parentPath: HOME, name: "new.txt" }]);
    expect(logTexts(m)).toContain("Created file: new.txt");

    m.dialogs.getState().startRename("left", entry(`${HOME}/a.txt`));
    expect(await m.dialogs.getState().confirmName("b.txt")).toBe('"b.txt" already exists in this folder.');
    expect(await m.dialogs.getState().confirmName("a.txt")).toBeNull(); // unchanged: nothing to do
    expect(called(bridge, "transfer_rename_item")).toEqual([]);
  });

  it("permissions: a text that is not three or four octal digits is refused", async () => {
    const { m, bridge } = start({ kind: "local" }, localHandlers());
    await settle();
    m.dialogs.getState().openDialog({ kind: "chmod", entry: entry(`${HOME}/a.txt`), side: "left" });
    await m.dialogs.getState().confirmChmod("0759");
    expect(logTexts(m)[0]).toBe("Invalid permission mode — use octal like 0755");
    m.dialogs.getState().openDialog({ kind: "chmod", entry: entry(`${HOME}/a.txt`), side: "left" });
    await m.dialogs.getState().confirmChmod("0750");
    expect(called(bridge, "transfer_set_permissions")).toEqual([{ path: `${HOME}/a.txt`, mode: 0o750 }]);
    expect(logTexts(m)[0]).toBe("Permissions set to 0750 on a.txt");
  });

  it("deleting several logs each, clears the selection and reloads once", async () => {
    const handlers = localHandlers();
    handlers.transfer_delete_item = ({ path }) => {
      if (String(path).endsWith("b.txt")) throw "Permission denied";
      return null;
    };
    const { m, bridge } = start({ kind: "local" }, handlers);
    await settle();
    m.panes.left.getState().setSelection([`${HOME}/a.txt`, `${HOME}/b.txt`]);
    const lists = called(bridge, "transfer_list_local_dir").length;
    m.dialogs.getState().openDialog({ kind: "deleteMany", entries: [entry(`${HOME}/a.txt`), entry(`${HOME}/b.txt`)], side: "left" });
    await m.dialogs.getState().confirmDelete();
    await settle();
    expect(actionLogs(m).slice(0, 2).reverse()).toEqual(["Deleted: a.txt", "Delete failed: b.txt — Permission denied"]);
    expect(m.panes.left.getState().selectedPaths).toEqual([]);
    expect(called(bridge, "transfer_list_local_dir").length).toBe(lists + 1);
  });

  it("an edit that cannot be saved keeps the editor open with the message", async () => {
    const handlers = { ...localHandlers(), transfer_read_text_file: () => "hello", transfer_write_text_file: () => Promise.reject("disk full") };
    const { m } = start({ kind: "local" }, handlers);
    await settle();
    await m.dialogs.getState().startEdit("left", entry(`${HOME}/a.txt`));
    expect(m.dialogs.getState().dialog).toMatchObject({ kind: "edit", content: "hello" });
    await expect(m.dialogs.getState().saveEdit("bye")).rejects.toBe("disk full");
    expect(m.dialogs.getState().dialog?.kind).toBe("edit");
  });
});

describe("drag and drop in the page", () => {
  function withPanes(m: TransferModel) {
    const rect = (left: number) => ({ left, right: left + 100, top: 0, bottom: 100 }) as DOMRect;
    m.drag.getState().setPaneElement("left", { getBoundingClientRect: () => rect(0) } as HTMLElement);
    m.drag.getState().setPaneElement("right", { getBoundingClientRect: () => rect(200) } as HTMLElement);
  }
  const row = (name: string) => ({ ...entry(`${HOME}/${name}`) });

  it.each([
    ["a press and release without a 6-pixel move is a click", [[4, 4]], [4, 4], [], 0],
    ["released over its own pane", [[50, 50]], [50, 50], ["[drag cancelled] released outside target pane"], 0],
    ["released between the panes", [[150, 50]], [150, 50], ["[drag cancelled] released outside target pane"], 0],
    ["dropped on the other pane (edge included)", [[200, 50]], [200, 100], ['[drop] src=[/home/u/c.txt]\n  dest="/home/u/dest"'], 1],
  ] as const)("%s", async (_what, moves, release, logs, enqueued) => {
    const { m, bridge } = start({ kind: "local" }, localHandlers());
    await settle();
    await m.panes.right.getState().open(`${HOME}/dest`);
    withPanes(m);
    m.drag.getState().pointerDown("left", row("c.txt"), 0, 0);
    for (const [x, y] of moves) m.drag.getState().pointerMove(x, y);
    m.drag.getState().pointerUp(release[0], release[1]);
    await settle();
    const lines = logTexts(m).filter((l) => l.startsWith("[drop]") || l.startsWith("[drag cancelled]"));
    expect(lines).toEqual(logs);
    expect(called(bridge, "transfer_enqueue_local_copy")).toHaveLength(enqueued);
  });

  it("the press, the start and Escape are logged; the other pane shows the overlay", async () => {
    const { m } = start({ kind: "local" }, localHandlers());
    await settle();
    withPanes(m);
    m.panes.left.getState().setSelection([`${HOME}/a.txt`, `${HOME}/b.txt`]);
    m.drag.getState().pointerDown("left", row("a.txt"), 0, 0);
    m.drag.getState().pointerMove(210, 10);
    expect(m.drag.getState().dragOver).toEqual({ left: false, right: true });
    expect(m.drag.getState().escape()).toBe(true);
    expect(m.drag.getState().dragOver).toEqual({ left: false, right: false });
    expect(logTexts(m).slice(0, 3).reverse()).toEqual([
      "[pointerdown on pane-left] dragging 2 items",
      "[drag started] 2 items from pane-left",
      "[drag cancelled] Escape",
    ]);
  });

  it("files dropped from the file manager are copied into the pane under the pointer, in the tab in front only", async () => {
    const { m, bridge } = start({ kind: "local" }, localHandlers());
    await settle();
    await m.panes.right.getState().open(`${HOME}/dest`);
    withPanes(m);
    bridge.emit("zorvyn://drag-enter", { paths: [], position: { x: 250, y: 10 } });
    expect(m.drag.getState().dragOver).toEqual({ left: false, right: true });
    bridge.emit("zorvyn://drag-leave", null);
    expect(m.drag.getState().dragOver).toEqual({ left: false, right: false });
    m.active = false;
    bridge.emit("zorvyn://drag-drop", { paths: ["/media/x.png"], position: { x: 250, y: 10 } });
    await settle();
    expect(called(bridge, "transfer_stat_items")).toEqual([]);
    m.active = true;
    bridge.emit("zorvyn://drag-drop", { paths: ["/media/x.png"], position: { x: 250, y: 10 } });
    await settle();
    expect(called(bridge, "transfer_enqueue_local_copy")).toEqual([
      { sourcePath: "/media/x.png", destinationDir: `${HOME}/dest`, destName: null },
    ]);
    expect(logTexts(m)).toContain(`External drop: 1 item(s) → ${HOME}/dest`);
  });
});

// ---- remote views ------------------------------------------------------------------------------

const sftp: ViewTarget = {
  kind: "sftp",
  sftpId: "tab-1",
  host: "box",
  port: 2222,
  user: "zt",
  securityType: "password",
  password: null,
  keyPath: null,
  keyValue: null,
  vaultId: "v1",
};

const remoteTree: Tree = { "/srv": ["up/", "a.txt"], "/srv/up": [] };

function sftpHandlers(extra: MockHandlers = {}): MockHandlers {
  return {
    ...localHandlers(),
    sftp_disconnect: () => null,
    sftp_connect: () => null,
    sftp_list_dir: ({ path }) => snapshotOf(remoteTree, (path as string | null) ?? "/srv"),
    transfer_enqueue_sftp_upload: () => `tx-${++jobSeq}`,
    transfer_enqueue_sftp_download: () => `tx-${++jobSeq}`,
    ...extra,
  };
}

describe("SFTP view", () => {
  it("connects by closing the old session first, then lists the local pane and the remote one", async () => {
    const { m, bridge } = start(sftp, sftpHandlers());
    expect(m.frame.getState().connection.status).toBe("connecting");
    await settle();
    expect(bridge.calls.map((c) => c.cmd).slice(0, 4)).toEqual(["sftp_disconnect", "sftp_connect", "transfer_list_local_dir", "sftp_list_dir"]);
    expect(called(bridge, "sftp_connect")[0]).toEqual({
      sftpId: "tab-1",
      host: "box",
      port: 2222,
      username: "zt",
      securityType: "password",
      password: null,
      keyPath: null,
      keyValue: null,
      vaultId: "v1",
    });
    expect(m.frame.getState().connection.status).toBe("connected");
    expect(logTexts(m).reverse()).toEqual(["Connecting SFTP to box:2222...", "Connected to box"]);
  });

  it("a view that goes while it connects closes the session that connect opens once it answers", async () => {
    let answer!: () => void;
    const { m, bridge } = start(sftp, sftpHandlers({ sftp_connect: () => new Promise((r) => (answer = () => r(null))) }));
    await settle();
    m.unmount();
    const closes = called(bridge, "sftp_disconnect").length;
    answer();
    await settle();
    expect(called(bridge, "sftp_disconnect")).toHaveLength(closes + 1);
    expect(bridge.calls.at(-1)?.cmd).toBe("sftp_disconnect");
    expect(called(bridge, "sftp_list_dir")).toEqual([]);
  });

  it("an untrusted host key ends in the failure state with the back end's text and nothing more is sent", async () => {
    const text = "Host box:2222 is not trusted: its host key is not in the known hosts.";
    const { m, bridge } = start(sftp, sftpHandlers({ sftp_connect: () => Promise.reject(text) }));
    await settle();
    expect(m.frame.getState().connection).toEqual({ status: "error", error: text });
    expect(logTexts(m)[0]).toBe(`SFTP connect failed: ${text}`);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["sftp_disconnect", "sftp_connect"]);
  });

  it("a refresh that finds the session gone reconnects and lists again; plain navigation only shows the error", async () => {
    let gone = false;
    const list = sftpHandlers().sftp_list_dir!;
    const { m, bridge } = start(
      sftp,
      sftpHandlers({
        sftp_list_dir: (a) => {
          if (gone) throw "SFTP session not found — try reconnecting";
          return list(a);
        },
        sftp_connect: () => {
          gone = false;
          return null;
        },
      }),
    );
    await settle();
    gone = true;
    await m.panes.right.getState().open("/srv/up");
    expect(m.panes.right.getState().error).toBe("SFTP session not found — try reconnecting");
    expect(called(bridge, "sftp_connect")).toHaveLength(1);

    const history = m.panes.right.getState().history;
    await m.panes.right.getState().refresh();
    expect(called(bridge, "sftp_connect")).toHaveLength(2);
    expect(m.panes.right.getState()).toMatchObject({ loading: false, error: null, history });
    expect(logTexts(m).slice(0, 2).reverse()).toEqual([
      "Remote SFTP session was closed. Reconnecting in background...",
      "Remote reconnected and refreshed /srv",
    ]);
  });

  it("a second failure during a recovery starts no second connect; a failed reconnect is shown", async () => {
    let connects = 0;
    let finishConnect!: () => void;
    const { m, bridge } = start(
      sftp,
      sftpHandlers({
        sftp_connect: () => {
          if (++connects === 1) return null;
          return new Promise((_, reject) => (finishConnect = () => reject("authentication failed")));
        },
      }),
    );
    await settle();
    bridge.fail("sftp_list_dir", "Unable to startup channel");
    const first = m.panes.right.getState().refresh();
    await settle();
    const second = m.panes.right.getState().refresh();
    await settle();
    expect(m.panes.right.getState().loading).toBe(true);
    finishConnect();
    await Promise.all([first, second]);
    expect(connects).toBe(2);
    expect(m.panes.right.getState()).toMatchObject({ loading: false, error: "authentication failed" });
    expect(logTexts(m)[0]).toBe("Remote reconnect failed: authentication failed");
  });

  it("uploads go left to right, downloads right to left; Keep Both sends the suggested name", async () => {
    const { m, bridge } = start(sftp, sftpHandlers());
    await settle();
    await m.queue.getState().copy([entry(`${HOME}/docs`, true), entry(`${HOME}/b.txt`)], "left", "right", "/srv");
    const down = m.queue.getState().copy([entry("/srv/a.txt")], "right", "left", HOME);
    await settle();
    expect(m.dialogs.getState().conflict?.suggested).toBe("a-1.txt");
    m.dialogs.getState().answerConflict("rename");
    await down;
    expect(called(bridge, "transfer_enqueue_sftp_upload")).toEqual([
      { sftpId: "tab-1", localPath: `${HOME}/docs`, remoteDestDir: "/srv", destName: null },
      { sftpId: "tab-1", localPath: `${HOME}/b.txt`, remoteDestDir: "/srv", destName: null },
    ]);
    expect(called(bridge, "transfer_enqueue_sftp_download")).toEqual([
      { sftpId: "tab-1", remotePath: "/srv/a.txt", localDestDir: HOME, destName: "a-1.txt" },
    ]);
    expect(logTexts(m)).toContain(`Download queued: a.txt → a-1.txt into ${HOME}`);
    bridge.emit("transfer-queue-event", { jobId: "tx-1", status: "error", message: "permission denied" });
    expect(logTexts(m)[0]).toBe("Transfer FAILED: permission denied");
  });

  it("files dropped on the local pane are copied there, asking before a name is replaced", async () => {
    const { m, bridge } = start(sftp, sftpHandlers());
    await settle();
    m.drag.getState().setPaneElement("left", { getBoundingClientRect: () => ({ left: 0, right: 100, top: 0, bottom: 100 }) } as HTMLElement);
    bridge.emit("zorvyn://drag-drop", { paths: ["/media/a.txt", "/media/new.bin"], position: { x: 10, y: 10 } });
    await settle();
    expect(m.dialogs.getState().conflict?.entry.name).toBe("a.txt");
    m.dialogs.getState().answerConflict("skip");
    await settle();
    expect(called(bridge, "transfer_enqueue_local_copy")).toEqual([
      { sourcePath: "/media/new.bin", destinationDir: HOME, destName: null },
    ]);
    expect(m.queue.getState().rows[0].id).toMatch(/^ext-\d+-[0-9a-z]{5}$/);
    expect(logTexts(m)).toContain(`External copy to local: 2 item(s) → ${HOME}`);
  });

  it("the menus follow the side", async () => {
    const { m } = start(sftp, sftpHandlers());
    await settle();
    const labels = (items: ReturnType<TransferModel["entryMenu"]>) => items.map((i) => (i.type === "separator" ? "-" : i.label));
    expect(labels(m.entryMenu("right", [entry("/srv/a.txt")]))).toEqual([
      "Download to Local", "-", "Edit", "-", "Rename", "Copy Full Path", "Permissions", "-", "New File", "New Folder", "Refresh", "-", "Delete",
    ]);
    expect(labels(m.entryMenu("left", [entry(`${HOME}/docs`, true)]))).toEqual([
      "Open", "-", "Upload to Remote", "-", "Rename", "Copy Full Path", "Permissions", "-", "New File", "New Folder", "Refresh", "-", "Delete",
    ]);
    expect(labels(m.entryMenu("right", [entry("/srv/a.txt"), entry("/srv/up", true)]))).toEqual([
      "Download 2 items to Local", "-", "Delete 2 items", "-", "New File", "New Folder", "Refresh",
    ]);
  });
});

describe("FTP view", () => {
  const ftp: ViewTarget = { kind: "ftp", ftpId: "ftp-tab-9", host: "ftp.local", port: 21, user: "u", password: "", vaultId: null };
  const ftpHandlers = (extra: MockHandlers = {}): MockHandlers => ({
    ...localHandlers(),
    ftp_connect: () => null,
    ftp_disconnect: () => null,
    ftp_list_dir: ({ path }) => snapshotOf(remoteTree, (path as string | null) ?? "/srv"),
    ftp_upload_file: () => "/srv/x",
    ftp_download_file: () => `${HOME}/x`,
    ...extra,
  });

  it("with no user it fails at once and sends nothing", async () => {
    const { m, bridge } = start({ ...ftp, user: "" } as ViewTarget, ftpHandlers());
    await settle();
    expect(m.frame.getState().connection).toEqual({ status: "error", error: "FTP connection is not configured (missing host or username)." });
    expect(bridge.calls.filter((c) => c.cmd.startsWith("ftp_"))).toEqual([]);
  });

  it("connects with an empty password as null, skips folders, transfers files at once and disconnects on unmount", async () => {
    const { m, bridge } = start(ftp, ftpHandlers({ ftp_upload_file: ({ localPath }) => {
      if (String(localPath).endsWith("c.txt")) throw "553 Could not create file.";
      return "/srv/x";
    } }));
    await settle();
    expect(called(bridge, "ftp_connect")).toEqual([{ ftpId: "ftp-tab-9", host: "ftp.local", port: 21, username: "u", password: null, vaultId: null }]);
    const lists = called(bridge, "ftp_list_dir").length;
    await m.queue.getState().copy([entry(`${HOME}/docs`, true), entry(`${HOME}/b.txt`), entry(`${HOME}/c.txt`)], "left", "right", "/srv");
    await settle();
    expect(called(bridge, "ftp_upload_file")).toEqual([
      { ftpId: "ftp-tab-9", localPath: `${HOME}/b.txt`, remoteDestDir: "/srv", destName: null },
      { ftpId: "ftp-tab-9", localPath: `${HOME}/c.txt`, remoteDestDir: "/srv", destName: null },
    ]);
    expect(m.queue.getState().rows.map((r) => [r.sourceFile, r.status, r.queued])).toEqual([
      ["b.txt", "completed", false],
      ["c.txt", "error", false],
    ]);
    expect(actionLogs(m).slice(0, 5).reverse()).toEqual([
      "Skipped: docs — folder transfers are not supported for FTP yet",
      "Uploading: b.txt into /srv",
      "Done: b.txt",
      "Uploading: c.txt into /srv",
      "Transfer FAILED: c.txt — 553 Could not create file.",
    ]);
    expect(called(bridge, "ftp_list_dir").length).toBe(lists + 1);
    m.unmount();
    expect(called(bridge, "ftp_disconnect")).toEqual([{ ftpId: "ftp-tab-9" }]);
  });
});

describe("S3 view", () => {
  const creds = { endpoint: "http://127.0.0.1:9", region: "us-east-1", accessKey: "AK", secretKey: "SK" };
  const allBuckets: ViewTarget = { kind: "s3", creds, bucket: "", subtype: "custom" };

  function s3Handlers(extra: MockHandlers = {}): MockHandlers {
    return {
      ...localHandlers(),
      s3_list_buckets: () => ["photos", "logs"],
      s3_list_dir: ({ bucket, path, continuationToken }) => {
        const key = (path as string | null) ?? "";
        const page = continuationToken === "t2" ? 2 : 1;
        return {
          path: `/${bucket}${key}`,
          parentPath: key ? `/${bucket}` : null,
          entries: [{ name: `k${page}`, path: `/${bucket}${key}/k${page}`, isDir: false, isSymlink: false, size: 3 }],
          isTruncated: page === 1,
          nextContinuationToken: page === 1 ? "t2" : null,
        };
      },
      s3_delete_object: () => null,
      transfer_enqueue_s3_upload: () => `tx-${++jobSeq}`,
      transfer_enqueue_s3_download: () => `tx-${++jobSeq}`,
      ...extra,
    };
  }

  it.each([
    [{ ...creds, accessKey: "" }, "custom", "Missing endpoint or access key."],
    [{ ...creds, endpoint: "" }, "custom", "Missing endpoint or access key."],
    [{ ...creds, accessKey: "" }, "aws", "Missing access key."],
  ])("not configured: %j (%s) says %s and sends nothing", async (c, subtype, text) => {
    const { m, bridge } = start({ kind: "s3", creds: c, bucket: "", subtype }, s3Handlers());
    await settle();
    expect(m.frame.getState().connection).toEqual({ status: "unconfigured", error: text });
    expect(bridge.calls).toEqual([]);
  });

  it("without a bucket the pane lists the buckets; a bucket opens at its root, whose parent leads back", async () => {
    const { m, bridge } = start(allBuckets, s3Handlers());
    await settle();
    expect(m.panes.right.getState().snapshot).toMatchObject({ path: "bucket://", entries: [{ name: "photos", path: "bucket://photos", isDir: true }, { name: "logs" }] });
    expect(logTexts(m)).toEqual(["Connected — browsing all buckets"]);
    expect(m.entryMenu("right", [m.panes.right.getState().snapshot!.entries[0]]).map((i) => (i.type === "separator" ? "-" : i.label))).toEqual(["Open"]);
    expect(m.paneMenu("right").map((i) => (i.type === "separator" ? "-" : i.label))).toEqual(["Refresh"]);
    await m.panes.right.getState().open("bucket://photos");
    expect(called(bridge, "s3_list_dir")[0]).toEqual({ ...creds, bucket: "photos", path: null, continuationToken: null });
    expect(m.panes.right.getState().snapshot).toMatchObject({ path: "bucket://photos", parentPath: "bucket://", entries: [{ path: "bucket://photos/k1" }] });
    await m.panes.right.getState().open("bucket://photos/sub");
    expect(called(bridge, "s3_list_dir")[1]).toMatchObject({ bucket: "photos", path: "/sub" });
    expect(m.panes.right.getState().snapshot).toMatchObject({ path: "bucket://photos/sub", parentPath: "bucket://photos" });
  });

  it("deleting or renaming a whole bucket is refused and sends nothing", async () => {
    const { m, bridge } = start(allBuckets, s3Handlers());
    await settle();
    const bucket = entry("bucket://photos", true);
    m.dialogs.getState().openDialog({ kind: "delete", entry: bucket, side: "right" });
    await m.dialogs.getState().confirmDelete();
    m.dialogs.getState().openDialog({ kind: "deleteMany", entries: [bucket, entry("bucket://logs", true)], side: "right" });
    await m.dialogs.getState().confirmDelete();
    m.dialogs.getState().startRename("right", bucket, false);
    await m.dialogs.getState().confirmName("pics");
    m.dialogs.getState().startCreate("right", "newDir");
    expect(called(bridge, "s3_delete_object")).toEqual([]);
    expect(actionLogs(m).slice(0, 5).reverse()).toEqual([
      "Deleting an entire bucket isn't supported here.",
      "Skipped photos: deleting an entire bucket isn't supported here.",
      "Skipped logs: deleting an entire bucket isn't supported here.",
      "Renaming an entire bucket isn't supported here.",
      "Select a bucket first before creating a folder.",
    ]);
  });

  it("the next page is appended by token, and the marker goes when no token comes back", async () => {
    const { m, bridge } = start({ kind: "s3", creds, bucket: "b", subtype: "custom" }, s3Handlers());
    await settle();
    expect(m.panes.right.getState()).toMatchObject({ hasMore: true });
    m.panes.right.getState().setSelection(["/b/k1"]);
    await m.panes.right.getState().loadMore();
    expect(called(bridge, "s3_list_dir")[1]).toMatchObject({ bucket: "b", path: "/b", continuationToken: "t2" });
    expect(m.panes.right.getState().snapshot?.entries.map((e) => e.name)).toEqual(["k1", "k2"]);
    expect(m.panes.right.getState()).toMatchObject({ hasMore: false, selectedPaths: ["/b/k1"], history: [] });
    await m.panes.right.getState().loadMore(); // no token: nothing is asked
    expect(called(bridge, "s3_list_dir")).toHaveLength(2);
  });

  it("a 2 GiB file and a small one ask once naming only the large one; Cancel queues neither", async () => {
    const { m, bridge } = start({ kind: "s3", creds, bucket: "b", subtype: "custom" }, s3Handlers());
    await settle();
    const files = [entry(`${HOME}/huge.iso`, false, 2 * 1024 ** 3), entry(`${HOME}/small.txt`, false, 10)];
    let done = m.queue.getState().copy(files, "left", "right", "/b");
    await settle();
    expect(m.dialogs.getState().largeFiles).toEqual(["huge.iso"]);
    m.dialogs.getState().answerLargeFiles(false);
    await done;
    expect(called(bridge, "transfer_enqueue_s3_upload")).toEqual([]);
    expect(logTexts(m)[0]).toBe("Transfer cancelled — file too large. Cancel the transfer or confirm to proceed.");
    done = m.queue.getState().copy(files, "left", "right", "/b");
    await settle();
    m.dialogs.getState().answerLargeFiles(true);
    await done;
    expect(called(bridge, "transfer_enqueue_s3_upload").map((a) => a.localPath)).toEqual([`${HOME}/huge.iso`, `${HOME}/small.txt`]);
    expect(called(bridge, "transfer_enqueue_s3_upload")[0]).toEqual({ ...creds, bucket: "b", localPath: `${HOME}/huge.iso`, remoteDestDir: "/b", destName: null });
  });

  it("a download names the local file; bucket paths go out as bucket and key", async () => {
    const { m, bridge } = start(allBuckets, s3Handlers());
    await settle();
    await m.queue.getState().copy([entry("bucket://photos/2024/cat.jpg")], "right", "left", HOME);
    expect(called(bridge, "transfer_enqueue_s3_download")).toEqual([
      { ...creds, bucket: "photos", remotePath: "/2024/cat.jpg", localDest: `${HOME}/cat.jpg` },
    ]);
    m.dialogs.getState().startRename("right", entry("bucket://photos/2024", true));
    expect(m.dialogs.getState().dialog).toMatchObject({ kind: "alert", title: "Folder Rename Not Supported" });
  });
});
