import { useTabStore } from "../shell/tab-store";
import { settingsPages } from "./settings-pages";

export function SettingsView() {
  const active = useTabStore((s) => s.settingsActiveTab);
  const setActive = useTabStore((s) => s.setSettingsActiveTab);
  const pages = settingsPages();
  const page = pages.find((p) => p.id === active) ?? pages[0];
  const View = page?.view;
  return (
    <div className="flex h-full">
      <nav className="w-56 shrink-0 border-r border-line bg-panel p-3">
        <div className="mb-3 px-2 text-xs font-semibold uppercase tracking-wide text-text-subtle">Settings</div>
        {pages.map((p) => (
          <button
            key={p.id}
            type="button"
            onClick={() => setActive(p.id)}
            className={`block w-full rounded-md px-2 py-1.5 text-left text-sm ${
              p.id === page?.id ? "bg-accent-dim text-text-strong" : "text-text-muted hover:bg-card-hi hover:text-text"
            }`}
          >
            {p.label}
          </button>
        ))}
      </nav>
      <div className="min-w-0 flex-1 overflow-y-auto p-8">
        {View ? <View /> : <div className="text-sm text-text-muted">Settings pages are not available yet.</div>}
      </div>
    </div>
  );
}
