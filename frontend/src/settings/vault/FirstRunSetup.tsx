// The first start's setup: choose a look, create the master password, a few tips.
import { useRef, useState } from "react";
import { Check } from "lucide-react";
import { useConfigStore } from "../../core/config-store";
import { isMac } from "../../core/platform";
import { Button } from "../../shell/components/Modal";
import { effectiveShortcuts, formatCombo } from "../../shell/shortcuts";
import { useFocusTrap } from "../../shell/focus-trap";
import { WindowControls } from "../../shell/WindowControls";
import { toastFailure } from "../../shell/toasts";
import { applyThemeById } from "../../theme/apply-theme";
import { ThemePicker, useThemeList } from "../../theme/ThemePicker";
import { PasswordField } from "./PasswordField";
import { nextPaint, passwordStrength, type Strength } from "./strength";

const STEPS = [
  { label: "Welcome", detail: "Choose your look" },
  { label: "Secure vault", detail: "Create your master password" },
  { label: "Ready", detail: "Start using Zorvyn" },
];

export function StrengthMeter({ strength }: { strength: Strength }) {
  if (strength === "none") return null;
  const filled = strength === "strong" ? 3 : strength === "medium" ? 2 : 1;
  const colour = strength === "strong" ? "bg-accent" : strength === "medium" ? "bg-warn" : "bg-danger";
  const label = strength === "strong" ? "Strong" : strength === "medium" ? "Medium" : "Weak";
  return (
    <div className="space-y-1" data-strength={strength}>
      <div className="flex gap-1">
        {[0, 1, 2].map((i) => (
          <span key={i} className={`h-1 flex-1 rounded ${i < filled ? colour : "bg-line"}`} />
        ))}
      </div>
      <div className="text-xs text-text-muted">Password strength: {label}</div>
    </div>
  );
}

function bindingText(action: string): string {
  const config = useConfigStore.getState().config;
  const b = effectiveShortcuts(config.shortcuts, isMac()).find((s) => s.action === action);
  return b?.keys[0] ? formatCombo(b.keys[0], isMac()) : "";
}

export function FirstRunSetup() {
  const appearance = useConfigStore((s) => s.config.appearanceSettings);
  const setAppearanceInMemory = useConfigStore((s) => s.setAppearanceInMemory);
  const completeFirstRun = useConfigStore((s) => s.completeFirstRun);
  const dismissFirstRun = useConfigStore((s) => s.dismissFirstRun);
  const themes = useThemeList();
  const [step, setStep] = useState(0);
  const screen = useRef<HTMLDivElement>(null);
  useFocusTrap(screen);
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [acknowledged, setAcknowledged] = useState(false);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  const strength = passwordStrength(password);
  const weak = strength === "weak";
  const canContinue = !busy && password !== "" && confirm !== "" && (!weak || acknowledged);

  const submitPassword = async () => {
    if (!canContinue) return;
    if (password !== confirm) return setMessage("Passwords do not match. Please re-enter.");
    setBusy(true);
    await nextPaint();
    try {
      await completeFirstRun(password);
      setStep(2);
    } catch (e) {
      setMessage(typeof e === "string" ? e : "An unexpected error occurred. Please try again.");
    } finally {
      setBusy(false);
    }
  };

  return (
    <div ref={screen} className="fixed inset-0 z-[95] flex flex-col bg-bg-deep" data-testid="first-run" role="dialog" aria-label="Zorvyn setup">
      <div className="flex h-[38px] shrink-0 justify-end" data-zorvyn-drag-region="deep">
        {!isMac() && <WindowControls />}
      </div>
      <div className="flex flex-1 items-center justify-center overflow-y-auto p-6">
        <div className="flex w-full max-w-3xl overflow-hidden rounded-2xl border border-line bg-card shadow-2xl">
          <aside className="w-60 shrink-0 border-r border-line bg-panel p-5">
            <div className="flex items-center gap-3">
              <span className="flex h-9 w-9 items-center justify-center rounded-lg bg-accent text-base font-bold text-accent-ink">Z</span>
              <div>
                <div className="text-sm font-semibold text-text-strong">Zorvyn setup</div>
                <div className="text-xs text-text-muted">A few steps to protect your credentials</div>
              </div>
            </div>
            <ol className="mt-6 space-y-3">
              {STEPS.map((s, i) => (
                <li key={s.label} className={`flex gap-3 rounded-lg p-2 ${i === step ? "bg-accent-dim" : ""}`}>
                  <span
                    className={`flex h-6 w-6 shrink-0 items-center justify-center rounded-full border text-xs ${
                      i < step ? "border-accent bg-accent text-accent-ink" : i === step ? "border-accent text-accent" : "border-line text-text-subtle"
                    }`}
                  >
                    {i < step ? <Check size={12} /> : i + 1}
                  </span>
                  <div>
                    <div className={`text-sm ${i === step ? "text-text-strong" : "text-text"}`}>{s.label}</div>
                    <div className="text-xs text-text-muted">{s.detail}</div>
                  </div>
                </li>
              ))}
            </ol>
          </aside>
          <section className="min-h-[26rem] flex-1 p-7">
            {step === 0 && (
              <div className="flex h-full flex-col">
                <h1 className="text-xl font-semibold text-text-strong">Welcome to Zorvyn</h1>
                <p className="mt-1 text-sm text-text-muted">A modern terminal with secure SSH management.</p>
                <h2 className="mb-3 mt-6 text-sm font-medium text-text">Choose your theme</h2>
                <ThemePicker
                  themes={themes}
                  activeId={appearance?.themeId || "zorvyn-dark"}
                  onSelect={(id) => {
                    setAppearanceInMemory({ ...(appearance ?? {}), themeId: id });
                    applyThemeById(id);
                  }}
                />
                <div className="mt-auto flex justify-end pt-6">
                  <Button kind="primary" onClick={() => setStep(1)}>
                    Next
                  </Button>
                </div>
              </div>
            )}
            {step === 1 && (
              <form
                className="flex h-full flex-col gap-3"
                onSubmit={(e) => {
                  e.preventDefault();
                  void submitPassword();
                }}
              >
                <h1 className="text-xl font-semibold text-text-strong">Set Master Password</h1>
                <p className="text-sm text-text-muted">This password encrypts all your saved credentials.</p>
                <label className="mt-3 block space-y-1 text-xs font-medium text-text-muted">
                  <span>Master Password</span>
                  <PasswordField
                    autoFocus
                    value={password}
                    placeholder="Enter a password"
                    aria-label="Master Password"
                    onChange={(e) => {
                      setPassword(e.target.value);
                      setAcknowledged(false);
                      setMessage("");
                    }}
                  />
                </label>
                <label className="block space-y-1 text-xs font-medium text-text-muted">
                  <span>Confirm Password</span>
                  <PasswordField
                    value={confirm}
                    placeholder="Repeat your password"
                    aria-label="Confirm Password"
                    onChange={(e) => setConfirm(e.target.value)}
                  />
                </label>
                <StrengthMeter strength={strength} />
                {weak && password !== "" && (
                  <label className="flex items-center gap-2 text-xs text-text-muted">
                    <input type="checkbox" checked={acknowledged} onChange={(e) => setAcknowledged(e.target.checked)} />I
                    understand this is a weak password and want to use it
                  </label>
                )}
                <p className="rounded-md border border-line bg-bg-deep p-3 text-xs text-text-muted">
                  <b className="text-warn">Important: </b>
                  There is no way to recover this password if you forget it. Your saved credentials will be permanently lost. Store
                  it in a password manager.
                </p>
                {message && (
                  <p className="text-xs text-danger" role="alert">
                    {message}
                  </p>
                )}
                <div className="mt-auto flex justify-end pt-3">
                  <Button kind="primary" type="submit" disabled={!canContinue}>
                    {busy ? "Encrypting vault…" : "Continue"}
                  </Button>
                </div>
              </form>
            )}
            {step === 2 && (
              <div className="flex h-full flex-col">
                <h1 className="text-xl font-semibold text-text-strong">You're All Set!</h1>
                <p className="mt-1 text-sm text-text-muted">Your vault is encrypted. Here are a few tips to get started.</p>
                <ul className="mt-5 grid grid-cols-2 gap-3">
                  <Tip title="Spotlight search" text="Quickly find and connect to any host" keys={bindingText("toggle-spotlight")} />
                  <Tip title="Add a host" text="Open the Hosts page of Home and use its add button to save a connection" />
                  <Tip title="New terminal" text="Open a local shell tab at any time" keys={bindingText("new-tab")} />
                  <Tip title="File transfer" text="Right-click a host card to open the SFTP browser" />
                </ul>
                <div className="mt-auto flex justify-end pt-6">
                  <Button kind="primary" autoFocus onClick={() => void dismissFirstRun().catch(toastFailure("Failed to save settings"))}>
                    Start Using Zorvyn
                  </Button>
                </div>
              </div>
            )}
          </section>
        </div>
      </div>
    </div>
  );
}

function Tip({ title, text, keys }: { title: string; text: string; keys?: string }) {
  return (
    <li className="rounded-lg border border-line bg-bg-deep p-3">
      <div className="text-sm font-medium text-text">{title}</div>
      <div className="mt-0.5 text-xs text-text-muted">{text}</div>
      {keys && <kbd className="mt-2 inline-block rounded border border-line bg-card-hi px-1.5 py-0.5 text-[11px] text-text">{keys}</kbd>}
    </li>
  );
}
