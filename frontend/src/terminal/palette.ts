// The terminal's colours, taken from the current theme.
import type { ITheme } from "@xterm/xterm";
import { resolvedColors } from "../theme/colors";
import { getTheme } from "../theme/registry";

type Row = [keyof ITheme, string[], string | undefined];

const ROWS: Row[] = [
  ["background", ["terminal-bg", "bg-deep", "bg"], undefined],
  ["foreground", ["terminal-fg", "text"], undefined],
  ["cursor", ["terminal-cursor", "accent"], undefined],
  ["cursorAccent", ["terminal-cursor-accent", "bg-deep", "bg"], undefined],
  ["selectionBackground", ["terminal-selection-bg"], "rgba(108,140,255,0.3)"],
  ["selectionForeground", ["terminal-selection-fg", "text"], undefined],
  ["black", ["terminal-black"], "#1E2536"],
  ["red", ["terminal-red"], "#FB5E5E"],
  ["green", ["terminal-green"], "#22D3B7"],
  ["yellow", ["terminal-yellow"], "#F5A623"],
  ["blue", ["terminal-blue"], "#6C8CFF"],
  ["magenta", ["terminal-magenta"], "#C678DD"],
  ["cyan", ["terminal-cyan"], "#56B6C2"],
  ["white", ["terminal-white"], "#EAEDF5"],
  ["brightBlack", ["terminal-bright-black"], "#59617A"],
  ["brightRed", ["terminal-bright-red"], "#FF7B7B"],
  ["brightGreen", ["terminal-bright-green"], "#3FE0C7"],
  ["brightYellow", ["terminal-bright-yellow"], "#FFB84D"],
  ["brightBlue", ["terminal-bright-blue"], "#8AAEFF"],
  ["brightMagenta", ["terminal-bright-magenta"], "#D89EFF"],
  ["brightCyan", ["terminal-bright-cyan"], "#7FCCD4"],
  ["brightWhite", ["terminal-bright-white"], "#F4F8FF"],
];

const UNKNOWN_THEME: Partial<Record<keyof ITheme, string>> = {
  background: "#06080D",
  foreground: "#EAEDF5",
  cursor: "#22D3B7",
  cursorAccent: "#06080D",
  selectionForeground: "#EAEDF5",
};

export function terminalPalette(themeId: string | null | undefined): ITheme {
  const theme = getTheme(themeId || "zorvyn-dark");
  const out: Record<string, string> = {};
  if (!theme) {
    for (const [name, , fixed] of ROWS) {
      const v = UNKNOWN_THEME[name] ?? fixed;
      if (v) out[name] = v;
    }
    return out as ITheme;
  }
  const colors = resolvedColors(theme);
  for (const [name, keys, fixed] of ROWS) {
    const key = keys.find((k) => colors[k] !== undefined);
    const v = key ? colors[key] : fixed;
    if (v) out[name] = v;
  }
  return out as ITheme;
}
