// The window-wide key bindings and the UI zoom keys.
import { useEffect } from "react";
import { useConfigStore } from "../core/config-store";
import { isMac } from "../core/platform";
import { useCloseFlow } from "./close-flow";
import { applyZoom, effectiveShortcuts, matchShortcut, nextZoom, zoomKind } from "./shortcuts";
import { useShellUi } from "./shell-ui";
import { TERMINAL_MODES, terminalSessionId, useTabStore } from "./tab-store";

type ActionHandler = () => boolean | void;
const handlers = new Map<string, ActionHandler[]>();

/**
 * Lets a view take part in an action: `close-tab` on a workspace closes its active file first, a
 * database tab its sub-tab. A handler that returns true has done the action.
 */
export function registerShortcutHandler(action: string, handler: ActionHandler): () => void {
  const list = handlers.get(action) ?? [];
  list.push(handler);
  handlers.set(action, list);
  return () => handlers.set(action, (handlers.get(action) ?? []).filter((h) => h !== handler));
}

const viewHandled = (action: string) => (handlers.get(action) ?? []).some((h) => h() === true);

const modalOpen = () => document.querySelector('[role="dialog"]') !== null;

export function runAction(action: string): void {
  const tabs = useTabStore.getState();
  const active = tabs.tabs.find((t) => t.id === tabs.activeTabId);
  if (viewHandled(action)) return;
  switch (action) {
    case "toggle-spotlight": {
      const ui = useShellUi.getState();
      ui.setSpotlightOpen(!ui.spotlightOpen);
      return;
    }
    case "new-tab":
      void tabs.addNewTab();
      return;
    case "close-tab":
      if (active) useCloseFlow.getState().requestClose(active.id);
      return;
    case "force-reconnect":
      if (active && TERMINAL_MODES.has(active.mode) && !modalOpen()) tabs.requestReconnect(terminalSessionId(active));
      return;
    case "open-settings":
      tabs.openSettingsTab();
      return;
    case "switch-tab-home":
      tabs.setActiveTab("home");
      return;
    case "switch-tab-last": {
      const last = [...tabs.tabs].reverse().find((t) => t.mode !== "settings");
      if (last) tabs.setActiveTab(last.id);
      return;
    }
    default: {
      const m = /^switch-tab-([1-8])$/.exec(action);
      if (m) {
        const target = tabs.tabs.filter((t) => t.id !== "home")[Number(m[1]) - 1];
        if (target) tabs.setActiveTab(target.id);
      }
    }
  }
}

// A vault modal, or a shortcut field that is recording the next combination, takes every key itself.
const keysTaken = () => document.querySelector("[data-vault-modal], [data-recording-shortcut]") !== null;

const fromTerminal = (e: KeyboardEvent) =>
  e.target instanceof HTMLElement && e.target.classList.contains("xterm-helper-textarea");

export function useGlobalKeys(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (keysTaken()) return;
      const config = useConfigStore.getState().config;
      const action = matchShortcut(effectiveShortcuts(config.shortcuts, isMac()), e, fromTerminal(e));
      if (!action) return;
      e.preventDefault();
      e.stopPropagation();
      runAction(action);
    };
    const onZoom = (e: KeyboardEvent) => {
      if (document.querySelector("[data-recording-shortcut]")) return;
      const kind = zoomKind(e, isMac());
      if (!kind) return;
      e.preventDefault();
      e.stopPropagation();
      const store = useConfigStore.getState();
      const appearance = store.config.appearanceSettings ?? {};
      const level = nextZoom(appearance.appZoomLevel, kind);
      if (level === (appearance.appZoomLevel ?? 100)) return;
      const next = { ...appearance, appZoomLevel: level };
      store.setAppearanceInMemory(next);
      applyZoom(level);
      store.updateAppearanceSettings(next).catch((err) => console.error("[config] zoom save failed", err));
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("keydown", onZoom, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("keydown", onZoom, true);
    };
  }, []);
}
