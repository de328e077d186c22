// The Group Ordering page's forms on the mock bridge (dragging is tested in the real window).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createElement } from "react";
import { installMockBridge } from "../../core/bridge";
import { resetConfigQueue, useConfigStore } from "../../core/config-store";
import { emptyConfig, type ConfigGroup } from "../../core/config-types";
import { byText, click, flush, mount, typeInto, unmount } from "../test-dom";
import GroupOrderingPage from "./GroupOrderingPage";

// Mounted views on a loaded machine (CI has two cores) take longer than the default 5 s.
vi.setConfig({ testTimeout: 20_000 });

const initial = useConfigStore.getState();
const G: ConfigGroup[] = [
  { id: "a", name: "A" },
  { id: "b", name: "B", parent: "a" },
  { id: "c", name: "C" },
  { id: "o", name: "Orphan", parent: "gone" },
];
const groups = () => useConfigStore.getState().config.groups.map((g) => (g.parent ? `${g.name}<${g.parent}` : g.name)).join(" ");
const message = () => document.querySelector('[role="alert"]')?.textContent ?? "";
const row = (id: string) => document.querySelector(`[data-group-row="${id}"]`)!;
const editParent = () => document.querySelectorAll("select")[1] as HTMLSelectElement;

async function choose(select: HTMLSelectElement, value: string) {
  const { act } = await import("react");
  await act(async () => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

beforeEach(async () => {
  resetConfigQueue();
  useConfigStore.setState({ ...initial, config: { ...emptyConfig(), groups: G }, isLoaded: true, vaultStatus: "unlocked" }, true);
  installMockBridge({ config_save: () => null });
  await mount(createElement(GroupOrderingPage));
});
afterEach(() => unmount());

describe("Update Group", () => {
  it("lists the table in tree order with the parent column", () => {
    const rows = [...document.querySelectorAll("[data-group-row]")].map((r) => [...r.querySelectorAll("td")].slice(0, 2).map((td) => td.textContent));
    expect(rows).toEqual([
      ["A", "Root"],
      ["└B", "A"],
      ["C", "Root"],
      ["Orphan", "Unknown"],
    ]);
  });

  it("a name-only change keeps the place; a parent change moves the group to the end of its new siblings", async () => {
    await click(row("b"));
    await typeInto(document.querySelector('input[aria-label="Selected group name"]')!, "Bee");
    await click(byText("Save"));
    await vi.waitFor(() => expect(groups()).toBe("A Bee<a C Orphan<gone"));
    await choose(editParent(), "c");
    await click(byText("Save"));
    await vi.waitFor(() => expect(groups()).toBe("A C Orphan<gone Bee<c"));
  });

  it("refuses an empty name, and a parent below the group never reaches the picker or the store", async () => {
    await click(row("a"));
    // The picker leaves out the group itself and what lies below it.
    expect([...editParent().options].map((o) => o.value)).toEqual(["", "c", "o"]);
    await typeInto(document.querySelector('input[aria-label="Selected group name"]')!, "   ");
    await click(byText("Save"));
    expect(message()).toBe("Group name is required.");
    expect(groups()).toBe("A B<a C Orphan<gone");
  });

  it("Set Parent with Move to root removes a parent that names a missing group", async () => {
    await click(row("o"));
    const setParent = byText("Set Parent") as HTMLButtonElement;
    expect(setParent.disabled).toBe(false);
    await click(setParent);
    await vi.waitFor(() => expect(groups()).toBe("A B<a C Orphan"));
    await flush();
    expect((byText("Set Parent") as HTMLButtonElement).disabled).toBe(true);
  });

  it("Delete asks first and takes the child groups with it", async () => {
    const confirm = vi.fn().mockReturnValueOnce(false).mockReturnValueOnce(true);
    window.confirm = confirm;
    await click(row("a"));
    await click(byText("Delete"));
    expect(confirm).toHaveBeenLastCalledWith('Delete group "A" and all child groups? This also removes related group assignments.');
    expect(groups()).toBe("A B<a C Orphan<gone");
    await click(byText("Delete"));
    await vi.waitFor(() => expect(groups()).toBe("C Orphan<gone"));
    expect((document.querySelector('input[aria-label="Selected group name"]') as HTMLInputElement).disabled).toBe(true);
  });

  it("Add puts a new group under the chosen parent and keeps that choice", async () => {
    await typeInto(document.querySelector('input[aria-label="New group name"]')!, " D ");
    await choose(document.querySelectorAll("select")[0] as HTMLSelectElement, "c");
    await click(byText("Add Group", "button"));
    await vi.waitFor(() => expect(groups()).toBe("A B<a C Orphan<gone D<c"));
    expect((document.querySelector('input[aria-label="New group name"]') as HTMLInputElement).value).toBe("");
    expect((document.querySelectorAll("select")[0] as HTMLSelectElement).value).toBe("c");
  });
});
