// The settings page "Audit Log": how many lines the audit log keeps, and clearing it after a
// confirmation.
import { useEffect, useRef, useState } from "react";
import { clearAuditLog } from "./audit-model";
import { useConfigStore } from "../../core/config-store";
import { Button } from "../../shell/components/Modal";
import { ConfirmDialog } from "../../shell/components/shared";
import { toastFailure } from "../../shell/toasts";
import { NumberField, PageHeader, Row, Rows } from "../../settings/pages/controls";
import { clampRetention, MAX_RETENTION, MIN_RETENTION, retentionValue } from "./audit-rules";

export const CLEARED_NOTICE_MS = 3000;

export function AuditSettingsPage() {
  const audit = useConfigStore((s) => s.config.auditSettings);
  const update = useConfigStore((s) => s.updateAuditSettings);
  const [clearing, setClearing] = useState(false);
  const [asking, setAsking] = useState(false);
  const [cleared, setCleared] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  // The back end trims the log to this many lines at its next write, so only a finished value is
  // saved (on leaving the field or Enter), never the half-typed "5" of "5000".
  const setRetention = (typed: string) =>
    void update({ ...(audit ?? {}), maxAuditLogLines: clampRetention(typed) }).catch(toastFailure("Failed to save settings"));

  const clear = async () => {
    setAsking(false);
    setClearing(true);
    try {
      await clearAuditLog();
      setCleared(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCleared(false), CLEARED_NOTICE_MS);
    } catch (e) {
      console.error("[audit] failed to clear audit log", e);
    } finally {
      setClearing(false);
    }
  };

  return (
    <div data-view="audit-settings">
      <PageHeader title="Audit" subtitle="Configure audit log retention and manage stored events." />
      <Rows>
        <Row label="Max audit log lines" description={`Maximum number of lines to retain before trimming (${MIN_RETENTION}–${MAX_RETENTION})`}>
          <NumberField
            label="Max audit log lines"
            min={MIN_RETENTION}
            max={MAX_RETENTION}
            step={100}
            unit="lines"
            value={retentionValue(audit)}
            onText={setRetention}
            commitOnBlur
          />
        </Row>
        <Row label="Clear audit log" description="Permanently delete all recorded audit events from disk.">
          <span className="inline-flex items-center gap-3">
            {cleared && (
              <span role="status" className="text-xs text-accent">
                Log cleared.
              </span>
            )}
            <Button kind="danger" disabled={clearing} onClick={() => setAsking(true)}>
              {clearing ? "Clearing…" : "Clear Log"}
            </Button>
          </span>
        </Row>
      </Rows>
      <ConfirmDialog
        open={asking}
        title="Clear audit log?"
        confirmLabel="Clear Log"
        danger
        onCancel={() => setAsking(false)}
        onConfirm={() => void clear()}
      >
        This will permanently delete all recorded audit events from disk. This cannot be undone.
      </ConfirmDialog>
    </div>
  );
}
