// Small view components shared by every view: confirmations, list filter, toolbar, empty state.
import type { ReactNode } from "react";
import { Search } from "lucide-react";
import { Button, Modal } from "./Modal";

export function ConfirmDialog({
  open,
  title,
  children,
  cancelLabel = "Cancel",
  confirmLabel,
  danger,
  onCancel,
  onConfirm,
}: {
  open: boolean;
  title: string;
  children: ReactNode;
  cancelLabel?: string;
  confirmLabel: string;
  danger?: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <Modal open={open} onClose={onCancel} title={title}>
      <div className="text-sm text-text-muted">{children}</div>
      <div className="mt-5 flex justify-end gap-2">
        <Button onClick={onCancel}>{cancelLabel}</Button>
        <Button kind={danger ? "danger" : "primary"} onClick={onConfirm} autoFocus>
          {confirmLabel}
        </Button>
      </div>
    </Modal>
  );
}

export function DeleteConfirm({
  open,
  title = "Delete?",
  itemName,
  text,
  onCancel,
  onConfirm,
}: {
  open: boolean;
  title?: string;
  itemName?: string;
  text?: ReactNode;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <ConfirmDialog open={open} title={title} confirmLabel="Delete" danger onCancel={onCancel} onConfirm={onConfirm}>
      {text ?? (
        <>
          This will permanently remove <b className="text-text">{itemName}</b>.
        </>
      )}
    </ConfirmDialog>
  );
}

/** Items where any of the fields contains the query, both lower-cased; an empty query keeps all. */
export function filterList<T>(items: readonly T[], query: string, fields: (item: T) => (string | null | undefined)[]): T[] {
  if (!query) return [...items];
  const q = query.toLowerCase();
  return items.filter((item) => fields(item).some((f) => (f ?? "").toLowerCase().includes(q)));
}

export function Toolbar({
  query,
  onQuery,
  placeholder,
  children,
}: {
  query: string;
  onQuery: (q: string) => void;
  placeholder?: string;
  children?: ReactNode;
}) {
  return (
    <div className="flex items-center gap-2">
      <label className="flex flex-1 items-center gap-2 rounded-md border border-line bg-bg-deep px-2.5 py-1.5">
        <Search size={14} className="text-text-subtle" />
        <input
          value={query}
          onChange={(e) => onQuery(e.target.value)}
          placeholder={placeholder}
          className="w-full bg-transparent text-sm text-text outline-none placeholder:text-text-placeholder"
        />
      </label>
      {children}
    </div>
  );
}

export function EmptyState({
  icon,
  title,
  description,
  action,
}: {
  icon?: ReactNode;
  title: string;
  description?: string;
  action?: ReactNode;
}) {
  return (
    <div className="flex flex-col items-center justify-center gap-2 p-10 text-center">
      {icon && <div className="text-text-subtle">{icon}</div>}
      <div className="text-sm font-semibold text-text">{title}</div>
      {description && <div className="max-w-sm text-xs text-text-muted">{description}</div>}
      {action && <div className="mt-2">{action}</div>}
    </div>
  );
}

export function SectionHeader({ title, count }: { title: string; count?: number }) {
  return (
    <div className="flex items-center gap-2 text-xs font-semibold uppercase tracking-wide text-text-subtle">
      <span>{title}</span>
      {count !== undefined && <span className="rounded bg-card-hi px-1.5 py-0.5 text-[10px] text-text-muted">{count}</span>}
    </div>
  );
}
