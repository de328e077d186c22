// Puts a theme on the document as --color-* variables and seeds the next start's splash.
import { resolvedColors } from "./colors";
import { getTheme } from "./registry";
import { KNOWN_COLOR_KEYS, type ThemeDefinition } from "./types";

export const SPLASH_COLORS_KEY = "zorvyn-splash-colors";

let currentId: string | null = null;
const listeners = new Set<(id: string) => void>();

export function currentThemeId(): string | null {
  return currentId;
}

export function onThemeApplied(cb: (id: string) => void): () => void {
  listeners.add(cb);
  return () => listeners.delete(cb);
}

export function applyTheme(theme: ThemeDefinition): void {
  const colors = resolvedColors(theme);
  const root = document.documentElement;
  for (const key of KNOWN_COLOR_KEYS) root.style.removeProperty(`--color-${key}`);
  for (const [key, value] of Object.entries(colors)) if (value) root.style.setProperty(`--color-${key}`, value);
  root.style.colorScheme = theme.mode;
  try {
    localStorage.setItem("zorvyn-theme-mode", theme.mode);
    localStorage.setItem("zorvyn-theme-id", theme.id);
    localStorage.setItem(
      SPLASH_COLORS_KEY,
      JSON.stringify({ bg: colors["bg-deep"] ?? colors.bg, accent: colors.accent, text: colors.text, line: colors.line }),
    );
  } catch {
    // Storage may be full or off; the splash then uses its built-in colours.
  }
  currentId = theme.id;
  for (const l of listeners) l(theme.id);
}

export function applyThemeById(id: string): boolean {
  const theme = getTheme(id);
  if (!theme) return false;
  applyTheme(theme);
  return true;
}
