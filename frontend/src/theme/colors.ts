// Completing a theme's colours from its few base colours, and checking custom theme files.
import type { ThemeDefinition } from "./types";

function channels(hex: string): [number, number, number] {
  const m = /^#?([0-9a-fA-F]{6})$/.exec(hex.trim());
  if (!m) return [0, 0, 0];
  const n = parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

const clamp = (v: number) => Math.max(0, Math.min(255, v));

/** Adds `d` to each channel of a #RRGGBB colour. */
export function shift(hex: string, d: number): string {
  return "#" + channels(hex).map((c) => clamp(c + d).toString(16).padStart(2, "0")).join("");
}

export function alpha(hex: string, a: number): string {
  const [r, g, b] = channels(hex);
  return `rgba(${r},${g},${b},${a})`;
}

const REQUIRED = ["accent", "bg", "panel", "card", "line", "text"] as const;

const nonEmpty = (v: unknown): v is string => typeof v === "string" && v.length > 0;

export function isValidTheme(value: unknown): value is ThemeDefinition {
  if (!value || typeof value !== "object" || Array.isArray(value)) return false;
  const t = value as Record<string, unknown>;
  if (!nonEmpty(t.id) || !nonEmpty(t.name)) return false;
  if (t.mode !== "dark" && t.mode !== "light") return false;
  const colors = t.colors;
  if (!colors || typeof colors !== "object" || Array.isArray(colors)) return false;
  const c = colors as Record<string, unknown>;
  if (!REQUIRED.every((k) => nonEmpty(c[k]))) return false;
  if (!Object.values(c).every((v) => typeof v === "string")) return false;
  if (t.description !== undefined && typeof t.description !== "string") return false;
  if (t.author !== undefined && typeof t.author !== "string") return false;
  return true;
}

/** The theme's colours with every missing key that has a fallback filled in. */
export function resolvedColors(theme: ThemeDefinition): Record<string, string> {
  const own = theme.colors;
  const light = theme.mode === "light";
  const accent = own.accent;
  const text = own.text;
  const card = own.card;
  const line = own.line;
  const fallbacks: Record<string, () => string> = {
    "accent-dim": () => alpha(accent, 0.2),
    "accent-hover": () => shift(accent, -20),
    "accent-glow": () => alpha(accent, 0.25),
    "accent-ink": () => (light ? "#FFFFFF" : "#042521"),
    "bg-deep": () => shift(own.bg, -6),
    "bg-atmo-a": () => "rgba(108,140,255,0.06)",
    "bg-atmo-b": () => alpha(accent, 0.05),
    "card-hi": () => shift(card, 8),
    elev: () => shift(card, 16),
    "line-soft": () => shift(line, 6),
    "border-strong": () => shift(line, -6),
    "text-strong": () => shift(text, 10),
    "text-muted": () => shift(text, -70),
    "text-subtle": () => shift(text, -50),
    "text-placeholder": () => shift(text, -90),
    danger: () => "#FB5E5E",
    "danger-dim": () => "rgba(251,94,94,0.12)",
    "danger-hover": () => "rgba(251,94,94,0.20)",
    warn: () => "#F5A623",
    "warn-dim": () => "rgba(245,166,35,0.15)",
    indigo: () => "#6C8CFF",
    "indigo-dim": () => "rgba(108,140,255,0.15)",
    overlay: () => (light ? "rgba(15,20,40,0.45)" : "rgba(5,7,12,0.62)"),
    "tab-strip": () => own.panel,
    "tab-hover": () => shift(card, 8),
    "tab-new-hover": () => shift(card, -4),
    "tab-active-indicator": () => accent,
    "tab-bg": () => card,
    "tab-bg-hover": () => "transparent",
    "status-online": () => accent,
    "status-warn": () => own.warn ?? "#F5A623",
    "status-offline": () => own["text-subtle"] ?? shift(text, -50),
    "focus-primary": () => accent,
    "focus-secondary": () => own.indigo ?? "#6C8CFF",
    primary: () => accent,
    "primary-strong": () => shift(accent, -20),
    "primary-border": () => shift(accent, -30),
    "primary-ink": () => own["accent-ink"] ?? "#042521",
    "pane-selection-inactive": () => card,
    "pane-selection-left-active": () => alpha(accent, 0.2),
    "pane-selection-right-active": () => alpha(accent, 0.2),
    "syntax-keyword": () => "#c792ea",
    "syntax-operator": () => "#89ddff",
    "syntax-string": () => "#7ec8a4",
    "syntax-number": () => "#f78c6c",
    "syntax-comment": () => own["text-subtle"] ?? "#4e5e6d",
    "syntax-property": () => "#78aef5",
    "syntax-variable": () => text,
    "syntax-function": () => "#82aaff",
    "syntax-tag": () => "#f07178",
    "syntax-type": () => "#ffcb6b",
    "syntax-link": () => "#c3e88d",
    "syntax-active-line": () => (light ? "rgba(0,0,0,0.03)" : "rgba(255,255,255,0.03)"),
    "syntax-selection": () => "rgba(53,80,138,0.45)",
    "btn-primary-bg": () => own["accent-dim"] ?? alpha(accent, 0.2),
    "btn-primary-text": () => accent,
    "btn-primary-bg-hover": () => (light ? shift(card, -10) : shift(card, 10)),
    "scrollbar-thumb": () => (light ? (own["border-strong"] ?? "#D0D2D8") : (line ?? "#2a2b2c")),
    "scrollbar-thumb-hover": () =>
      light ? (own["text-subtle"] ?? "#9CA3AF") : (own["border-strong"] ?? "#3a3b3c"),
  };
  const out: Record<string, string> = { ...own };
  for (const [key, make] of Object.entries(fallbacks)) if (out[key] === undefined) out[key] = make();
  return out;
}
