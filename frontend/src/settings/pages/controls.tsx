// The pieces every settings page is made of: a header, rows of label, description and control, a
// switch, a select, and a number field that keeps what is typed while it has the focus.
import { useState, type ReactNode } from "react";

export function PageHeader({ title, subtitle }: { title: string; subtitle: string }) {
  return (
    <div className="mb-6">
      <h1 className="text-lg font-semibold text-text-strong">{title}</h1>
      <p className="text-sm text-text-muted">{subtitle}</p>
    </div>
  );
}

export function Rows({ children }: { children: ReactNode }) {
  return <div className="divide-y divide-line overflow-hidden rounded-lg border border-line bg-card">{children}</div>;
}

export function Row({ label, description, children }: { label: string; description?: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-6 px-4 py-3" data-setting={label}>
      <div className="min-w-0">
        <div className="text-sm font-medium text-text">{label}</div>
        {description && <div className="mt-0.5 text-xs text-text-muted">{description}</div>}
      </div>
      <div className="shrink-0">{children}</div>
    </div>
  );
}

export function Switch({
  checked,
  onChange,
  label,
  disabled,
}: {
  checked: boolean;
  onChange: (on: boolean) => void;
  label: string;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={`relative inline-flex h-5 w-9 items-center rounded-full transition-colors disabled:cursor-not-allowed disabled:opacity-50 ${
        checked ? "bg-accent" : "bg-card-hi border border-line"
      }`}
    >
      <span
        className={`inline-block h-4 w-4 rounded-full shadow transition-transform ${
          checked ? "translate-x-[18px] bg-accent-ink" : "translate-x-0.5 bg-text-muted"
        }`}
      />
    </button>
  );
}

const input =
  "rounded-md border border-line bg-bg-deep px-2.5 py-1.5 text-sm text-text outline-none focus:border-focus-primary disabled:opacity-60";

export function Select({
  value,
  onChange,
  options,
  label,
}: {
  value: string;
  onChange: (v: string) => void;
  options: readonly (readonly [string, string])[];
  label: string;
}) {
  return (
    <select aria-label={label} className={`${input} min-w-48`} value={value} onChange={(e) => onChange(e.target.value)}>
      {options.map(([v, text]) => (
        <option key={v} value={v}>
          {text}
        </option>
      ))}
    </select>
  );
}

/**
 * A number field whose every edit is handed on at once (the page saves it), while the text typed
 * stays in the field until it loses the focus; then the field shows the stored value again. With
 * `commitOnBlur` the text is handed on only when the field loses the focus or Enter is pressed, for
 * values whose half-typed forms must never be saved.
 */
export function NumberField({
  value,
  onText,
  label,
  min,
  max,
  step,
  unit,
  commitOnBlur,
}: {
  value: number;
  onText: (text: string) => void;
  label: string;
  min?: number;
  max?: number;
  step?: number;
  unit?: string;
  commitOnBlur?: boolean;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (commitOnBlur && draft !== null && draft !== String(value)) onText(draft);
    setDraft(null);
  };
  return (
    <span className="inline-flex items-center gap-2">
      <input
        type="number"
        aria-label={label}
        className={`${input} w-28 text-right`}
        min={min}
        max={max}
        step={step}
        value={draft ?? String(value)}
        onFocus={() => setDraft(String(value))}
        onBlur={commit}
        onKeyDown={(e) => {
          if (commitOnBlur && e.key === "Enter") commit();
        }}
        onChange={(e) => {
          setDraft(e.target.value);
          if (!commitOnBlur) onText(e.target.value);
        }}
      />
      {unit && <span className="text-xs text-text-muted">{unit}</span>}
    </span>
  );
}

export function Segmented({
  value,
  options,
  onChange,
}: {
  value: string;
  options: readonly (readonly [string, string])[];
  onChange: (v: string) => void;
}) {
  return (
    <div className="inline-flex rounded-md border border-line bg-bg-deep p-0.5">
      {options.map(([v, text]) => (
        <button
          key={v}
          type="button"
          aria-pressed={v === value}
          onClick={() => onChange(v)}
          className={`rounded px-3 py-1 text-xs font-medium ${v === value ? "bg-accent text-accent-ink" : "text-text-muted hover:text-text"}`}
        >
          {text}
        </button>
      ))}
    </div>
  );
}

export function Loading() {
  return <div className="text-sm text-text-muted">Loading config…</div>;
}
