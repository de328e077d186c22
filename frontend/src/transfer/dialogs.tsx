// The transfer view's small dialogs: a name, permissions, delete confirmations, the conflict
// question, the stop question, the S3 large-file warning and a plain alert.
import { useState } from "react";
import { Button, Modal, TextField } from "../shell/components/Modal";
import { ConfirmDialog } from "../shell/components/shared";
import { initialPermissionBits } from "./format";

export function NameInputDialog({
  title,
  label,
  initialValue = "",
  placeholder,
  confirmLabel,
  validate,
  onConfirm,
  onCancel,
}: {
  title: string;
  label: string;
  initialValue?: string;
  placeholder?: string;
  confirmLabel: string;
  /** The problem with a trimmed name, shown under the field; null when it can be used. */
  validate: (name: string) => string | null;
  onConfirm: (name: string) => void;
  onCancel: () => void;
}) {
  const [value, setValue] = useState(initialValue);
  const [problem, setProblem] = useState<string | null>(null);
  const trimmed = value.trim();
  const submit = () => {
    if (!trimmed) return;
    const p = validate(trimmed);
    setProblem(p);
    if (!p) onConfirm(trimmed);
  };
  return (
    <Modal open onClose={onCancel} title={title} testId="name-dialog">
      <label className="mb-1 block text-xs text-text-muted" htmlFor="transfer-name-input">
        {label}
      </label>
      <TextField
        id="transfer-name-input"
        autoFocus
        onFocus={(e) => e.currentTarget.select()}
        value={value}
        placeholder={placeholder}
        onChange={(e) => {
          setValue(e.target.value);
          setProblem(null);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            submit();
          }
        }}
      />
      {problem && (
        <div role="alert" className="mt-2 text-xs text-danger">
          {problem}
        </div>
      )}
      <div className="mt-5 flex justify-end gap-2">
        <Button onClick={onCancel}>Cancel</Button>
        <Button kind="primary" disabled={!trimmed} onClick={submit}>
          {confirmLabel}
        </Button>
      </div>
    </Modal>
  );
}

const GROUPS = [
  ["Owner", 6],
  ["Group", 3],
  ["Others", 0],
] as const;
const BITS = [
  ["Read", 4],
  ["Write", 2],
  ["Execute", 1],
] as const;

export function PermissionsDialog({
  fileName,
  permissions,
  onApply,
  onCancel,
}: {
  fileName: string;
  permissions: string | null | undefined;
  onApply: (text: string) => void;
  onCancel: () => void;
}) {
  const [mode, setMode] = useState(() => initialPermissionBits(permissions));
  const digit = (shift: number) => (mode >> shift) & 7;
  const text = `0${digit(6)}${digit(3)}${digit(0)}`;
  return (
    <Modal open onClose={onCancel} title="Change Permissions" testId="permissions-dialog">
      <div className="mb-3 truncate font-mono text-xs text-text-muted">{fileName}</div>
      <table className="w-full text-sm">
        <thead>
          <tr className="text-xs text-text-muted">
            <th className="text-left font-medium" />
            {BITS.map(([name]) => (
              <th key={name} className="font-medium">
                {name}
              </th>
            ))}
            <th className="font-medium">Value</th>
          </tr>
        </thead>
        <tbody>
          {GROUPS.map(([group, shift]) => (
            <tr key={group}>
              <td className="py-1 text-text">{group}</td>
              {BITS.map(([bit, value]) => {
                const flag = value << shift;
                return (
                  <td key={bit} className="text-center">
                    <input
                      type="checkbox"
                      aria-label={`${group} ${bit}`}
                      checked={(mode & flag) !== 0}
                      onChange={(e) => setMode((m) => (e.target.checked ? m | flag : m & ~flag))}
                    />
                  </td>
                );
              })}
              <td className="text-center font-mono text-text-muted">{digit(shift)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="mt-3 text-xs text-text-muted">
        Numeric value: <span className="font-mono text-text" data-testid="numeric-mode">{text}</span>
      </div>
      <div className="mt-5 flex justify-end gap-2">
        <Button onClick={onCancel}>Cancel</Button>
        <Button kind="primary" onClick={() => onApply(text)}>
          Apply
        </Button>
      </div>
    </Modal>
  );
}

export function DeleteDialog({
  name,
  isDir,
  onCancel,
  onConfirm,
}: {
  name: string;
  isDir: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <ConfirmDialog open title={`Delete ${isDir ? "Folder" : "File"}?`} confirmLabel="Delete" danger onCancel={onCancel} onConfirm={onConfirm}>
      <b className="text-text">{name}</b>
      {isDir ? " and all its contents " : " "}will be permanently deleted.
    </ConfirmDialog>
  );
}

export function DeleteManyDialog({ count, onCancel, onConfirm }: { count: number; onCancel: () => void; onConfirm: () => void }) {
  return (
    <ConfirmDialog
      open
      title={`Delete ${count} items?`}
      confirmLabel={`Delete ${count} items`}
      danger
      onCancel={onCancel}
      onConfirm={onConfirm}
    >
      {count} item{count === 1 ? "" : "s"} will be permanently deleted. This cannot be undone.
    </ConfirmDialog>
  );
}

export function ConflictDialog({
  name,
  destPath,
  suggested,
  onAnswer,
}: {
  name: string;
  destPath: string;
  suggested: string;
  onAnswer: (a: "overwrite" | "rename" | "skip" | "cancel") => void;
}) {
  return (
    <Modal open onClose={() => onAnswer("cancel")} title="File already exists" testId="conflict-dialog" width="max-w-lg">
      <p className="text-sm text-text-muted">
        <b className="text-text">{name}</b> already exists in the destination:
      </p>
      <div className="mt-1 break-all font-mono text-xs text-text">{destPath}</div>
      <p className="mt-3 text-sm text-text-muted">
        Rename copy as: <span className="font-mono text-text">{suggested}</span>
      </p>
      <div className="mt-5 flex flex-wrap justify-end gap-2">
        <Button kind="danger" onClick={() => onAnswer("overwrite")}>
          Overwrite
        </Button>
        <Button kind="primary" onClick={() => onAnswer("rename")} autoFocus>
          Keep Both
        </Button>
        <Button onClick={() => onAnswer("skip")}>Skip</Button>
        <Button onClick={() => onAnswer("cancel")}>Cancel All</Button>
      </div>
    </Modal>
  );
}

export function StopDialog({ file, onKeep, onStop }: { file: string; onKeep: () => void; onStop: () => void }) {
  return (
    <ConfirmDialog open title="Stop transfer?" cancelLabel="Keep running" confirmLabel="Stop" danger onCancel={onKeep} onConfirm={onStop}>
      <b className="text-text">{file}</b> will stop transferring and all progress will be lost.
    </ConfirmDialog>
  );
}

export function LargeFileDialog({ names, onAnswer }: { names: string[]; onAnswer: (proceed: boolean) => void }) {
  const what = names.length === 1 ? "a file" : `${names.length} files`;
  return (
    <Modal open onClose={() => onAnswer(false)} title="Large File Warning" testId="large-file-dialog" width="max-w-lg">
      <div className="space-y-2 text-sm text-text-muted">
        <p>
          You are about to transfer {what} larger than 1 GB ({names.join(", ")}).
        </p>
        <p>S3 has a 5 GB limit per single transfer. Files larger than 5 GB will fail.</p>
        <p>
          If you cancel the transfer or your network drops mid-transfer, <b className="text-text">all progress will be lost</b> and the
          transfer must restart from the beginning.
        </p>
      </div>
      <div className="mt-5 flex justify-end gap-2">
        <Button onClick={() => onAnswer(false)}>Cancel</Button>
        <Button kind="primary" onClick={() => onAnswer(true)}>
          Proceed Anyway
        </Button>
      </div>
    </Modal>
  );
}

export function AlertDialog({ title, text, onClose }: { title: string; text: string; onClose: () => void }) {
  return (
    <Modal open onClose={onClose} title={title}>
      <p className="text-sm text-text-muted">{text}</p>
      <div className="mt-5 flex justify-end">
        <Button kind="primary" onClick={onClose} autoFocus>
          OK
        </Button>
      </div>
    </Modal>
  );
}
