// The settings tab: the navigation column with its three sections and the page chosen in it.
import { Suspense } from "react";
import { useConfigStore } from "../core/config-store";
import { EmptyState } from "../shell/components/shared";
import { useTabStore } from "../shell/tab-store";
import { Loading } from "./pages/controls";
import { SETTINGS_NAV, settingsPageView } from "./settings-pages";

// While a lazily loaded page arrives.
// Pages that show a table or an editor take the width they are given.
const WIDE = new Set(["configFile", "connections", "audit"]);

const LOADING_TEXT: Record<string, string> = { configFile: "Loading editor…", groups: "Loading group order…" };

export function SettingsView() {
  const active = useTabStore((s) => s.settingsActiveTab);
  const setActive = useTabStore((s) => s.setSettingsActiveTab);
  const isLoaded = useConfigStore((s) => s.isLoaded);
  const entry = SETTINGS_NAV.find((p) => p.id === active) ?? SETTINGS_NAV[1];
  const View = settingsPageView(entry.id);
  let section = "";
  return (
    <div className="flex h-full" data-view="settings">
      <nav className="w-56 shrink-0 overflow-y-auto border-r border-line bg-panel p-3" aria-label="Settings">
        {SETTINGS_NAV.map((p) => {
          const heading = p.section !== section;
          section = p.section;
          return (
            <div key={p.id}>
              {heading && (
                <div className="mt-3 mb-1 px-2 text-[11px] font-semibold uppercase tracking-wider text-text-subtle first:mt-0">
                  {p.section}
                </div>
              )}
              <button
                type="button"
                data-settings-page={p.id}
                aria-current={p.id === entry.id ? "page" : undefined}
                onClick={() => setActive(p.id)}
                className={`block w-full rounded-md px-2 py-1.5 text-left text-sm ${
                  p.id === entry.id ? "bg-accent-dim text-text-strong" : "text-text-muted hover:bg-card-hi hover:text-text"
                }`}
              >
                {p.label}
              </button>
            </div>
          );
        })}
      </nav>
      <div className="min-w-0 flex-1 overflow-y-auto p-8" data-settings-content={entry.id}>
        <div className={`mx-auto ${WIDE.has(entry.id) ? "max-w-6xl" : "max-w-3xl"}`}>
          {!isLoaded ? (
            <Loading />
          ) : View ? (
            <Suspense fallback={<div className="text-sm text-text-muted">{LOADING_TEXT[entry.id] ?? "Loading…"}</div>}>
              <View />
            </Suspense>
          ) : (
            <div data-testid="not-available">
              <h1 className="mb-6 text-lg font-semibold text-text-strong">{entry.label}</h1>
              <EmptyState title="Not available yet" description={`${entry.label} settings are not available in this build yet.`} />
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
