// The Connections section against the real stores, with the back end replaced by the mock bridge.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { installMockBridge, type MockBridge } from "../core/bridge";
import { resetConfigQueue, useConfigStore } from "../core/config-store";
import { useContextMenu } from "../shell/components/ContextMenu";
import { useTabStore } from "../shell/tab-store";
import { ConnectionsSection } from "./connections-section";

// The form loads with its first use; loaded up front here, it opens within its act().
await import("./editor/connection-dialog");

let root: Root;
let host: HTMLDivElement;
let bridge: MockBridge;

const saved = () => bridge.calls.filter((c) => c.cmd === "config_save").map((c) => c.args.config as { groups: { name: string }[] });

beforeEach(async () => {
  resetConfigQueue();
  bridge = installMockBridge({
    config_save: () => null,
    vault_set_entries: (a) => ({ ...(a.config as object), vault: { salt: "s", nonce: "n", ciphertext: "c" } }),
  });
  useConfigStore.setState({
    config: {
      version: 2,
      groups: [{ id: "g1", name: "Prod" }],
      connections: [
        { id: "c1", name: "web", host: "web.lan", port: 22, user: "zt", securityType: "password", groupId: "g1" },
        { id: "c2", name: "db", host: "db.lan", port: 22, user: "zt", securityType: "password" },
      ],
    },
    vaultEntries: [],
    vaultStatus: "unlocked",
    isLoaded: true,
  } as never);
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root.render(<ConnectionsSection />));
});

afterEach(async () => {
  await act(async () => root.unmount());
  document.body.innerHTML = "";
});

const q = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel);
const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text)!;
const press = async (el: Element, key: string, shiftKey = false) =>
  act(async () => {
    el.dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey, bubbles: true }));
  });
function setInput(el: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  setter.call(el, value);
  el.dispatchEvent(new Event("input", { bubbles: true }));
}

describe("connections section", () => {
  test("one tab stop: the focus index moves with the arrows and returns to the first card on a new search", async () => {
    const tabbable = () => [...document.querySelectorAll('[tabindex="0"]')].map((e) => e.getAttribute("aria-label"));
    expect(tabbable()).toEqual(["Prod"]);
    await press(q('[data-group-id="g1"]')!, "ArrowRight");
    expect(tabbable()).toEqual(["web"]);
    await press(q('[data-connection-id="c1"]')!, "ArrowRight");
    await press(q('[data-connection-id="c2"]')!, "ArrowRight");
    expect(tabbable()).toEqual(["db"]);
    await act(async () => setInput(q<HTMLInputElement>('input[aria-label="Search"]')!, "w"));
    expect(tabbable()).toEqual(["web"]);
  });

  test("Enter on a group card opens it; the breadcrumb leads back", async () => {
    await press(q('[data-group-id="g1"]')!, "Enter");
    expect(document.body.textContent).toContain("Connections in Prod");
    expect(q('[data-connection-id="c2"]')).toBeNull();
    await act(async () => button("Back").click());
    expect(q('[data-connection-id="c2"]')).not.toBeNull();
  });

  test.each([
    ["Shift+F10", "F10", true],
    ["the context-menu key", "ContextMenu", false],
  ])("%s on a card opens its menu; File Transfer opens the host's transfer tab", async (_name, key, shift) => {
    const labels = () => useContextMenu.getState().menu?.items.map((i) => ("label" in i ? i.label : "-"));
    await press(q('[data-group-id="g1"]')!, key, shift);
    expect(labels()).toContain("Add Sub-group");
    await act(async () => useContextMenu.getState().close());
    await press(q('[data-connection-id="c2"]')!, key, shift);
    expect(labels()).toEqual(["Connect", "File Transfer", "-", "Edit", "Forget Host", "Delete"]);
    const item = useContextMenu.getState().menu!.items[1];
    await act(async () => ("onSelect" in item ? item.onSelect() : undefined));
    expect(useTabStore.getState().tabs.find((t) => t.mode === "transfer-sftp")?.connection).toMatchObject({ host: "db.lan" });
    await act(async () => useContextMenu.getState().close());
  });

  test("a failed save keeps the Create Group dialog open and the store unchanged", async () => {
    await act(async () => button("New group").click());
    await act(async () => setInput(q<HTMLInputElement>("#group-name")!, " Ops "));
    bridge.fail("config_save", "failed to write config tmp file: disk full");
    await act(async () => button("Create").click());
    expect(q('[role="dialog"][aria-label="Create Group"]')).not.toBeNull();
    expect(useConfigStore.getState().config.groups).toHaveLength(1);
  });

  test("Connect & Save hands the key passphrase to the terminal as keyPassphrase and saves no secret in the record", async () => {
    await act(async () => useTabStore.getState().setIsQuickConnectOpen(true));
    await act(async () => {
      setInput(q<HTMLInputElement>("#ssh-host")!, "10.0.0.5");
      setInput(q<HTMLInputElement>("#ssh-user")!, "root");
    });
    await act(async () => [...document.querySelectorAll<HTMLElement>('[aria-label="Security Type"] [role="radio"]')].find((b) => b.textContent === "Key")!.click());
    const keyArea = q<HTMLTextAreaElement>("#ssh-key")!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(keyArea, "PRIVATE KEY");
      keyArea.dispatchEvent(new Event("input", { bubbles: true }));
      setInput(q<HTMLInputElement>("#ssh-passphrase")!, "pass phrase");
    });
    await act(async () => button("Connect & Save").click());
    const tab = useTabStore.getState().tabs.find((t) => t.mode === "connection")!;
    expect(tab.connection).toMatchObject({ host: "10.0.0.5", keyValue: "PRIVATE KEY", keyPassphrase: "pass phrase" });
    await act(async () => {});
    const record = useConfigStore.getState().config.connections.at(-1)!;
    expect(record).toMatchObject({ name: "10.0.0.5", securityType: "key" });
    expect(record.vaultId).toBeTruthy();
    expect(JSON.stringify(saved().at(-1))).not.toMatch(/PRIVATE KEY|pass phrase/);
  });
});
