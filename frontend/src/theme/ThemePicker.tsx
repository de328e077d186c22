// Theme cards, each with a small preview drawn from the theme's own colours.
import { useMemo } from "react";
import { useStore } from "zustand";
import { themeRegistry } from "./registry";
import type { ThemeDefinition } from "./types";

/** The registry's themes, again after every swap. */
export function useThemeList(): ThemeDefinition[] {
  const themes = useStore(themeRegistry, (s) => s.themes);
  return useMemo(() => [...themes.values()], [themes]);
}

function Preview({ c }: { c: Record<string, string> }) {
  return (
    <div className="h-16 overflow-hidden rounded-md" style={{ background: c["bg-deep"] ?? c.bg }}>
      <div className="flex h-4 items-center gap-1 px-1.5" style={{ background: c.panel }}>
        <span className="h-1.5 w-1.5 rounded-full" style={{ background: c.accent }} />
        <span className="h-1 w-6 rounded" style={{ background: c.accent, opacity: 0.4 }} />
      </div>
      <div className="space-y-1.5 p-2">
        <div className="h-1 w-3/4 rounded" style={{ background: c.text, opacity: 0.3 }} />
        <div className="flex items-center gap-1.5">
          <span className="h-2 w-7 rounded-full" style={{ background: c.accent }} />
          <span className="h-1.5 w-1.5 rounded-full" style={{ background: c.text, opacity: 0.4 }} />
        </div>
      </div>
    </div>
  );
}

export function ThemePicker({
  themes,
  activeId,
  onSelect,
}: {
  themes: ThemeDefinition[];
  activeId: string | null | undefined;
  onSelect: (id: string) => void;
}) {
  return (
    <div className="grid grid-cols-2 gap-3">
      {themes.map((t) => {
        const active = t.id === activeId;
        return (
          <button
            key={t.id}
            type="button"
            data-theme-id={t.id}
            aria-pressed={active}
            onClick={() => onSelect(t.id)}
            className={`rounded-lg border p-2 text-left transition-colors ${active ? "border-accent" : "border-line hover:border-border-strong"}`}
          >
            <Preview c={t.colors} />
            <div className={`mt-2 text-sm font-medium ${active ? "text-accent" : "text-text"}`}>{t.name}</div>
            {t.description && <div className="text-xs text-text-muted">{t.description}</div>}
          </button>
        );
      })}
    </div>
  );
}
