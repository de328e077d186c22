// The whole page on the mock bridge: start-up decides between the first-run setup, the lock screen and
// the shell, and a tab kind without a view says so.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, it, vi } from "vitest";
import { installMockBridge } from "../core/bridge";
import { resetConfigQueue, useConfigStore } from "../core/config-store";
import { emptyConfig } from "../core/config-types";
// The lock and setup screens are the settings module's part of the window.
import "../settings/register";
import "../home/register";
import { Shell } from "./Shell";
import { useTabStore } from "./tab-store";

let root: ReturnType<typeof createRoot> | null = null;

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  resetConfigQueue();
});

async function mount(isFirstRun: boolean, unlock: { isDefaultPassword: boolean; isRemembered: boolean }) {
  const bridge = installMockBridge({
    config_load_with_first_run_flag: () => ({ config: emptyConfig(), isFirstRun }),
    vault_auto_unlock: () => ({ entries: [], ...unlock }),
    theme_list_custom: () => [],
    set_menu_enabled: () => null,
    "plugin:window|is_maximized": () => true,
    "plugin:window|set_title": () => null,
    "plugin:updater|check": () => null,
  });
  document.body.innerHTML = '<div id="splash"></div><div id="root"></div>';
  root = createRoot(document.getElementById("root")!);
  await act(async () => root!.render(<Shell />));
  await vi.waitFor(() => expect(useConfigStore.getState().isLoaded).toBe(true));
  await act(async () => undefined);
  return bridge;
}

it.each([
  [true, { isDefaultPassword: true, isRemembered: false }, "Welcome to Zorvyn", true],
  [false, { isDefaultPassword: false, isRemembered: false }, "Vault Locked", false],
  [false, { isDefaultPassword: false, isRemembered: true }, "Home", true],
])("first run %s, %j shows %s", async (firstRun, unlock, text, menuEnabled) => {
  const bridge = await mount(firstRun, unlock);
  expect(document.body.textContent).toContain(text);
  // Fading, or already gone when a loaded machine took longer than the fade.
  const splash = document.getElementById("splash");
  expect(splash === null || splash.classList.contains("fade-out")).toBe(true);
  expect(bridge.calls.find((c) => c.cmd === "set_menu_enabled")?.args).toEqual({ enabled: menuEnabled });
});

it("a tab kind without a view shows an honest placeholder, and the window title follows the tab", async () => {
  await mount(false, { isDefaultPassword: false, isRemembered: true });
  await act(async () => useTabStore.getState().openFtpTransferTab({ id: "f", name: "box" }));
  expect(document.querySelector('[data-testid="not-available"]')?.textContent).toContain("FTP transfer is not available yet");
  expect(document.title).toBe("FTP: box - Zorvyn");
});

it("Ctrl+Shift+H from the header's snippet toggle puts the keyboard in Home", async () => {
  await mount(false, { isDefaultPassword: false, isRemembered: true });
  await act(async () => useTabStore.setState((s) => ({ tabs: [...s.tabs, { id: "t", title: "Terminal", mode: "local", createdAt: 1 }], activeTabId: "t" })));
  const toggle = document.querySelector<HTMLElement>('button[aria-label="Toggle snippet sidebar"]')!;
  await act(async () => toggle.focus());
  await act(async () => void toggle.dispatchEvent(new KeyboardEvent("keydown", { key: "H", code: "KeyH", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true })));
  expect(useTabStore.getState().activeTabId).toBe("home");
  await vi.waitFor(() => expect(document.activeElement?.closest('[data-tab-content="home"]')).not.toBeNull());
});
