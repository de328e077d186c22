// The rules of the settings pages that are worth testing on their own: how typed numbers become
// saved values, how a key press becomes a recorded shortcut, and the MCP page's manual snippet.
import type { AppShortcut } from "../core/config-types";
import { DEFAULT_BINDINGS, type KeyLike } from "../shell/shortcuts";

// ---- numbers -----------------------------------------------------------------------------------

/** The integer at the start of the text (as parseInt reads it), else `fallback`. */
export function intOr(text: string, fallback: number): number {
  const n = Number.parseInt(text, 10);
  return Number.isNaN(n) ? fallback : n;
}

/** An integer clamped into min…max; text that does not parse gives `fallback`. */
export function clampedInt(text: string, min: number, max: number, fallback: number): number {
  const n = Number.parseInt(text, 10);
  if (Number.isNaN(n)) return fallback;
  return Math.min(max, Math.max(min, n));
}

/** Seconds as typed into milliseconds; null (nothing to save) unless a finite number above 0. */
export function secondsToMs(text: string): number | null {
  if (text.trim() === "") return null;
  const n = Number(text);
  if (!Number.isFinite(n) || n <= 0) return null;
  return Math.round(n * 1000);
}

export const msToSeconds = (ms: number) => Math.round(ms / 1000);

// ---- shortcuts ---------------------------------------------------------------------------------

const MODIFIER_KEYS = new Set(["Meta", "Control", "Shift", "Alt", "OS", "Super"]);
const ARROWS: Record<string, string> = { ArrowUp: "Up", ArrowDown: "Down", ArrowLeft: "Left", ArrowRight: "Right" };

export type RecordOutcome = { kind: "cancel" } | { kind: "ignore" } | { kind: "combo"; combo: string };

/** What one key press does while a row is recording. */
export function recordKey(e: KeyLike): RecordOutcome {
  if (e.key === "Escape") return { kind: "cancel" };
  if (MODIFIER_KEYS.has(e.key)) return { kind: "ignore" };
  const mods: string[] = [];
  if (e.metaKey) mods.push("Meta");
  if (e.ctrlKey) mods.push("Ctrl");
  if (e.altKey) mods.push("Alt");
  if (e.shiftKey) mods.push("Shift");
  // A bare key would fire while typing anywhere: recording goes on.
  if (mods.length === 0) return { kind: "ignore" };
  const key = e.key === " " ? "Space" : (ARROWS[e.key] ?? ([...e.key].length === 1 ? e.key.toUpperCase() : e.key));
  return { kind: "combo", combo: [...mods, key].join("+") };
}

/** The effective list with `combo` moved to (or appended at) the end of the action's keys. */
export function addCombo(list: AppShortcut[], action: string, combo: string): AppShortcut[] {
  return list.map((s) => (s.action === action ? { ...s, keys: [...s.keys.filter((k) => k !== combo), combo] } : s));
}

export function removeCombo(list: AppShortcut[], action: string, combo: string): AppShortcut[] {
  return list.map((s) => (s.action === action ? { ...s, keys: s.keys.filter((k) => k !== combo) } : s));
}

export const SHORTCUT_GROUPS: readonly { title: string; actions: readonly string[] }[] = [
  { title: "Navigation", actions: ["toggle-spotlight", "open-settings"] },
  { title: "Sessions", actions: ["new-tab", "close-tab"] },
  {
    title: "Switch Tabs",
    actions: ["switch-tab-home", ...Array.from({ length: 8 }, (_, i) => `switch-tab-${i + 1}`), "switch-tab-last"],
  },
  { title: "Connection", actions: ["force-reconnect"] },
  { title: "Terminal", actions: ["zoom-in", "zoom-out", "zoom-reset"] },
  { title: "Workspace", actions: ["pane-fullscreen", "toggle-explorer"] },
];

export function shortcutLabel(action: string): string {
  return DEFAULT_BINDINGS.find((b) => b.action === action)?.label ?? action;
}

/** The key caps of a combination as this platform draws them. */
export function comboCaps(combo: string, mac: boolean): string[] {
  const parts = combo.split("+");
  // "Ctrl++" names the plus key.
  if (parts.length > 1 && parts[parts.length - 1] === "" && parts[parts.length - 2] === "") parts.splice(-2, 2, "+");
  const names: Record<string, string> = mac
    ? { Meta: "⌘", Ctrl: "⌃", Shift: "⇧", Alt: "⌥" }
    : { Meta: "Super" };
  return parts.map((p, i) => (i < parts.length - 1 ? (names[p] ?? p) : p));
}

// ---- MCP ---------------------------------------------------------------------------------------

/** The block an AI agent's configuration needs to start this program as its MCP server. */
export function manualMcpConfig(exePath: string): string {
  return JSON.stringify({ mcpServers: { zorvyn: { command: exePath, args: ["--mcp"] } } }, null, 2);
}
