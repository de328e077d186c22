// Edits a vault entry's name and key material; derives the public key from the private one.
import { useEffect, useState } from "react";
import { Check, Copy, RefreshCw } from "lucide-react";
import { derivePublicKey } from "./ssh-keys";
import { copyText } from "../../core/clipboard";
import { errorText } from "../../core/window";
import { Button, Modal, TextField } from "../../shell/components/Modal";
import { toastFailure } from "../../shell/toasts";
import type { KeyMaterial } from "./keychain";

export type KeyEditorValues = KeyMaterial & { name: string };

const COPIED_MS = 1500;
const area =
  "h-24 w-full resize-y rounded-md border border-line bg-bg-deep px-3 py-2 font-mono text-xs text-text placeholder:text-text-placeholder outline-none focus:border-focus-primary read-only:opacity-70";

function CopyButton({ label, text }: { label: string; text: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(t);
  }, [copied]);
  return (
    <button
      type="button"
      aria-label={`Copy ${label}`}
      title={`Copy ${label}`}
      disabled={!text}
      onClick={() =>
        copyText(text).then(
          () => setCopied(true),
          toastFailure(`Could not copy the ${label}`),
        )
      }
      className="rounded p-1 text-text-muted hover:bg-card-hi hover:text-text disabled:opacity-40"
    >
      {copied ? <Check size={13} /> : <Copy size={13} />}
    </button>
  );
}

/** The opener mounts a fresh dialog for every opening, so each starts from the entry as it is now. */
export function KeyEditorDialog({
  open,
  title,
  initial,
  linked,
  onClose,
  onSave,
}: {
  open: boolean;
  title: string;
  initial: KeyEditorValues;
  /** A connection uses the entry: its public key is read-only here and it carries no certificate. */
  linked: boolean;
  onClose: () => void;
  onSave: (values: KeyEditorValues) => Promise<void>;
}) {
  const [v, setV] = useState(initial);
  const [passphrase, setPassphrase] = useState("");
  const [error, setError] = useState("");
  const [deriving, setDeriving] = useState(false);
  const [busy, setBusy] = useState(false);
  const set = (k: keyof KeyEditorValues) => (e: React.ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) =>
    setV((x) => ({ ...x, [k]: e.target.value }));

  const derive = async () => {
    setDeriving(true);
    setError("");
    try {
      const publicKey = await derivePublicKey(v.privateKey, passphrase);
      setV((x) => ({ ...x, publicKey }));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setDeriving(false);
    }
  };
  const save = async () => {
    const name = v.name.trim();
    if (!name || busy) return;
    setBusy(true);
    try {
      await onSave({ ...v, name });
      onClose();
    } catch (e) {
      setError(`Failed to save: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };

  const label = "flex items-center justify-between text-xs font-medium text-text-muted";
  return (
    <Modal open={open} onClose={onClose} title={title} width="max-w-[560px]" testId="key-editor">
      <form
        className="max-h-[calc(90vh-4rem)] space-y-3 overflow-y-auto pr-1"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <label className="block space-y-1 text-xs font-medium text-text-muted">
          <span>Name</span>
          <TextField autoFocus placeholder="My key" value={v.name} onChange={set("name")} />
        </label>
        <div className="space-y-1">
          <div className={label}>
            <span>Private Key</span>
            <CopyButton label="Private Key" text={v.privateKey} />
          </div>
          <textarea
            aria-label="Private Key"
            className={area}
            spellCheck={false}
            placeholder="-----BEGIN OPENSSH PRIVATE KEY-----"
            value={v.privateKey}
            onChange={set("privateKey")}
          />
        </div>
        <label className="block space-y-1 text-xs font-medium text-text-muted">
          <span>
            Passphrase <span className="font-normal text-text-subtle">(only used to derive the public key below)</span>
          </span>
          <TextField
            type="password"
            placeholder="Leave empty if the private key has no passphrase"
            value={passphrase}
            onChange={(e) => setPassphrase(e.target.value)}
          />
        </label>
        <div className="space-y-1">
          <div className={label}>
            <span>Public Key</span>
            <span className="flex items-center">
              <CopyButton label="Public Key" text={v.publicKey} />
              <button
                type="button"
                aria-label="Derive from private key"
                title="Derive from private key"
                disabled={deriving || !v.privateKey.trim()}
                onClick={() => void derive()}
                className="rounded p-1 text-text-muted hover:bg-card-hi hover:text-text disabled:opacity-40"
              >
                <RefreshCw size={13} className={deriving ? "animate-spin" : ""} />
              </button>
            </span>
          </div>
          <textarea
            aria-label="Public Key"
            className={area}
            spellCheck={false}
            readOnly={linked}
            placeholder="ssh-ed25519 AAAA... (click refresh to derive from the private key)"
            value={v.publicKey}
            onChange={set("publicKey")}
          />
          {error && <p className="text-xs text-danger">{error}</p>}
        </div>
        {!linked && (
          <div className="space-y-1">
            <div className={label}>
              <span>Certificate</span>
              <CopyButton label="Certificate" text={v.certificate} />
            </div>
            <textarea
              aria-label="Certificate"
              className={area}
              spellCheck={false}
              placeholder="ssh-ed25519-cert-v01@openssh.com AAAA... (optional)"
              value={v.certificate}
              onChange={set("certificate")}
            />
          </div>
        )}
        <div className="flex justify-end gap-2 pt-2">
          <Button onClick={onClose}>Cancel</Button>
          <Button kind="primary" type="submit" disabled={busy || !v.name.trim()}>
            {busy ? "Saving..." : "Save"}
          </Button>
        </div>
      </form>
    </Modal>
  );
}
