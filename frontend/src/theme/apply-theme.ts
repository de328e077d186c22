// Puts a theme on the document as --color-* variables and seeds the next start's splash.
import { createStore } from "zustand/vanilla";
import { resolvedColors } from "./colors";
import { getTheme } from "./registry";
import { KNOWN_COLOR_KEYS, type ThemeDefinition } from "./types";

export const SPLASH_COLORS_KEY = "zorvyn-splash-colors";

/** The theme on the document; every apply is a change, also of the same theme again. */
export const appliedTheme = createStore<{ id: string | null }>()(() => ({ id: null }));

export function currentThemeId(): string | null {
  return appliedTheme.getState().id;
}

/** For editors that restyle themselves outside React. */
export function onThemeApplied(cb: (id: string) => void): () => void {
  return appliedTheme.subscribe((s) => cb(s.id!));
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
  appliedTheme.setState({ id: theme.id });
}

export function applyThemeById(id: string): boolean {
  const theme = getTheme(id);
  if (!theme) return false;
  applyTheme(theme);
  return true;
}
