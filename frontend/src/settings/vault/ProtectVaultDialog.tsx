// Asks for a personal vault password once a secret was stored under the default one.
import { useState } from "react";
import { useConfigStore } from "../../core/config-store";
import { errorText } from "../../core/window";
import { Button, Modal } from "../../shell/components/Modal";
import { PasswordField } from "./PasswordField";
import { macrotask, MIN_VAULT_PASSWORD } from "./strength";

export function ProtectVaultDialog() {
  const open = useConfigStore((s) => s.showSetPasswordDialog);
  const setVaultPassword = useConfigStore((s) => s.setVaultPassword);
  const dismiss = useConfigStore((s) => s.dismissSetPasswordDialog);
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState(false);

  const skip = () => {
    setPassword("");
    setConfirm("");
    setMessage("");
    dismiss();
  };
  const submit = async () => {
    if (!password || busy) return;
    if (password !== confirm) return setMessage("Passwords do not match.");
    if (password.length < MIN_VAULT_PASSWORD) return setMessage("Password must be at least 8 characters.");
    setBusy(true);
    await macrotask();
    try {
      await setVaultPassword(password);
      setPassword("");
      setConfirm("");
      setMessage("");
    } catch (e) {
      setMessage(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal open={open} onClose={skip} closeLabel="Skip for now" title="Protect Your Vault" vaultModal>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
        className="space-y-3"
      >
        <p className="text-sm text-text-muted">
          Your saved passwords are currently protected by a default key. Set a personal vault password so your credentials stay
          secure when you back up or sync this config file across devices.
        </p>
        <label className="block text-xs font-medium text-text-muted">
          New Vault Password
          <PasswordField autoFocus value={password} placeholder="At least 8 characters" onChange={(e) => setPassword(e.target.value)} />
        </label>
        <label className="block text-xs font-medium text-text-muted">
          Confirm Password
          <PasswordField value={confirm} placeholder="Repeat password" onChange={(e) => setConfirm(e.target.value)} />
        </label>
        {message && <p className="text-xs text-danger">{message}</p>}
        <div className="flex justify-end gap-2 pt-2">
          <Button onClick={skip}>Skip for now</Button>
          <Button kind="primary" type="submit" disabled={busy}>
            {busy ? "Encrypting…" : "Set Password"}
          </Button>
        </div>
      </form>
    </Modal>
  );
}
