// Covers the window while the vault is locked. Neither Escape nor a click outside closes it.
import { useEffect, useRef, useState } from "react";
import { ArrowRight, Lock } from "lucide-react";
import { useConfigStore } from "../../core/config-store";
import { errorText } from "../../core/window";
import { isMac } from "../../core/platform";
import { useFocusTrap } from "../../shell/focus-trap";
import { WindowControls } from "../../shell/WindowControls";
import { nextPaint } from "./strength";
import { PasswordField, Spinner } from "./PasswordField";

export const WRONG_PASSWORD_TEXT = "Incorrect vault password. Please try again.";
export const DAMAGED_VAULT_TEXT = "The vault is damaged and cannot be opened with any password:";

/**
 * A wrong password (or a vault there is nothing to open in) reads as one sentence; a damaged vault
 * says so rather than asking for the password again.
 */
export function unlockErrorText(e: unknown): string {
  const text = errorText(e);
  if (text === "wrong_password" || text === "vault has no entries" || text === "") return WRONG_PASSWORD_TEXT;
  return `${DAMAGED_VAULT_TEXT} ${text}`;
}

export function LockScreen() {
  const unlockVault = useConfigStore((s) => s.unlockVault);
  const rememberSetting = useConfigStore((s) => s.config.generalSettings?.rememberVault === true);
  const [password, setPassword] = useState("");
  const [remember, setRemember] = useState(rememberSetting);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  const field = useRef<HTMLInputElement>(null);
  const screen = useRef<HTMLDivElement>(null);
  useFocusTrap(screen);
  useEffect(() => field.current?.focus(), []);
  useEffect(() => {
    if (!busy) field.current?.focus();
  }, [busy]);

  const submit = async () => {
    if (!password || busy) return;
    setBusy(true);
    await nextPaint();
    try {
      await unlockVault(password, remember);
      setPassword("");
    } catch (e) {
      setMessage(unlockErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div ref={screen} className="fixed inset-0 z-[90] flex flex-col bg-bg-deep" data-vault-modal="true" role="dialog" aria-label="Vault Locked">
      <div className="flex h-[38px] shrink-0 justify-end" data-zorvyn-drag-region="deep">
        {!isMac() && <WindowControls />}
      </div>
      <div className="flex flex-1 items-center justify-center">
        <form
          className="w-full max-w-sm rounded-xl border border-line bg-card p-6 shadow-2xl"
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          <div className="mb-4 flex h-10 w-10 items-center justify-center rounded-lg bg-accent-dim text-accent">
            <Lock size={18} />
          </div>
          <h1 className="text-lg font-semibold text-text-strong">Vault Locked</h1>
          <p className="mt-1 text-sm text-text-muted">Enter your vault password to access saved credentials.</p>
          <div className="mt-5 flex gap-2">
            <div className="flex-1">
              <PasswordField
                ref={field}
                value={password}
                disabled={busy}
                placeholder="Enter vault password"
                aria-label="Vault password"
                onChange={(e) => {
                  setPassword(e.target.value);
                  setMessage("");
                }}
              />
            </div>
            <button
              type="submit"
              aria-label="Unlock"
              disabled={busy}
              className="flex w-10 items-center justify-center rounded-md bg-primary text-primary-ink hover:bg-primary-strong disabled:opacity-60"
            >
              {busy ? <Spinner size={14} /> : <ArrowRight size={16} />}
            </button>
          </div>
          {message && (
            <p className="mt-2 text-xs text-danger" role="alert">
              {message}
            </p>
          )}
          <label className="mt-4 flex items-center gap-2 text-sm text-text-muted">
            <input type="checkbox" checked={remember} disabled={busy} onChange={(e) => setRemember(e.target.checked)} />
            Remember vault for 1 hour
          </label>
          <p className="mt-5 border-t border-line pt-4 text-xs text-text-subtle">
            If you forgot your vault password, you can't recover it, you will need to reset your vault and lose all saved
            credentials.
          </p>
        </form>
      </div>
    </div>
  );
}
