// The theme registry: the built-in themes plus the valid custom theme files, in that order.
import { BUILT_IN_THEMES } from "./builtin-themes";
import { isValidTheme } from "./colors";
import type { ThemeDefinition } from "./types";

let registry = new Map<string, ThemeDefinition>(BUILT_IN_THEMES.map((t) => [t.id, t]));
const subscribers = new Set<() => void>();

export function getTheme(id: string | null | undefined): ThemeDefinition | undefined {
  return id ? registry.get(id) : undefined;
}

export function listThemes(): ThemeDefinition[] {
  return [...registry.values()];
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
  registry = buildRegistry(custom);
  for (const s of subscribers) s();
}

/** For components that list themes: called after every registry swap. */
export function onThemesChanged(cb: () => void): () => void {
  subscribers.add(cb);
  return () => subscribers.delete(cb);
}
