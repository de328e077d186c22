// One modal frame for every dialog: overlay, centred card, Escape and outside-click handling.
import { useEffect, useRef, type ReactNode } from "react";
import { X } from "lucide-react";
import { useFocusTrap } from "../focus-trap";

export interface ModalProps {
  open: boolean;
  onClose?: () => void;
  title?: ReactNode;
  /** Read by assistive technology only. */
  description?: string;
  children: ReactNode;
  /** Marks the dialog as a vault modal: global shortcuts stay off while it is shown. */
  vaultModal?: boolean;
  /** Escape and outside clicks do nothing (the lock screen, the first-run setup). */
  persistent?: boolean;
  closeLabel?: string;
  width?: string;
  testId?: string;
}

export function Modal({
  open,
  onClose,
  title,
  description,
  children,
  vaultModal,
  persistent,
  closeLabel = "Close",
  width = "max-w-md",
  testId,
}: ModalProps) {
  const card = useRef<HTMLDivElement>(null);
  useFocusTrap(card, open);
  useEffect(() => {
    if (!open || persistent) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        onClose?.();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [open, persistent, onClose]);
  if (!open) return null;
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-overlay"
      onMouseDown={(e) => {
        if (!persistent && card.current && !card.current.contains(e.target as Node)) onClose?.();
      }}
    >
      <div
        ref={card}
        role="dialog"
        aria-modal="true"
        aria-label={typeof title === "string" ? title : undefined}
        aria-description={description}
        data-vault-modal={vaultModal ? "true" : undefined}
        data-testid={testId}
        className={`relative w-full ${width} mx-4 rounded-xl border border-line bg-card p-5 text-text shadow-2xl`}
      >
        {title !== undefined && (
          <div className="mb-3 flex items-center justify-between gap-3">
            <h2 className="text-base font-semibold text-text-strong">{title}</h2>
            {onClose && (
              <button
                type="button"
                aria-label={closeLabel}
                title={closeLabel}
                onClick={onClose}
                className="rounded p-1 text-text-muted hover:bg-card-hi hover:text-text"
              >
                <X size={16} />
              </button>
            )}
          </div>
        )}
        {description && <p className="sr-only">{description}</p>}
        {children}
      </div>
    </div>
  );
}

export function Button({
  kind = "secondary",
  className = "",
  ...props
}: React.ButtonHTMLAttributes<HTMLButtonElement> & { kind?: "primary" | "secondary" | "danger" | "ghost" }) {
  const look = {
    primary: "bg-primary text-primary-ink hover:bg-primary-strong border border-primary-border",
    secondary: "bg-secondary text-text hover:bg-secondary-strong border border-secondary-border hover:border-secondary-border-hover",
    danger: "bg-danger text-white hover:opacity-90 border border-danger",
    ghost: "text-text-muted hover:text-text hover:bg-card-hi",
  }[kind];
  return (
    <button
      type="button"
      {...props}
      className={`inline-flex items-center justify-center gap-1.5 rounded-md px-3 py-1.5 text-sm font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50 ${look} ${className}`}
    />
  );
}

/** The look of a text field; also for inputs and selects that cannot be a TextField. */
export const fieldClass =
  "w-full rounded-md border border-line bg-bg-deep px-3 py-2 text-sm text-text placeholder:text-text-placeholder outline-none focus:border-focus-primary disabled:opacity-60";

/** The small field of tables and toolbars, sized to their rows. */
export const compactFieldClass =
  "rounded border border-line bg-bg-deep px-2 py-1 text-xs text-text placeholder:text-text-placeholder outline-none focus:border-focus-primary";

export function TextField({ className = "", ...props }: React.InputHTMLAttributes<HTMLInputElement>) {
  return <input {...props} className={`${fieldClass} ${className}`} />;
}
