// "New Database Connection" / "Edit Connection": the saved database connection's fields, a
// connection test, and the store actions that save it (its password into the vault).
import { useEffect, useState, type ReactNode } from "react";
import { Check, Loader2, X } from "lucide-react";
import { useConfigStore } from "../core/config-store";
import type { ConfigDbConnection } from "../core/config-types";
import { Button, fieldClass, Modal } from "../shell/components/Modal";
import {
  canSave,
  canTest,
  DRIVER_CHOICES,
  editDbForm,
  needsServer,
  newDbForm,
  recordFields,
  sslChoices,
  testDbConnection,
  validateDbForm,
  withDriver,
  type DbForm,
} from "./connection-form";
import { cleanError } from "./sql-text";

function Field(props: { label: ReactNode; htmlFor: string; children: ReactNode }) {
  return (
    <div className="mb-3">
      <label className="mb-1 block text-xs text-text-muted" htmlFor={props.htmlFor}>
        {props.label}
      </label>
      {props.children}
    </div>
  );
}

export function DbConnectionDialog(props: {
  open: boolean;
  /** The record to edit; absent for a new connection. */
  editing?: ConfigDbConnection;
  onClose(): void;
  onSaved(record: ConfigDbConnection): void;
}) {
  const { open, editing } = props;
  const vaultStatus = useConfigStore((s) => s.vaultStatus);
  const [form, setForm] = useState<DbForm>(() => (editing ? editDbForm(editing) : newDbForm()));
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const [box, setBox] = useState<{ ok: boolean; text: string } | null>(null);

  useEffect(() => {
    if (!open) return;
    setForm(editing ? editDbForm(editing) : newDbForm());
    setBox(null);
    setTesting(false);
    setSaving(false);
  }, [open, editing]);

  const change = (fields: Partial<DbForm>) => setForm((f) => ({ ...f, ...fields }));
  const inVault = Boolean(editing?.vaultId);
  const passwordBlocked = vaultStatus === "locked" && !inVault;

  const test = async () => {
    setTesting(true);
    setBox(null);
    try {
      await testDbConnection(form, editing);
      setBox({ ok: true, text: "Connection successful" });
    } catch (e) {
      setBox({ ok: false, text: cleanError(e) });
    } finally {
      setTesting(false);
    }
  };

  const save = async () => {
    const problem = validateDbForm(form);
    if (problem) return setBox({ ok: false, text: problem });
    setSaving(true);
    setBox(null);
    try {
      const store = useConfigStore.getState();
      const fields = recordFields(form);
      const password = form.password || undefined;
      let saved: ConfigDbConnection | undefined;
      if (editing) {
        await store.updateDbConnection(editing.id, fields, password);
        saved = useConfigStore.getState().config.dbConnections?.find((c) => c.id === editing.id);
      } else {
        saved = await store.addDbConnection({ ...fields, ...(password ? { password } : {}) });
      }
      setSaving(false);
      if (saved) props.onSaved(saved);
    } catch (e) {
      setSaving(false);
      setBox({ ok: false, text: cleanError(e) });
    }
  };

  const server = needsServer(form);
  return (
    <Modal open={open} onClose={props.onClose} title={editing ? "Edit Connection" : "New Database Connection"} width="max-w-lg" testId="db-connection-dialog">
      <Field label="Driver" htmlFor="db-driver">
        <select
          id="db-driver"
          className={fieldClass}
          value={form.driver}
          disabled={Boolean(editing)}
          onChange={(e) => setForm((f) => withDriver(f, e.target.value as DbForm["driver"], !editing))}
        >
          {DRIVER_CHOICES.map(([v, label]) => (
            <option key={v} value={v}>
              {label}
            </option>
          ))}
        </select>
      </Field>
      <Field label="Name" htmlFor="db-name">
        <input id="db-name" className={fieldClass} placeholder="My DB" value={form.name} onChange={(e) => change({ name: e.target.value })} />
      </Field>
      {!server ? (
        <Field label="File Path (or :memory:)" htmlFor="db-path">
          <input id="db-path" className={fieldClass} placeholder="/path/to/db.sqlite" value={form.host} onChange={(e) => change({ host: e.target.value })} />
        </Field>
      ) : (
        <>
          <div className="grid grid-cols-[1fr_7rem] gap-3">
            <Field label="Host" htmlFor="db-host">
              <input id="db-host" className={fieldClass} placeholder="localhost" value={form.host} onChange={(e) => change({ host: e.target.value })} />
            </Field>
            <Field label="Port" htmlFor="db-port">
              <input id="db-port" type="number" className={fieldClass} value={form.port} onChange={(e) => change({ port: e.target.value })} />
            </Field>
          </div>
          <Field label="User" htmlFor="db-user">
            <input
              id="db-user"
              className={fieldClass}
              placeholder={form.driver === "mysql" ? "root" : "postgres"}
              value={form.user}
              onChange={(e) => change({ user: e.target.value })}
            />
          </Field>
          <Field
            label={
              <>
                Password
                {inVault && !form.password && <span className="ml-1 text-text-subtle">(stored in vault)</span>}
              </>
            }
            htmlFor="db-password"
          >
            <input
              id="db-password"
              type="password"
              autoComplete="off"
              className={fieldClass}
              disabled={passwordBlocked}
              placeholder={inVault ? "(leave blank to keep current)" : "password"}
              value={form.password}
              onChange={(e) => change({ password: e.target.value })}
            />
            {passwordBlocked && (
              <p className="mt-1 text-xs text-warn">Vault is locked — password cannot be stored securely. Unlock the vault first.</p>
            )}
          </Field>
          <div className="grid grid-cols-2 gap-3">
            <Field label="Database (optional)" htmlFor="db-database">
              <input
                id="db-database"
                className={fieldClass}
                placeholder={form.driver === "mysql" ? "mysql" : "postgres"}
                value={form.database}
                onChange={(e) => change({ database: e.target.value })}
              />
            </Field>
            <Field label="SSL Mode" htmlFor="db-ssl">
              <select id="db-ssl" className={fieldClass} value={form.ssl} onChange={(e) => change({ ssl: e.target.value })}>
                {sslChoices(form.driver).map(([v, label]) => (
                  <option key={v} value={v}>
                    {label}
                  </option>
                ))}
              </select>
            </Field>
          </div>
        </>
      )}
      {box && (
        <div
          role={box.ok ? "status" : "alert"}
          className={`mb-3 flex items-start gap-2 rounded-md border px-3 py-2 text-sm ${
            box.ok ? "border-status-online text-status-online" : "border-danger bg-danger-dim text-danger"
          }`}
        >
          {box.ok ? <Check size={14} className="mt-0.5 shrink-0" /> : <X size={14} className="mt-0.5 shrink-0" />}
          <span className="select-text break-words">{box.text}</span>
        </div>
      )}
      <div className="mt-4 flex items-center justify-between gap-2">
        {/* Busy is aria-disabled, not disabled: a button pressed by Enter keeps the focus while it works. */}
        <Button onClick={() => !testing && void test()} disabled={!canTest(form)} aria-disabled={testing}>
          {testing && <Loader2 size={14} className="animate-spin" />}
          {testing ? "Testing..." : "Test Connection"}
        </Button>
        <div className="flex gap-2">
          <Button onClick={props.onClose}>Cancel</Button>
          <Button kind="primary" onClick={() => !saving && void save()} disabled={!canSave(form)} aria-disabled={saving}>
            {saving ? "Saving..." : editing ? "Save" : "Add"}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
