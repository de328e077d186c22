// What an SSH terminal shows over its widget: the connect progress, a failure with its way back, the
// password prompt and the host-key trust prompt.
import { useEffect, useRef, useState } from "react";
import type { ConnectionInput } from "../core/config-types";
import { Button, TextField } from "../shell/components/Modal";
import { useFocusTrap } from "../shell/focus-trap";

export interface FingerprintEvent {
  host: string;
  port: number;
  fingerprint: string;
  isChanged: boolean;
}

/** The form `ssh-keygen -l` prints, to compare out of band: "SHA256:" and the base64 without padding. */
export function opensshFingerprint(fingerprint: string): string {
  return `SHA256:${fingerprint.replace(/=+$/, "")}`;
}

export function needsPasswordPrompt(c: ConnectionInput, runtimePassword: string | undefined): boolean {
  return c.securityType === "password" && !c.vaultId && !c.password && !runtimePassword;
}

function PasswordForm({
  placeholder,
  canRemember,
  remember,
  onRemember,
  onSubmit,
}: {
  placeholder: string;
  canRemember: boolean;
  remember: boolean;
  onRemember: (v: boolean) => void;
  onSubmit: (password: string) => void;
}) {
  const [value, setValue] = useState("");
  return (
    <form
      className="mt-4 space-y-3"
      onSubmit={(e) => {
        e.preventDefault();
        if (!value) return;
        const v = value;
        setValue("");
        onSubmit(v);
      }}
    >
      <label className="block space-y-1 text-xs text-text-muted">
        <span>Password</span>
        <TextField type="password" value={value} placeholder={placeholder} onChange={(e) => setValue(e.target.value)} />
      </label>
      {canRemember && (
        <label className="flex items-center gap-2 text-xs text-text-muted">
          <input type="checkbox" checked={remember} onChange={(e) => onRemember(e.target.checked)} />
          Remember password
        </label>
      )}
      <Button kind="primary" type="submit" disabled={!value}>
        Connect
      </Button>
    </form>
  );
}

export function SshOverlays({
  connection,
  status,
  error,
  runtimePassword,
  remember,
  onRemember,
  fingerprint,
  onTrust,
  onReject,
  onPassword,
  onRetry,
  focused,
}: {
  /** The view has the keyboard: the overlay shown takes it. */
  focused: boolean;
  connection: ConnectionInput;
  status: "connecting" | "ready" | "error";
  error: string | null;
  runtimePassword: string | undefined;
  remember: boolean;
  onRemember: (v: boolean) => void;
  fingerprint: FingerprintEvent | null;
  onTrust: () => void;
  onReject: () => void;
  onPassword: (password: string, thenReconnect: boolean) => void;
  onRetry: () => void;
}) {
  const heading = `${connection.user}@${connection.host}:${connection.port}`;
  const canRemember = !!connection.configId;
  const passwordRequired = status === "connecting" && needsPasswordPrompt(connection, runtimePassword);
  const authFailure =
    status === "error" && connection.securityType === "password" && /auth|password|vault/.test((error ?? "").toLowerCase());
  const connectBox = useRef<HTMLDivElement>(null);
  const trustBox = useRef<HTMLDivElement>(null);
  // The questions hold the keyboard until answered; the spinner and a failure leave the window usable.
  useFocusTrap(trustBox, focused && !!fingerprint);
  useFocusTrap(connectBox, focused && !fingerprint && (passwordRequired || authFailure));
  // The overlay on top takes the keyboard from the terminal under it: the password field, else the
  // button, else (the host-key prompt) the prompt itself, where Enter trusts nothing.
  const shown = fingerprint ? `key:${fingerprint.fingerprint}` : status !== "ready" ? `${status}:${passwordRequired}:${authFailure}` : "";
  useEffect(() => {
    if (!focused || !shown) return;
    const id = requestAnimationFrame(() => {
      if (fingerprint) trustBox.current?.focus();
      else connectBox.current?.querySelector<HTMLElement>("input, button:not([disabled])")?.focus();
    });
    return () => cancelAnimationFrame(id);
  }, [focused, shown, fingerprint]);
  return (
    <>
      {status !== "ready" && (
        <div className="absolute inset-0 z-10 flex items-center justify-center bg-overlay">
          <div ref={connectBox} className="w-full max-w-sm rounded-xl border border-line bg-card p-5 shadow-2xl">
            {status === "error" ? (
              <div className="text-xs font-semibold uppercase tracking-wide text-danger">Connection Failed</div>
            ) : passwordRequired ? (
              <div className="text-xs font-semibold uppercase tracking-wide text-warn">Password Required</div>
            ) : (
              <div className="text-xs font-semibold uppercase tracking-wide text-accent">Connecting SSH</div>
            )}
            <div className="mt-1 truncate text-sm font-semibold text-text-strong">{heading}</div>
            {status === "error" ? (
              <>
                <p className="mt-2 text-sm text-text-muted">{error || "Failed to establish secure session."}</p>
                {authFailure ? (
                  <PasswordForm
                    placeholder="Enter SSH password"
                    canRemember={canRemember}
                    remember={remember}
                    onRemember={onRemember}
                    onSubmit={(p) => onPassword(p, true)}
                  />
                ) : (
                  <Button kind="primary" className="mt-4" onClick={onRetry}>
                    Try Again
                  </Button>
                )}
              </>
            ) : passwordRequired ? (
              <>
                <p className="mt-2 text-sm text-text-muted">No password stored for this connection. Enter it to connect.</p>
                <PasswordForm
                  placeholder="SSH password"
                  canRemember={canRemember}
                  remember={remember}
                  onRemember={onRemember}
                  onSubmit={(p) => onPassword(p, false)}
                />
              </>
            ) : (
              <div className="mt-3 flex items-center gap-2 text-sm text-text-muted">
                <span className="inline-block h-4 w-4 animate-spin rounded-full border-2 border-current border-t-transparent" />
                Establishing secure session...
              </div>
            )}
          </div>
        </div>
      )}
      {fingerprint && (
        <div className="absolute inset-0 z-20 flex items-center justify-center bg-overlay">
          <div
            ref={trustBox}
            role="dialog"
            aria-label={fingerprint.isChanged ? "Host Key Changed" : "Unknown Host"}
            tabIndex={-1}
            className="w-full max-w-md rounded-xl border border-line bg-card p-5 shadow-2xl outline-none"
            data-testid="host-key-prompt"
          >
            <div className={`text-xs font-semibold uppercase tracking-wide ${fingerprint.isChanged ? "text-warn" : "text-accent"}`}>
              {fingerprint.isChanged ? "Host Key Changed" : "Unknown Host"}
            </div>
            <div className="mt-1 text-sm font-semibold text-text-strong">
              {fingerprint.host}:{fingerprint.port}
            </div>
            <p className="mt-2 text-sm text-text-muted">
              {fingerprint.isChanged
                ? "The host key has changed since your last connection. This could indicate a MITM attack or a legitimate server reinstallation. Only continue if you are certain the server was intentionally reconfigured."
                : "The authenticity of this host cannot be established. Verify the fingerprint out-of-band before trusting it."}
            </p>
            <div className="mt-3 rounded-md border border-line bg-bg-deep p-2">
              <div className="text-[10px] uppercase tracking-wide text-text-subtle">SHA-256 fingerprint</div>
              <div className="break-all font-mono text-xs text-text" data-testid="fingerprint">
                {fingerprint.fingerprint}
              </div>
              <div className="mt-1 break-all font-mono text-xs text-text-muted" data-testid="fingerprint-openssh" title="As ssh-keygen -l prints it">
                {opensshFingerprint(fingerprint.fingerprint)}
              </div>
            </div>
            <div className="mt-4 flex justify-end gap-2">
              <Button onClick={onReject}>Reject</Button>
              <Button
                kind={fingerprint.isChanged ? "danger" : "primary"}
                onClick={onTrust}
                // Trusting a changed key takes a deliberate click (or Space), never a reflexive Enter.
                onKeyDown={(e) => fingerprint.isChanged && e.key === "Enter" && e.preventDefault()}
              >
                {fingerprint.isChanged ? "Trust New Key & Connect" : "Trust & Connect"}
              </Button>
            </div>
          </div>
        </div>
      )}
    </>
  );
}
