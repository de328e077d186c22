// The theme registry: the built-in themes plus the valid custom theme files, in that order.
import { createStore } from "zustand/vanilla";
import { BUILT_IN_THEMES } from "./builtin-themes";
import { isValidTheme } from "./colors";
import type { ThemeDefinition } from "./types";

/** Components that list themes follow it through `useStore`; the swap replaces the map. */
export const themeRegistry = createStore<{ themes: ReadonlyMap<string, ThemeDefinition> }>()(() => ({
  themes: buildRegistry([]),
}));

export function getTheme(id: string | null | undefined): ThemeDefinition | undefined {
  return id ? themeRegistry.getState().themes.get(id) : undefined;
}

export function listThemes(): ThemeDefinition[] {
  return [...themeRegistry.getState().themes.values()];
}

/** Custom themes whose id is taken, or that fail the checks, are skipped without a message. */
export function buildRegistry(custom: unknown): Map<string, ThemeDefinition> {
  const next = new Map<string, ThemeDefinition>(BUILT_IN_THEMES.map((t) => [t.id, t]));
  if (Array.isArray(custom))
    for (const value of custom) if (isValidTheme(value) && !next.has(value.id)) next.set(value.id, value);
  return next;
}

/** Swaps in the custom theme files the back end listed. */
export function setCustomThemes(custom: unknown): void {
  themeRegistry.setState({ themes: buildRegistry(custom) });
}
