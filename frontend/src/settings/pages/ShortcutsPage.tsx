// Key bindings: each action's combinations as key caps, recording new ones, removing and resetting.
import { Fragment, useState } from "react";
import { Plus, X } from "lucide-react";
import { useConfigStore } from "../../core/config-store";
import { isMac } from "../../core/platform";
import { Button } from "../../shell/components/Modal";
import { effectiveShortcuts } from "../../shell/shortcuts";
import { addCombo, comboCaps, recordKey, removeCombo, SHORTCUT_GROUPS, shortcutLabel } from "../settings-rules";
import { reportSaveFailure } from "./GeneralPages";
import { PageHeader } from "./controls";

function Caps({ combo, mac }: { combo: string; mac: boolean }) {
  const caps = comboCaps(combo, mac);
  return (
    <span className="inline-flex items-center gap-0.5">
      {caps.map((c, i) => (
        <Fragment key={i}>
          {!mac && i > 0 && <span className="text-[10px] text-text-subtle">+</span>}
          <kbd className="rounded border border-line bg-bg-deep px-1.5 py-0.5 font-mono text-[11px] text-text">{c}</kbd>
        </Fragment>
      ))}
    </span>
  );
}

export function ShortcutsPage() {
  const saved = useConfigStore((s) => s.config.shortcuts);
  const update = useConfigStore((s) => s.updateShortcuts);
  const [recording, setRecording] = useState<string | null>(null);
  const mac = isMac();
  const list = effectiveShortcuts(saved, mac);
  const keysOf = (action: string) => list.find((s) => s.action === action)?.keys ?? [];

  return (
    <div>
      <PageHeader title="Shortcuts" subtitle="Keyboard shortcuts available throughout Zorvyn." />
      <div className="space-y-6">
        {SHORTCUT_GROUPS.map((g) => (
          <section key={g.title}>
            <h2 className="mb-2 text-xs font-semibold uppercase tracking-wide text-text-subtle">{g.title}</h2>
            <div className="divide-y divide-line overflow-hidden rounded-lg border border-line bg-card">
              {g.actions.map((action) => (
                <div key={action} className="flex items-center justify-between gap-4 px-4 py-2.5" data-shortcut={action}>
                  <span className="text-sm text-text">{shortcutLabel(action)}</span>
                  <span className="flex flex-wrap items-center justify-end gap-2">
                    {keysOf(action).map((combo, i) => (
                      <Fragment key={combo}>
                        {i > 0 && <span className="text-xs text-text-subtle">or</span>}
                        <span className="group inline-flex items-center gap-1">
                          <Caps combo={combo} mac={mac} />
                          <button
                            type="button"
                            aria-label={`Remove ${combo}`}
                            title={`Remove ${combo}`}
                            onClick={() => reportSaveFailure(update(removeCombo(list, action, combo)))}
                            className="invisible rounded p-0.5 text-text-subtle group-hover:visible hover:text-danger"
                          >
                            <X size={12} />
                          </button>
                        </span>
                      </Fragment>
                    ))}
                    {recording === action ? (
                      <input
                        readOnly
                        autoFocus
                        data-recording-shortcut=""
                        aria-label="Press combo…"
                        placeholder="Press combo…"
                        className="w-32 rounded-md border border-focus-primary bg-bg-deep px-2 py-1 text-xs text-text outline-none"
                        onBlur={() => setRecording(null)}
                        onKeyDown={(e) => {
                          e.preventDefault();
                          e.stopPropagation();
                          const r = recordKey(e);
                          if (r.kind === "cancel") setRecording(null);
                          if (r.kind !== "combo") return;
                          setRecording(null);
                          reportSaveFailure(update(addCombo(list, action, r.combo)));
                        }}
                      />
                    ) : (
                      <Button kind="ghost" className="px-2 py-0.5 text-xs" aria-label={`Add shortcut for ${shortcutLabel(action)}`} onClick={() => setRecording(action)}>
                        <Plus size={12} /> Add
                      </Button>
                    )}
                  </span>
                </div>
              ))}
            </div>
          </section>
        ))}
        <Button onClick={() => reportSaveFailure(update([]))}>Reset all to defaults</Button>
      </div>
    </div>
  );
}
