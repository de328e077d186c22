// The New Connection and Edit Connection dialogs (SSH, S3, FTP) with their advanced options and tests.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Check, Loader2, X } from "lucide-react";
import { newId } from "../../core/ids";
import { useConfigStore } from "../../core/config-store";
import { useTabStore } from "../../shell/tab-store";
import type { ConfigConnection, ConfigGroup, ConnectionSettings } from "../records";
import { GroupPicker } from "../group-picker";
import { field } from "../ui";
import { Button, Modal } from "../../shell/components/Modal";
import {
  canTest,
  editChanges,
  editForm,
  ftpTabData,
  isValid,
  newForm,
  newRecordInput,
  s3TabData,
  sshInput,
  type ConnectionForm,
  type TestStatus,
  testConnection,
} from "./form";

function Field(props: { label: string; htmlFor?: string; children: ReactNode }) {
  return (
    <div className="mb-3">
      <label className="mb-1 block text-xs text-text-muted" htmlFor={props.htmlFor}>
        {props.label}
      </label>
      {props.children}
    </div>
  );
}

function Input(props: {
  id: string;
  label: string;
  value: string;
  onChange: (v: string) => void;
  placeholder?: string;
  required?: boolean;
  numeric?: boolean;
  secret?: boolean;
  autoFocus?: boolean;
}) {
  return (
    <Field label={props.label} htmlFor={props.id}>
      <input
        id={props.id}
        className={field}
        required={props.required}
        autoFocus={props.autoFocus}
        inputMode={props.numeric ? "numeric" : undefined}
        type={props.secret ? "password" : "text"}
        autoComplete={props.secret ? "off" : undefined}
        placeholder={props.placeholder}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
      />
    </Field>
  );
}

function Choice<T extends string>(props: { value: T; options: [T, string][]; onChange: (v: T) => void; label: string }) {
  return (
    <Field label={props.label}>
    <div role="radiogroup" aria-label={props.label} className="flex gap-1 rounded-md border border-line bg-bg p-0.5">
      {props.options.map(([v, text]) => (
        <button
          key={v}
          type="button"
          role="radio"
          aria-checked={props.value === v}
          className={`flex-1 rounded px-2 py-1 text-sm ${props.value === v ? "bg-card-hi text-text-strong" : "text-text-muted hover:text-text"}`}
          onClick={() => props.onChange(v)}
        >
          {text}
        </button>
      ))}
    </div>
    </Field>
  );
}

export type DialogMode = { kind: "new"; presetGroupId: string } | { kind: "edit"; connection: ConfigConnection };

export function ConnectionDialog(props: {
  mode: DialogMode;
  groups: ConfigGroup[];
  connectionSettings: ConnectionSettings | undefined;
  onClose: () => void;
  /** The New dialog keeps its fields across closes; the section hands the kept form back. */
  keptForm?: ConnectionForm | null;
  onKeepForm?: (f: ConnectionForm | null) => void;
}) {
  const { mode, connectionSettings } = props;
  const isNew = mode.kind === "new";
  const record = mode.kind === "edit" ? mode.connection : undefined;
  const [form, setForm] = useState<ConnectionForm>(() =>
    record ? editForm(record, connectionSettings) : (props.keptForm ?? newForm(connectionSettings, "")),
  );
  const [test, setTest] = useState<{ status: TestStatus; message: string }>({ status: "idle", message: "" });
  const [keyError, setKeyError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const getSecret = useConfigStore((s) => s.getSecret);

  // The New dialog takes the group the section presets whenever it opens.
  const presetGroupId = mode.kind === "new" ? mode.presetGroupId : "";
  useEffect(() => {
    if (isNew) setForm((f) => ({ ...f, groupId: presetGroupId }));
  }, [isNew, presetGroupId]);
  // The Edit dialog refills itself from the record (and the settings) when they change.
  useEffect(() => {
    if (record) {
      setForm(editForm(record, connectionSettings));
      setTest({ status: "idle", message: "" });
    }
  }, [record, connectionSettings]);
  const keep = props.onKeepForm;
  useEffect(() => {
    if (isNew) keep?.(form);
  }, [isNew, form, keep]);

  const set = (change: (f: ConnectionForm) => ConnectionForm) => setForm((f) => change(structuredClone(f)));
  const setSsh = (k: keyof ConnectionForm["ssh"], v: string) => set((f) => ({ ...f, ssh: { ...f.ssh, [k]: v } }));
  const setS3 = (k: keyof ConnectionForm["s3"], v: string) => set((f) => ({ ...f, s3: { ...f.s3, [k]: v } }));
  const setFtp = (k: keyof ConnectionForm["ftp"], v: string) => set((f) => ({ ...f, ftp: { ...f.ftp, [k]: v } }));
  const setAdv = (k: keyof ConnectionForm["advanced"], v: string | boolean) =>
    set((f) => ({ ...f, advanced: { ...f.advanced, [k]: v } }));

  const runTest = async () => {
    setTest({ status: "testing", message: "" });
    try {
      const stored = record?.vaultId ? getSecret(record.vaultId) : undefined;
      const r = await testConnection(form, stored, record?.vaultId ?? undefined);
      setTest({ status: r.ok ? "ok" : "err", message: r.message });
    } catch (e) {
      setTest({ status: "err", message: String(e) });
    }
  };

  const loadKeyFile = async (file: File | undefined) => {
    if (!file) return;
    try {
      const text = await file.text();
      setSsh("keyText", text);
      setKeyError(null);
    } catch (e) {
      setKeyError(`Failed to read key file: ${e instanceof Error ? e.message : String(e)}`);
    }
  };

  const connectAndSave = () => {
    const store = useConfigStore.getState();
    const tabs = useTabStore.getState();
    const reset = () => {
      keep?.(null);
      setForm(newForm(connectionSettings, ""));
      setTest({ status: "idle", message: "" });
    };
    if (form.type === "ftp" || form.type === "s3") {
      // A fresh tab id: two quick tabs of the same name must not share one session.
      const tabConn = { id: newId(), ...(form.type === "ftp" ? ftpTabData(form) : s3TabData(form)) };
      if (form.type === "ftp") tabs.openFtpTransferTab(tabConn);
      else tabs.openS3TransferTab(tabConn);
      const input = newRecordInput(form);
      reset();
      props.onClose();
      store
        .addConnection(input)
        .then((saved) => linkTransferTab(tabConn.id, saved.id))
        .catch((e) => console.error(form.type === "ftp" ? "[config] failed to save FTP connection" : "[config] failed to save S3 connection", e));
      return;
    }
    const input = sshInput(form);
    tabs.connectWithForm(input);
    const record = newRecordInput(form);
    reset();
    props.onClose();
    store.addConnection(record).catch((e) => console.error("[config] failed to save connection", e));
  };

  const saveChanges = async () => {
    if (!record) return;
    const { changes, secret } = editChanges(form, record);
    setBusy(true);
    try {
      await useConfigStore.getState().updateConnection(record.id, changes, secret);
      props.onClose();
    } catch (e) {
      console.error("[config] failed to update connection", e);
    } finally {
      setBusy(false);
    }
  };

  const submit = () => {
    if (!isValid(form, mode.kind) || busy) return;
    if (isNew) connectAndSave();
    else void saveChanges();
  };

  const p = (newText: string, editText: string) => (isNew ? newText : editText);
  const testRow = (
    <div className="mt-1 flex items-center gap-2">
      <Button disabled={test.status === "testing" || !canTest(form)} onClick={runTest}>
        Test Connection
      </Button>
      {test.status === "testing" && <Loader2 size={16} className="animate-spin text-text-muted" aria-label="Testing" />}
      {test.status === "ok" && <Check size={16} className="text-accent" aria-label="Test passed" />}
      {test.status === "err" && <X size={16} className="text-danger" aria-label="Test failed" />}
      <span
        data-testid="test-message"
        title={test.message}
        className={`min-w-0 flex-1 truncate text-xs ${test.status === "ok" ? "text-accent" : "text-danger"}`}
      >
        {test.message}
      </span>
    </div>
  );

  const general = (
    <>
      <Input id="conn-name" label={isNew ? "Name (optional)" : "Name"} autoFocus placeholder="My Server" value={form.name} onChange={(v) => set((f) => ({ ...f, name: v }))} />
      <Field label="Group" htmlFor="conn-group">
        <GroupPicker id="conn-group" groups={props.groups} value={form.groupId} emptyLabel="No group" onChange={(v) => set((f) => ({ ...f, groupId: v }))} />
      </Field>
      <Choice
          label="Connection Type"
          value={form.type}
          options={[["ssh", "SSH"], ["s3", "S3"], ["ftp", "FTP"]]}
          onChange={(v) => set((f) => ({ ...f, type: v }))}
        />
      {form.type === "ssh" && (
        <>
          <div className="flex gap-2">
            <div className="flex-1">
              <Input id="ssh-host" label="Host" required placeholder={p("10.0.0.101", "")} value={form.ssh.host} onChange={(v) => setSsh("host", v)} />
            </div>
            <div className="w-24">
              <Input id="ssh-port" label="Port" required numeric value={form.ssh.port} onChange={(v) => setSsh("port", v)} />
            </div>
          </div>
          <Input id="ssh-user" label="User" required placeholder={p("root", "")} value={form.ssh.user} onChange={(v) => setSsh("user", v)} />
          <Choice
              label="Security Type"
              value={form.ssh.securityType}
              options={[["password", "Password"], ["key", "Key"]]}
              onChange={(v) => setSsh("securityType", v)}
            />
          {form.ssh.securityType === "password" ? (
            <Input id="ssh-password" label="Password" secret placeholder={p("optional, terminal can prompt", "Leave empty to keep current password")} value={form.ssh.password} onChange={(v) => setSsh("password", v)} />
          ) : (
            <>
              <Field label="Private Key" htmlFor="ssh-key">
                <textarea
                  id="ssh-key"
                  rows={5}
                  spellCheck={false}
                  className={`${field} font-mono text-xs`}
                  placeholder={p("Paste private key content here", "Paste private key content (leave empty to keep current key)")}
                  value={form.ssh.keyText}
                  onChange={(e) => setSsh("keyText", e.target.value)}
                />
                <div className="mt-1 flex items-center gap-2">
                  <Button
                    onClick={() => {
                      setKeyError(null);
                      if (fileInput.current) fileInput.current.value = "";
                      fileInput.current?.click();
                    }}
                  >
                    Load From File
                  </Button>
                  <input ref={fileInput} type="file" hidden onChange={(e) => void loadKeyFile(e.target.files?.[0])} />
                </div>
                {keyError && <div className="mt-1 text-xs text-danger">{keyError}</div>}
              </Field>
              {isNew && (
                <Input id="ssh-passphrase" label="Passphrase (optional)" secret placeholder="Leave empty if key has no passphrase" value={form.ssh.keyPassphrase} onChange={(v) => setSsh("keyPassphrase", v)} />
              )}
            </>
          )}
        </>
      )}
      {form.type === "s3" && (
        <>
          <Choice
              label="S3 Type"
              value={form.s3.subtype}
              options={[["aws", "AWS S3"], ["custom", "S3 Compatibility"]]}
              onChange={(v) => setS3("subtype", v)}
            />
          {form.s3.subtype === "custom" && (
            <Input id="s3-endpoint" label="API URL (Endpoint)" required placeholder="http://127.0.0.1:9000" value={form.s3.endpoint} onChange={(v) => setS3("endpoint", v)} />
          )}
          <Input id="s3-region" label="Region" placeholder="us-east-1" value={form.s3.region} onChange={(v) => setS3("region", v)} />
          <Input id="s3-bucket" label="Bucket (optional)" placeholder="Leave empty to browse all buckets" value={form.s3.bucket} onChange={(v) => setS3("bucket", v)} />
          <Input id="s3-access" label="Access Key" required placeholder="AKIAIOSFODNN7EXAMPLE" value={form.s3.accessKey} onChange={(v) => setS3("accessKey", v)} />
          <Input id="s3-secret" label="Secret Key" secret placeholder={p("optional, kept in vault", "Leave empty to keep current secret key")} value={form.s3.secretKey} onChange={(v) => setS3("secretKey", v)} />
          {testRow}
        </>
      )}
      {form.type === "ftp" && (
        <>
          <div className="flex gap-2">
            <div className="flex-1">
              <Input id="ftp-host" label="Host" required placeholder="ftp.example.com" value={form.ftp.host} onChange={(v) => setFtp("host", v)} />
            </div>
            <div className="w-24">
              <Input id="ftp-port" label="Port" numeric placeholder="21" value={form.ftp.port} onChange={(v) => setFtp("port", v)} />
            </div>
          </div>
          <Input id="ftp-user" label="User" required placeholder="anonymous" value={form.ftp.user} onChange={(v) => setFtp("user", v)} />
          <Input id="ftp-password" label="Password" secret placeholder={p("optional, kept in vault", "Leave empty to keep current password")} value={form.ftp.password} onChange={(v) => setFtp("password", v)} />
          {testRow}
        </>
      )}
    </>
  );

  const advanced = (
    <>
      <Input id="adv-keepalive" label="Keep Alive Interval (ms)" numeric placeholder="5000" value={form.advanced.keepAlive} onChange={(v) => setAdv("keepAlive", v)} />
      <Input id="adv-maxkeepalive" label="Max Keep Alive Count" numeric placeholder="10" value={form.advanced.maxKeepAlive} onChange={(v) => setAdv("maxKeepAlive", v)} />
      <Input id="adv-ready" label="Ready Timeout (ms)" numeric placeholder="20000" value={form.advanced.readyTimeout} onChange={(v) => setAdv("readyTimeout", v)} />
      <label className="flex items-center gap-2 text-sm text-text">
        <input type="checkbox" checked={form.advanced.allowMcpHeadless} onChange={(e) => setAdv("allowMcpHeadless", e.target.checked)} />
        Allow background AI access (MCP) without active tab
      </label>
    </>
  );

  const title = isNew ? "New Connection" : "Edit Connection";
  return (
    <Modal open title={title} onClose={props.onClose} width="max-w-lg" testId="connection-dialog">
      <form
        className="max-h-[75vh] overflow-auto pr-1"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <div role="tablist" className="mb-4 flex gap-4 border-b border-line text-sm">
          {(["general", "advanced"] as const).map((t) => (
            <button
              key={t}
              type="button"
              role="tab"
              aria-selected={form.tab === t}
              className={`-mb-px border-b-2 pb-2 ${form.tab === t ? "border-accent text-text-strong" : "border-transparent text-text-muted hover:text-text"}`}
              onClick={() => set((f) => ({ ...f, tab: t }))}
            >
              {t === "general" ? "General" : "Advanced"}
            </button>
          ))}
        </div>
        {form.tab === "general" ? general : advanced}
        <div className="mt-5 flex justify-end">
          <Button type="submit" kind="primary" disabled={busy}>
            {isNew ? "Connect & Save" : "Save Changes"}
          </Button>
        </div>
      </form>
    </Modal>
  );
}

/** Once the quick tab's connection is saved, the tab refers to the saved record. */
function linkTransferTab(tabConnId: string, savedId: string) {
  const tabs = useTabStore.getState();
  const tab = tabs.tabs.find((t) => t.s3Connection?.id === tabConnId || t.ftpConnection?.id === tabConnId);
  if (!tab) return;
  if (tab.s3Connection) tabs.updateTab(tab.id, { s3Connection: { ...tab.s3Connection, configId: savedId } });
  else if (tab.ftpConnection) tabs.updateTab(tab.id, { ftpConnection: { ...tab.ftpConnection, configId: savedId } });
}
