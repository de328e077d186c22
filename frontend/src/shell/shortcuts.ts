// Key bindings: the defaults, the effective list from the saved one, and matching a key event.
import type { AppShortcut } from "../core/config-types";

interface DefaultBinding {
  action: string;
  keys: string;
  mac: string;
  label: string;
}

const SWITCH_TABS: DefaultBinding[] = Array.from({ length: 8 }, (_, i) => ({
  action: `switch-tab-${i + 1}`,
  keys: `Ctrl+${i + 1}`,
  mac: `Meta+${i + 1}`,
  label: `Switch to Tab ${i + 1}`,
}));

export const DEFAULT_BINDINGS: readonly DefaultBinding[] = [
  { action: "toggle-spotlight", keys: "Ctrl+Shift+K", mac: "Meta+K", label: "Open Command Palette" },
  { action: "new-tab", keys: "Ctrl+Shift+T", mac: "Meta+T", label: "New Tab" },
  { action: "close-tab", keys: "Ctrl+Shift+W", mac: "Meta+W", label: "Close Tab" },
  { action: "force-reconnect", keys: "Ctrl+Shift+R", mac: "Meta+Shift+R", label: "Force Reconnect" },
  { action: "open-settings", keys: "Ctrl+,", mac: "Meta+,", label: "Open Settings" },
  { action: "pane-fullscreen", keys: "Ctrl+Shift+Return", mac: "Meta+Shift+Return", label: "Toggle Pane Fullscreen" },
  // Ctrl+1 … Ctrl+8 count the tabs after Home; Home has a key of its own, one that also works from a
  // terminal.
  { action: "switch-tab-home", keys: "Ctrl+Shift+H", mac: "Meta+Shift+H", label: "Switch to Home" },
  ...SWITCH_TABS,
  { action: "switch-tab-last", keys: "Ctrl+9", mac: "Meta+9", label: "Switch to Last Tab" },
  { action: "toggle-explorer", keys: "Ctrl+Shift+B", mac: "Meta+B", label: "Toggle File Explorer" },
  { action: "zoom-in", keys: "Ctrl+Shift+=", mac: "Meta+=", label: "Zoom In (Terminal)" },
  { action: "zoom-out", keys: "Ctrl+Shift+-", mac: "Meta+-", label: "Zoom Out (Terminal)" },
  { action: "zoom-reset", keys: "Ctrl+Shift+0", mac: "Meta+0", label: "Reset Zoom (Terminal)" },
];

export const ZOOM_ACTIONS: ReadonlySet<string> = new Set(["zoom-in", "zoom-out", "zoom-reset"]);

export function defaultShortcuts(mac: boolean): AppShortcut[] {
  return DEFAULT_BINDINGS.map((b) => ({ action: b.action, keys: [mac ? b.mac : b.keys] }));
}

/** The saved list first, then the defaults of every action it does not mention. */
export function effectiveShortcuts(saved: AppShortcut[] | undefined | null, mac: boolean): AppShortcut[] {
  const defaults = defaultShortcuts(mac);
  if (!saved || saved.length === 0) return defaults;
  const named = new Set(saved.map((s) => s.action));
  return [...saved, ...defaults.filter((d) => !named.has(d.action))];
}

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

const normKey = (k: string) => {
  const l = k.toLowerCase();
  if (l === "return") return "enter";
  if (l === "space") return " ";
  if (l === "up" || l === "down" || l === "left" || l === "right") return `arrow${l}`;
  return l;
};

export function comboMatches(combo: string, e: KeyLike): boolean {
  // "Ctrl++" names the plus key: split keeps an empty last part then.
  const parts = combo.split("+");
  let key = parts.pop() ?? "";
  if (key === "" && parts.length > 0 && parts[parts.length - 1] === "") {
    parts.pop();
    key = "+";
  }
  const mods = new Set(parts);
  if (normKey(key) !== normKey(e.key)) return false;
  return (
    mods.has("Meta") === e.metaKey &&
    mods.has("Ctrl") === e.ctrlKey &&
    mods.has("Shift") === e.shiftKey &&
    mods.has("Alt") === e.altKey
  );
}

/** Inside a terminal only combinations with Meta, or with Ctrl and Shift, are the program's. */
export function allowedInTerminal(combo: string): boolean {
  const parts = new Set(combo.split("+").slice(0, -1));
  return parts.has("Meta") || (parts.has("Ctrl") && parts.has("Shift"));
}

export function matchShortcut(bindings: AppShortcut[], e: KeyLike, inTerminal: boolean): string | null {
  for (const b of bindings) {
    if (ZOOM_ACTIONS.has(b.action)) continue;
    for (const combo of b.keys) {
      if (inTerminal && !allowedInTerminal(combo)) continue;
      if (comboMatches(combo, e)) return b.action;
    }
  }
  return null;
}

/** A binding as the user reads it on this platform. */
export function formatCombo(combo: string, mac: boolean): string {
  if (!mac) return combo.replace(/^Meta\+/, "Super+");
  return combo
    .replace("Meta+", "⌘")
    .replace("Ctrl+", "⌃")
    .replace("Alt+", "⌥")
    .replace("Shift+", "⇧");
}

// ---- UI zoom -----------------------------------------------------------------------------------

export const ZOOM_MIN = 80;
export const ZOOM_MAX = 200;
export const ZOOM_STEP = 10;
export const ZOOM_DEFAULT = 100;

export type ZoomKind = "in" | "out" | "reset";

export function zoomKind(e: KeyLike & { code?: string }, mac: boolean): ZoomKind | null {
  const modifier = mac ? e.metaKey && !e.ctrlKey && !e.altKey : e.ctrlKey && e.shiftKey && !e.altKey;
  if (!modifier) return null;
  if (e.key === "=" || e.key === "+" || e.code === "Equal") return "in";
  if (e.key === "-" || e.key === "_" || e.code === "Minus") return "out";
  if (e.key === "0" || e.key === ")" || e.code === "Digit0") return "reset";
  return null;
}

export function nextZoom(level: number | null | undefined, kind: ZoomKind): number {
  const current = level ?? ZOOM_DEFAULT;
  if (kind === "reset") return ZOOM_DEFAULT;
  const next = current + (kind === "in" ? ZOOM_STEP : -ZOOM_STEP);
  return Math.max(ZOOM_MIN, Math.min(ZOOM_MAX, next));
}

export function applyZoom(level: number): void {
  const px = `${(14 * level) / 100}px`;
  document.documentElement.style.fontSize = px;
  document.documentElement.style.setProperty("--font-size-base", px);
}
