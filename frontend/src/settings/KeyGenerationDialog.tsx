// Asks the back end for a new SSH key pair and hands the named pair to the opener (the Keychain).
import { useEffect, useState } from "react";
import { Button, Modal, TextField } from "../shell/components/Modal";
import { generateKeyPair, type KeygenForm } from "./keychain/ssh-keys";

const INITIAL: KeygenForm = { name: "", keyType: "rsa", bits: "4096", passphrase: "", comment: "" };

export function KeyGenerationDialog({
  open,
  onOpenChange,
  onGenerate,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onGenerate: (name: string, publicKey: string, privateKey: string) => Promise<void> | void;
}) {
  const [form, setForm] = useState(INITIAL);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (open) setForm(INITIAL);
  }, [open]);
  const field = (k: keyof KeygenForm) => (e: React.ChangeEvent<HTMLInputElement | HTMLSelectElement>) =>
    setForm((f) => ({ ...f, [k]: e.target.value }));
  const name = form.name.trim();

  const submit = async () => {
    if (!name || busy) return;
    setBusy(true);
    try {
      const r = await generateKeyPair(form);
      await onGenerate(name, r.publicKey, r.privateKey);
      onOpenChange(false);
    } catch (e) {
      console.error("Key generation failed:", e);
    } finally {
      setBusy(false);
    }
  };

  const label = "block space-y-1 text-xs font-medium text-text-muted";
  return (
    <Modal
      open={open}
      onClose={() => onOpenChange(false)}
      title="Generate SSH Key"
      description="Enter details to generate a new SSH key pair."
    >
      <form
        className="space-y-3"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <label className={label}>
          <span>Key Name</span>
          <TextField autoFocus value={form.name} placeholder="My new key" onChange={field("name")} />
        </label>
        <div className="grid grid-cols-2 gap-3">
          <label className={label}>
            <span>Key Type</span>
            <select
              value={form.keyType}
              onChange={field("keyType")}
              className="w-full rounded-md border border-line bg-bg-deep px-3 py-2 text-sm text-text outline-none focus:border-focus-primary"
            >
              <option value="rsa">RSA</option>
              <option value="ed25519">ED25519</option>
              <option value="ecdsa">ECDSA</option>
            </select>
          </label>
          <label className={label}>
            <span>Bits</span>
            <TextField type="number" min={1024} step={1024} value={form.bits} onChange={field("bits")} />
          </label>
        </div>
        <label className={label}>
          <span>Passphrase (optional)</span>
          <TextField type="password" value={form.passphrase} placeholder="Leave empty for no passphrase" onChange={field("passphrase")} />
        </label>
        <label className={label}>
          <span>Comment (optional)</span>
          <TextField value={form.comment} placeholder="user@host" onChange={field("comment")} />
        </label>
        <div className="flex justify-end gap-2 pt-2">
          <Button onClick={() => onOpenChange(false)}>Cancel</Button>
          <Button kind="primary" type="submit" disabled={!name || busy}>
            {busy ? "Generating..." : "Generate"}
          </Button>
        </div>
      </form>
    </Modal>
  );
}
