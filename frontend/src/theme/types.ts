export type ThemeMode = "dark" | "light";

export interface ThemeDefinition {
  id: string;
  name: string;
  mode: ThemeMode;
  colors: Record<string, string>;
  description?: string;
  author?: string;
}

export const DEFAULT_THEME_ID = "zorvyn-dark";

/** Every colour key the application clears before it applies a theme. */
export const KNOWN_COLOR_KEYS: readonly string[] = [
  "accent", "accent-dim", "accent-hover", "accent-glow", "accent-ink",
  "bg", "bg-deep", "bg-atmo-a", "bg-atmo-b",
  "panel", "card", "card-hi", "elev",
  "background", "background-deep", "background-atmo-a", "background-atmo-b", "surface", "surface-soft",
  "surface-mid", "surface-strong", "terminal-bg", "surface-panel-top", "surface-panel-bottom",
  "line", "line-soft", "border", "border-strong",
  "text", "text-strong", "text-muted", "text-subtle", "text-placeholder",
  "tab-strip", "tab-hover", "tab-new-hover", "tab-active-indicator", "tab-bg", "tab-bg-hover",
  "status-online", "status-warn", "status-offline",
  "focus-primary", "focus-secondary",
  "indigo", "indigo-dim", "warn", "warn-dim", "danger", "danger-dim", "danger-hover",
  "primary", "primary-strong", "primary-border", "primary-ink", "secondary", "secondary-strong",
  "secondary-border", "secondary-border-hover", "pane-selection-inactive", "pane-selection-left-active",
  "pane-selection-right-active",
  "overlay", "scrollbar-thumb", "scrollbar-thumb-hover",
  "syntax-keyword", "syntax-operator", "syntax-string", "syntax-number", "syntax-comment", "syntax-property",
  "syntax-variable", "syntax-function", "syntax-tag", "syntax-type", "syntax-link", "syntax-active-line",
  "syntax-selection",
  "btn-primary-bg", "btn-primary-text", "btn-primary-bg-hover",
];
