// The local transfer view mounted on the mock bridge: a folder of 10,000 entries draws only the rows
// in view, rows open and select, and the activity panel follows the queue.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, it, vi } from "vitest";
import { installMockBridge, type MockHandlers } from "../core/bridge";
import { typeInto } from "../settings/test-dom";
import { ContextMenuHost } from "../shell/components/ContextMenu";
import type { Tab } from "../shell/tab-store";
import { TransferView } from "./TransferView";

// Drawing the view in happy-dom is slow when the machine is busy; the waits are for conditions.
vi.setConfig({ testTimeout: 30_000 });
const WAIT = { timeout: 10_000 };
let root: ReturnType<typeof createRoot> | null = null;

// happy-dom lays nothing out: give every element a size so the list has a viewport to fill.
Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => 800 });
Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => 600 });
// A list is as tall as the rows it holds (the virtual list sizes a child to all of them).
Object.defineProperty(HTMLElement.prototype, "scrollHeight", {
  configurable: true,
  get(this: HTMLElement) {
    return Math.max(600, ...[...this.children].map((c) => parseFloat((c as HTMLElement).style.height) || 0));
  },
});
// Nor does it tell a list that it was scrolled: a browser fires "scroll" on the next frame.
const scrollTo = HTMLElement.prototype.scrollTo;
HTMLElement.prototype.scrollTo = function (this: HTMLElement, ...args: unknown[]) {
  (scrollTo as (...a: unknown[]) => void).apply(this, args);
  requestAnimationFrame(() => this.dispatchEvent(new Event("scroll")));
} as HTMLElement["scrollTo"];

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

const BIG = 10_000;
const bigFolder = {
  path: "/data/big",
  parentPath: "/data",
  entries: [
    { name: "sub", path: "/data/big/sub", isDir: true, isSymlink: false },
    ...Array.from({ length: BIG - 1 }, (_, i) => ({
      name: `file-${String(i).padStart(5, "0")}.bin`,
      path: `/data/big/file-${String(i).padStart(5, "0")}.bin`,
      isDir: false,
      isSymlink: false,
      size: 2048,
      modifiedMs: 0,
      permissions: "rw-r--r--",
    })),
  ],
};

let jobs = 0;
async function mountLocal(folder: { path: string; parentPath: string | null; entries: unknown[] } = bigFolder, more: MockHandlers = {}) {
  jobs = 0;
  const bridge = installMockBridge({
    transfer_list_local_dir: ({ path }) =>
      path === "/data/big/sub" ? { path: "/data/big/sub", parentPath: "/data/big", entries: [] } : folder,
    transfer_enqueue_local_copy: () => `tx-${++jobs}`,
    transfer_cancel_job: () => null,
    ...more,
  });
  document.body.innerHTML = '<div id="root" style="height: 800px"></div>';
  root = createRoot(document.getElementById("root")!);
  const tab: Tab = { id: "t1", title: "Transfer (Local)", mode: "transfer-local", createdAt: 1 };
  await act(async () =>
    root!.render(
      <>
        <TransferView tab={tab} active />
        <ContextMenuHost />
      </>,
    ),
  );
  const drawn = () =>
    document.querySelectorAll("#pane-left [role=row]").length > 0 || !!document.querySelector("#pane-left")?.textContent?.includes("This directory is empty.");
  await vi.waitFor(() => expect(drawn()).toBe(true), WAIT);
  return bridge;
}

it("a 10,000-entry folder draws a window of rows, not all of them", async () => {
  await mountLocal();
  const drawn = document.querySelectorAll("#pane-left [role=row]");
  expect(drawn.length).toBeLessThan(100);
  expect(drawn[0].getAttribute("data-name")).toBe("..");
  expect(drawn[1].textContent).toContain("Folder");
  expect(drawn[2].textContent).toContain("2.0 KB");
  expect(drawn[2].textContent).toContain("0644");
  expect(document.body.textContent).not.toContain("This directory is empty.");
  expect(document.querySelector("[data-testid=status-bar]")?.textContent).toContain("No transfers");
});

const leftRows = () => [...document.querySelectorAll<HTMLElement>("#pane-left [role=row]")].map((r) => r.dataset.name);

it("a click on a folder opens it; a folder holding nothing but the parent row is not called empty", async () => {
  const bridge = await mountLocal();
  const sub = document.querySelector<HTMLElement>('#pane-left [data-path="/data/big/sub"]')!;
  await act(async () => sub.click());
  await vi.waitFor(() => expect(leftRows()).toEqual([".."]), WAIT);
  expect(document.querySelector("#pane-left")?.textContent).not.toContain("This directory is empty.");
  expect(bridge.calls.filter((c) => c.cmd === "transfer_list_local_dir").at(-1)?.args).toEqual({ path: "/data/big/sub" });
  expect(document.querySelector("[data-testid=status-log]")?.textContent).toContain("Left pane opened /data/big/sub");
});

it("Ctrl-click selects without opening, and the footer counts the selection", async () => {
  await mountLocal();
  const rows = document.querySelectorAll<HTMLElement>("#pane-right [role=row]");
  await act(async () => {
    rows[2].dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true }));
  });
  await act(async () => {
    document.querySelectorAll<HTMLElement>("#pane-right [role=row]")[3].dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true }));
  });
  expect(document.querySelector("#pane-right footer")?.textContent).toBe("2 items selected");
});

it("Shift with the arrows selects several rows from the keyboard, and their menu copies them", async () => {
  await mountLocal();
  const row = (name: string) => document.querySelector<HTMLElement>(`#pane-left [role=row][data-name="${name}"]`)!;
  const key = (key: string, shiftKey = false) =>
    act(async () => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true })));
  await act(async () => row("sub").focus());
  await key("ArrowDown");
  expect(document.activeElement).toBe(row("file-00000.bin"));
  await key("ArrowDown", true);
  await key("ArrowDown", true);
  expect(document.activeElement).toBe(row("file-00002.bin"));
  expect(document.querySelector("#pane-left footer")?.textContent).toBe("3 items selected");
  await key("ArrowUp", true);
  expect(document.querySelector("#pane-left footer")?.textContent).toBe("2 items selected");
  await key("F10", true);
  expect([...document.querySelectorAll('[role="menuitem"]')].map((m) => m.textContent)).toContain("Copy 2 items to Right pane");
});

/** Two files of the right pane copied by its menu into the left pane's empty folder; both jobs queued. */
async function copyTwoIntoEmptyFolder() {
  const bridge = await mountLocal();
  await act(async () => document.querySelector<HTMLElement>('#pane-left [data-path="/data/big/sub"]')!.click());
  await vi.waitFor(() => expect(leftRows()).toEqual([".."]), WAIT);
  const row = (i: number) => document.querySelectorAll<HTMLElement>("#pane-right [role=row]")[i];
  for (const i of [2, 3]) await act(async () => row(i).dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true })));
  await act(async () => row(2).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 10, clientY: 10 })));
  await act(async () => [...document.querySelectorAll<HTMLElement>("[role=menuitem]")].find((b) => b.textContent === "Copy 2 items to Left pane")!.click());
  await vi.waitFor(() => expect(bridge.calls.filter((c) => c.cmd === "transfer_enqueue_local_copy")).toHaveLength(2), WAIT);
  return bridge;
}

it("a copy from the menu shows its progress as a bar and a text, then done", async () => {
  const bridge = await copyTwoIntoEmptyFolder();
  await act(async () => bridge.emit("transfer-queue-event", { jobId: "tx-1", status: "copying", progress: 40 }));
  const first = document.querySelector<HTMLElement>("[data-queue-row]")!;
  expect(first.querySelector("[data-testid=queue-status]")?.textContent).toBe("⏳ Copying... 40%");
  expect(first.querySelector<HTMLElement>("[data-testid=queue-bar]")?.style.width).toBe("40%");
  await act(async () => bridge.emit("transfer-queue-event", { jobId: "tx-1", status: "completed", progress: 100, resultPath: "/x" }));
  expect(first.querySelector("[data-testid=queue-status]")?.textContent).toBe("✓ Done (100%)");
  expect(document.querySelector("[data-testid=status-bar]")?.textContent).toContain("1/2 transfers");
});

it.each([
  // [key that opens the path field, key that leaves it, folder shown, whether the typed folder opens]
  ["Enter", "Enter", bigFolder, true],
  ["F2", "Escape", bigFolder, false],
  // With no rows to take it the list itself holds the keyboard.
  ["Enter", "Escape", { path: "/", parentPath: null, entries: [] }, false],
])("the path bar opens its field on %s; %s leaves it with the keyboard in the rows (%#)", async (open, leave, folder, opens) => {
  const bridge = await mountLocal(folder);
  const press = (key: string) =>
    act(async () => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true })));
  // happy-dom focuses any element; a browser only one with a tab index (or a control).
  const inRows = () => document.activeElement?.matches("#pane-left [data-testid=pane-rows] [tabindex], #pane-left [data-testid=pane-rows][tabindex]");
  const bar = document.querySelector<HTMLElement>("#pane-left [data-testid=path-bar]")!;
  const shown = bar.textContent;
  expect(bar.tabIndex).toBe(0);
  await act(async () => bar.focus());
  await press(open);
  const field = document.querySelector<HTMLInputElement>('#pane-left input[aria-label="Path"]')!;
  expect(document.activeElement).toBe(field);
  expect(field.value).toBe(folder.path);
  await typeInto(field, "/data/big/sub");
  await press(leave);
  expect(document.querySelector('#pane-left input[aria-label="Path"]')).toBeNull();
  expect(inRows()).toBeTruthy();
  if (opens) {
    // The new folder's rows take the keyboard over from the old ones.
    await vi.waitFor(() => expect(leftRows()).toEqual([".."]), WAIT);
    expect(inRows()).toBeTruthy();
  } else {
    expect(bridge.calls.filter((c) => c.cmd === "transfer_list_local_dir").map((c) => c.args)).not.toContainEqual({ path: "/data/big/sub" });
    expect(document.querySelector("#pane-left [data-testid=path-bar]")?.textContent).toBe(shown);
  }
});

it("rows drawn under a list that holds the keyboard take it over (the view's first focus lands while the folder loads)", async () => {
  const held: ((folder: typeof bigFolder) => void)[] = [];
  installMockBridge({ transfer_list_local_dir: () => new Promise((resolve) => held.push(resolve)) });
  document.body.innerHTML = '<div id="root" style="height: 800px"></div>';
  root = createRoot(document.getElementById("root")!);
  const tab: Tab = { id: "t1", title: "Transfer (Local)", mode: "transfer-local", createdAt: 1 };
  await act(async () => root!.render(<TransferView tab={tab} active />));
  const list = document.querySelector<HTMLElement>("#pane-left [data-testid=pane-rows]")!;
  await act(async () => list.focus());
  await act(async () => held.forEach((answer) => answer(bigFolder)));
  await vi.waitFor(() => expect(document.activeElement?.getAttribute("role")).toBe("row"), WAIT);
  expect(list.contains(document.activeElement)).toBe(true);
});

it.each([
  ["the parent row of an empty folder", { path: "/data/empty", parentPath: "/data", entries: [] }, '#pane-left [role=row][data-name=".."]'],
  ["an empty list with no parent row", { path: "/", parentPath: null, entries: [] }, "#pane-left [data-testid=pane-rows]"],
])("Shift+F10 on %s opens the folder's menu, and its New Folder the name field", async (_name, folder, target) => {
  await mountLocal(folder);
  const el = document.querySelector<HTMLElement>(target)!;
  await act(async () => el.focus());
  await act(async () => void el.dispatchEvent(new KeyboardEvent("keydown", { key: "F10", shiftKey: true, bubbles: true, cancelable: true })));
  const item = [...document.querySelectorAll<HTMLElement>("[role=menuitem]")].find((m) => m.textContent === "New Folder");
  expect(item).toBeDefined();
  await act(async () => item!.click());
  expect(document.activeElement?.id).toBe("transfer-name-input");
  expect(document.querySelector("label[for=transfer-name-input]")?.textContent).toBe(`Create in: ${folder.path}`);
});

it("a stop confirmed by the keyboard leaves it on the next job's stop button, then in the panes", async () => {
  const bridge = await copyTwoIntoEmptyFolder();
  await vi.waitFor(() => expect(document.querySelectorAll('[aria-label="Cancel this transfer"]')).toHaveLength(2), WAIT);
  for (const left of [1, 0]) {
    const stop = document.querySelector<HTMLElement>('[aria-label="Cancel this transfer"]')!;
    await act(async () => stop.focus());
    await act(async () => stop.click());
    const confirm = [...document.querySelectorAll<HTMLElement>('[role="dialog"][aria-label="Stop transfer?"] button')].find((b) => b.textContent === "Stop")!;
    await act(async () => confirm.click());
    await vi.waitFor(() => expect(document.querySelectorAll('[aria-label="Cancel this transfer"]')).toHaveLength(left), WAIT);
    if (left) expect(document.activeElement?.getAttribute("aria-label")).toBe("Cancel this transfer");
    else expect(document.activeElement?.closest("#pane-left [data-testid=pane-rows]")).not.toBeNull();
  }
  expect(bridge.calls.filter((c) => c.cmd === "transfer_cancel_job")).toHaveLength(2);
});

it("a remote view takes the keyboard into its panes once it has connected, when nothing else has it", async () => {
  let connected = () => {};
  installMockBridge({
    sftp_disconnect: () => null,
    sftp_connect: () => new Promise<null>((resolve) => (connected = () => resolve(null))),
    sftp_list_dir: () => ({ path: "/home/zt", parentPath: "/home", entries: [] }),
    transfer_list_local_dir: () => bigFolder,
  });
  document.body.innerHTML = '<div id="root" style="height: 800px"></div>';
  root = createRoot(document.getElementById("root")!);
  const tab: Tab = { id: "t2", title: "SFTP: h", mode: "transfer-sftp", createdAt: 1, connection: { host: "h", port: 22, user: "zt" } as Tab["connection"] };
  await act(async () => root!.render(<TransferView tab={tab} active />));
  await vi.waitFor(() => expect(document.querySelector("[data-transfer-view=sftp]")?.getAttribute("data-connection")).toBe("connecting"), WAIT);
  expect(document.activeElement).toBe(document.body);
  await act(async () => connected());
  await vi.waitFor(() => expect(document.activeElement?.closest("#pane-sftp-left [data-testid=pane-rows]")).not.toBeNull(), WAIT);
});

// A folder listed in name order, as the back end lists it, whose files can be renamed and deleted.
function mountChangingFolder(dir: string, parentPath: string | null, files: string[]) {
  let names = files;
  const prefix = dir.endsWith("/") ? dir : `${dir}/`;
  const entry = (name: string) => ({ name, path: prefix + name, isDir: false, isSymlink: false, size: 1, modifiedMs: 0, permissions: "rw-r--r--" });
  const base = (path: unknown) => String(path).slice(prefix.length);
  return mountLocal(bigFolder, {
    transfer_list_local_dir: () => ({ path: dir, parentPath, entries: [...names].sort().map(entry) }),
    transfer_rename_item: ({ path, newName }) => void (names = names.map((n) => (n === base(path) ? String(newName) : n))),
    transfer_delete_item: ({ path }) => void (names = names.filter((n) => n !== base(path))),
  });
}

const press = (key: string, shiftKey = false) =>
  act(async () => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true })));

// Delete from the focused row's menu, confirmed.
async function deleteFocused() {
  await press("F10", true);
  await act(async () => [...document.querySelectorAll<HTMLElement>("[role=menuitem]")].find((m) => m.textContent === "Delete")!.click());
  const dialog = document.querySelector<HTMLElement>('[role="dialog"]')!;
  await act(async () => [...dialog.querySelectorAll<HTMLElement>("button")].find((b) => b.textContent === "Delete")!.click());
}

it.each([
  // [the row far down the keyboard is on, what is done to it, the row that has the keyboard after]
  ["f-290.txt", "rename to a.txt", "a.txt"],
  ["f-290.txt", "delete", "f-291.txt"],
  ["f-299.txt", "delete", "f-298.txt"],
])("%s in a folder of 300: after a %s the keyboard is on %s", async (name, action, want) => {
  await mountChangingFolder("/data/long", "/data", Array.from({ length: 300 }, (_, i) => `f-${String(i).padStart(3, "0")}.txt`));
  await act(async () => document.querySelector<HTMLElement>("#pane-left [role=row]")!.focus());
  await press("End");
  await vi.waitFor(() => expect(document.activeElement?.getAttribute("data-name")).toBe("f-299.txt"), WAIT);
  for (let i = 299; `f-${i}.txt` !== name; i--) await press("ArrowUp");
  expect(document.activeElement?.getAttribute("data-name")).toBe(name);
  if (action === "delete") await deleteFocused();
  else {
    await press("Enter");
    const field = document.querySelector<HTMLInputElement>("#transfer-name-input")!;
    expect(document.activeElement).toBe(field);
    await typeInto(field, "a.txt");
    await press("Enter");
  }
  await vi.waitFor(() => expect(leftRows()).not.toContain(name), WAIT);
  await vi.waitFor(() => expect(document.activeElement?.getAttribute("data-name")).toBe(want), WAIT);
  expect(document.querySelector("#pane-left [aria-selected=true]")?.getAttribute("data-name")).toBe(want);
});

it("deleting the only file of a folder with no parent row leaves the keyboard in the list", async () => {
  await mountChangingFolder("/", null, ["only.txt"]);
  await act(async () => document.querySelector<HTMLElement>('#pane-left [role=row][data-name="only.txt"]')!.focus());
  await deleteFocused();
  await vi.waitFor(() => expect(leftRows()).toEqual([]), WAIT);
  await vi.waitFor(() => expect(document.activeElement).toBe(document.querySelector("#pane-left [data-testid=pane-rows]")), WAIT);
});
