// The settings page that sets or changes the vault password.
import { useState } from "react";
import { useConfigStore } from "../../core/config-store";
import { errorText } from "../../core/window";
import { Button } from "../../shell/components/Modal";
import { PasswordField } from "./PasswordField";
import { macrotask, MIN_VAULT_PASSWORD } from "./strength";

export function entriesText(n: number, hasVault: boolean): string {
  return `${n} encrypted entr${n === 1 ? "y" : "ies"} · config file: ${hasVault ? "present" : "empty"}`;
}

export function MasterPasswordPage() {
  const status = useConfigStore((s) => s.vaultStatus);
  const entries = useConfigStore((s) => s.vaultEntries.length);
  const hasVault = useConfigStore((s) => !!s.config.vault);
  const setVaultPassword = useConfigStore((s) => s.setVaultPassword);
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [confirm, setConfirm] = useState("");
  const [error, setError] = useState("");
  const [success, setSuccess] = useState("");
  const [busy, setBusy] = useState(false);
  const locked = status === "locked";
  const isDefault = status === "default_password";
  const isProtected = !locked && !isDefault;

  const edit = (f: (v: string) => void) => (e: React.ChangeEvent<HTMLInputElement>) => {
    f(e.target.value);
    setError("");
    setSuccess("");
  };
  const submit = async () => {
    if (!next || busy) return;
    if (isProtected && !current) return setError("Enter your current password.");
    if (next !== confirm) return setError("Passwords do not match.");
    if (next.length < MIN_VAULT_PASSWORD) return setError("Password must be at least 8 characters.");
    setBusy(true);
    await macrotask();
    try {
      await setVaultPassword(next, isProtected ? current : undefined);
      setCurrent("");
      setNext("");
      setConfirm("");
      setSuccess("Vault password updated successfully.");
    } catch (e) {
      const text = errorText(e);
      setError(text === "wrong_password" ? "Current password is incorrect." : text);
    } finally {
      setBusy(false);
    }
  };

  const [boxTitle, boxText] = locked
    ? ["Vault locked", "Unlock the vault from the prompt before changing its password."]
    : isDefault
      ? ["Default password in use", "Your credentials use a well-known default key. Set a personal password below."]
      : ["Vault protected", entriesText(entries, hasVault)];
  return (
    <div className="max-w-xl space-y-6">
      <div>
        <h1 className="text-lg font-semibold text-text-strong">Master Password</h1>
        <p className="text-sm text-text-muted">Encrypted credential storage for SSH secrets.</p>
      </div>
      <div className={`rounded-lg border p-4 ${isProtected ? "border-line bg-card" : "border-warn bg-warn-dim"}`}>
        <div className="text-sm font-medium text-text">{boxTitle}</div>
        <div className="mt-0.5 text-xs text-text-muted">{boxText}</div>
      </div>
      <form
        className="space-y-3 rounded-lg border border-line bg-card p-5"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <h2 className="text-sm font-semibold text-text">{isDefault ? "Set vault password" : "Change vault password"}</h2>
        {isProtected && (
          <label className="block space-y-1 text-xs text-text-muted">
            <span>Current password</span>
            <PasswordField value={current} placeholder="Your existing vault password" onChange={edit(setCurrent)} />
          </label>
        )}
        <label className="block space-y-1 text-xs text-text-muted">
          <span>New password</span>
          <PasswordField value={next} disabled={locked} placeholder="At least 8 characters" onChange={edit(setNext)} />
        </label>
        <label className="block space-y-1 text-xs text-text-muted">
          <span>Confirm password</span>
          <PasswordField value={confirm} disabled={locked} placeholder="Repeat new password" onChange={edit(setConfirm)} />
        </label>
        {error && <p className="text-xs text-danger">{error}</p>}
        {success && <p className="text-xs text-status-online">{success}</p>}
        <div className="flex justify-end">
          <Button
            kind="primary"
            type="submit"
            disabled={locked || busy || !next || !confirm || (isProtected && !current)}
          >
            {busy ? "Encrypting…" : isDefault ? "Set password" : "Update password"}
          </Button>
        </div>
      </form>
    </div>
  );
}
