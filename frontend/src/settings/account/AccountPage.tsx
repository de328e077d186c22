// The Account settings page: the linked account's card, or the link flow with its 6-digit code.
import { useEffect, useRef, useState } from "react";
import { Loader2 } from "lucide-react";
import { openExternalUrl } from "../../core/window";
import { Button } from "../../shell/components/Modal";
import { toastFailure } from "../../shell/toasts";
import { PageHeader } from "../pages/controls";
import { consoleBase, useAccountStore } from "./account-store";

/** The digits of what was typed or pasted, at most six ("12-34 56" keeps 123456). */
export const codeDigits = (text: string) => text.replace(/\D/g, "").slice(0, 6);

export function AccountPage() {
  const { status, account, error, openLinkFlow, submitCode, refresh, unlink } = useAccountStore();
  const [code, setCode] = useState("");
  const [submitting, setSubmitting] = useState(false);
  const [base, setBase] = useState("");
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    void consoleBase().then(setBase);
  }, []);
  // A refused code: the field gets the focus with its digits selected for the next attempt.
  useEffect(() => {
    if (status === "error") field.current?.select();
  }, [status]);

  const edit = (text: string) => {
    const digits = codeDigits(text);
    setCode(digits);
    if (digits.length === 6 && !submitting) {
      setSubmitting(true);
      void submitCode(digits).finally(() => setSubmitting(false));
    }
  };

  if (status === "linked" && account) {
    const initial = (account.fullName || account.username || account.email || "?").charAt(0).toUpperCase();
    return (
      <div data-testid="account-linked">
        <PageHeader title="Account" subtitle="Your linked Zorvyn account." />
        <div className="flex items-center gap-4 rounded-lg border border-line bg-card p-5">
          <div className="flex h-12 w-12 shrink-0 items-center justify-center rounded-full bg-accent text-lg font-semibold text-accent-ink">
            {initial}
          </div>
          <div className="min-w-0 flex-1">
            <div className="flex items-center gap-2">
              <span className="truncate text-sm font-semibold text-text-strong">{account.fullName}</span>
              {account.username && <span className="text-sm text-text-muted">@{account.username}</span>}
              {account.plan && <span className="rounded-full bg-accent-dim px-2 py-0.5 text-[11px] font-medium text-text">{account.plan}</span>}
            </div>
            <div className="truncate text-xs text-text-muted">{account.email}</div>
          </div>
          <div className="flex gap-2">
            <Button onClick={() => void refresh()}>Refresh</Button>
            <Button kind="danger" onClick={() => void unlink()}>
              Unlink
            </Button>
          </div>
        </div>
        <p className="mt-3 text-xs text-text-muted">
          Linked {new Date(account.linkedAt).toLocaleDateString()}. Manage connected devices at{" "}
          <a
            href={base}
            className="text-accent hover:underline"
            onClick={(e) => {
              e.preventDefault();
              void openExternalUrl(base).catch(toastFailure("Could not open the link"));
            }}
          >
            {base}
          </a>
        </p>
      </div>
    );
  }

  const verifying = status === "verifying" || status === "error";
  return (
    <div data-testid="account-unlinked">
      <PageHeader title="Account" subtitle="Link your Zorvyn account to this device." />
      <div className="rounded-lg border border-line bg-card p-5">
        <div className="text-sm font-semibold text-text">No account linked</div>
        <p className="mt-1 text-xs text-text-muted">
          Link your Zorvyn account to identify this device. Your account syncs across devices and unlocks cloud features.
        </p>
        <Button
          kind="primary"
          className="mt-4"
          onClick={() => {
            setCode("");
            void openLinkFlow();
          }}
        >
          Link Account
        </Button>
        {verifying && (
          <div className="mt-5 space-y-2">
            <p className="text-xs text-text-muted">A new browser tab opened. Enter the 6-digit code shown there:</p>
            <input
              ref={field}
              aria-label="6-digit code"
              inputMode="numeric"
              autoComplete="one-time-code"
              placeholder="000000"
              autoFocus
              value={code}
              onChange={(e) => edit(e.target.value)}
              className="w-48 rounded-md border border-line bg-bg-deep px-3 py-2 text-center font-mono text-2xl tracking-[0.4em] text-text outline-none focus:border-focus-primary"
            />
            {submitting && code.length === 6 && (
              <div className="flex items-center gap-2 text-xs text-text-muted">
                <Loader2 size={14} className="animate-spin" /> Verifying…
              </div>
            )}
            {status === "error" && error && (
              <p role="alert" className="text-xs text-danger">
                {error}
              </p>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
