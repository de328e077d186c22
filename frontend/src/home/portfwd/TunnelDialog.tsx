// The dialog that creates or edits a saved tunnel. It closes once the configuration is saved; a
// failed save keeps it open with the cause, so nothing typed is lost.
import { useCallback, useState } from "react";
import { useConfigStore } from "../../core/config-store";
import type { PortForwardConfig } from "../../core/config-types";
import { Button, Modal, TextField } from "../../shell/components/Modal";
import { Segmented } from "../../settings/pages/controls";
import { ConnectionChooser } from "./ConnectionChooser";
import { emptyTunnelForm, tunnelChanges, tunnelForm, tunnelFormError, tunnelRecord, type TunnelForm, type TunnelKind } from "./tunnel-rules";

const KINDS = [
  ["local", "Local"],
  ["remote", "Remote"],
  ["dynamic", "Dynamic"],
] as const;

function Field(props: { label: string; htmlFor: string; children: React.ReactNode }) {
  return (
    <div className="space-y-1">
      <label htmlFor={props.htmlFor} className="block text-xs font-medium text-text-muted">
        {props.label}
      </label>
      {props.children}
    </div>
  );
}

export function TunnelDialog(props: { tunnel: PortForwardConfig | null; onClose: () => void }) {
  const connections = useConfigStore((s) => s.config.connections);
  const [form, setForm] = useState<TunnelForm>(() => (props.tunnel ? tunnelForm(props.tunnel) : emptyTunnelForm()));
  const [chooserOpen, setChooserOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const editing = props.tunnel !== null;
  const put = <K extends keyof TunnelForm>(key: K, value: TunnelForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const { onClose } = props;
  // Escape and a press outside close the open connection panel first, the dialog only after.
  const close = useCallback(() => (chooserOpen ? setChooserOpen(false) : onClose()), [chooserOpen, onClose]);

  const submit = async () => {
    if (busy) return;
    const invalid = tunnelFormError(form);
    if (invalid) return setError(invalid);
    setBusy(true);
    setError(null);
    try {
      const store = useConfigStore.getState();
      if (props.tunnel) await store.updatePortForward(props.tunnel.id, tunnelChanges(form));
      else await store.addPortForward(tunnelRecord(form));
      onClose();
    } catch (e) {
      setError(`The tunnel was not saved: ${e instanceof Error ? e.message : String(e)}`);
      setBusy(false);
    }
  };

  const far = form.kind === "remote" ? "Local" : "Remote";
  return (
    <Modal open onClose={close} title={editing ? "Edit Tunnel" : "New Tunnel"} closeLabel="Close" width="max-w-lg" testId="tunnel-dialog">
      <form
        className="space-y-3"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <Field label="Label" htmlFor="tunnel-label">
          <TextField id="tunnel-label" autoFocus value={form.label} placeholder="e.g. Postgres local" onChange={(e) => put("label", e.target.value)} />
        </Field>
        <Field label="Description (optional)" htmlFor="tunnel-description">
          <TextField
            id="tunnel-description"
            value={form.description}
            placeholder="Brief description of this tunnel"
            onChange={(e) => put("description", e.target.value)}
          />
        </Field>
        <div className="space-y-1">
          <div className="text-xs font-medium text-text-muted">Type</div>
          <Segmented value={form.kind} options={KINDS} onChange={(v) => put("kind", v as TunnelKind)} />
        </div>
        <div className="grid grid-cols-[1fr_8rem] gap-3">
          <Field label="Listen Host" htmlFor="tunnel-listen-host">
            <TextField id="tunnel-listen-host" value={form.listenHost} placeholder="127.0.0.1" onChange={(e) => put("listenHost", e.target.value)} />
          </Field>
          <Field label="Listen Port" htmlFor="tunnel-listen-port">
            <TextField
              id="tunnel-listen-port"
              type="number"
              value={form.listenPort}
              placeholder={form.kind === "dynamic" ? "1080" : "5432"}
              onChange={(e) => put("listenPort", e.target.value)}
            />
          </Field>
        </div>
        {form.kind !== "dynamic" && (
          <div className="grid grid-cols-[1fr_8rem] gap-3">
            <Field label={`${far} Host`} htmlFor="tunnel-remote-host">
              <TextField
                id="tunnel-remote-host"
                value={form.remoteHost}
                placeholder={form.kind === "remote" ? "127.0.0.1" : "10.0.0.1"}
                onChange={(e) => put("remoteHost", e.target.value)}
              />
            </Field>
            <Field label={`${far} Port`} htmlFor="tunnel-remote-port">
              <TextField
                id="tunnel-remote-port"
                type="number"
                value={form.remotePort}
                placeholder={form.kind === "remote" ? "3000" : "5432"}
                onChange={(e) => put("remotePort", e.target.value)}
              />
            </Field>
          </div>
        )}
        <div className="space-y-1">
          <label htmlFor="tunnel-connection" className="block text-xs font-medium text-text-muted">
            SSH Connection
          </label>
          <ConnectionChooser
            connections={connections}
            value={form.connectionId}
            open={chooserOpen}
            onOpenChange={setChooserOpen}
            onChange={(id) => put("connectionId", id)}
          />
        </div>
        {error && (
          <p role="alert" className="text-xs text-danger">
            {error}
          </p>
        )}
        <div className="flex justify-end gap-2 pt-2">
          <Button onClick={onClose}>Cancel</Button>
          <Button kind="primary" type="submit" disabled={busy || !form.label.trim() || !form.connectionId}>
            {editing ? "Save Changes" : "Create Tunnel"}
          </Button>
        </div>
      </form>
    </Modal>
  );
}
