// Short notices at the bottom right: `toast("Saved")`, `toast.error(text)`.
import { create } from "zustand";
import { X } from "lucide-react";

interface Toast {
  id: number;
  text: string;
  kind: "info" | "success" | "error";
}

interface ToastState {
  toasts: Toast[];
  push(text: string, kind: Toast["kind"]): void;
  dismiss(id: number): void;
}

const TOAST_MS = 4000;
let seq = 0;

export const useToasts = create<ToastState>()((set) => ({
  toasts: [],
  push: (text, kind) => {
    const id = ++seq;
    set((s) => ({ toasts: [...s.toasts.slice(-4), { id, text, kind }] }));
    setTimeout(() => set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) })), TOAST_MS);
  },
  dismiss: (id) => set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) })),
}));

export const toast = Object.assign((text: string) => useToasts.getState().push(text, "info"), {
  success: (text: string) => useToasts.getState().push(text, "success"),
  error: (text: string) => useToasts.getState().push(text, "error"),
});

export function Toaster() {
  const { toasts, dismiss } = useToasts();
  return (
    <div className="pointer-events-none fixed bottom-4 right-4 z-[70] flex flex-col gap-2">
      {toasts.map((t) => (
        <div
          key={t.id}
          role="status"
          className={`pointer-events-auto flex max-w-sm items-start gap-2 rounded-lg border bg-elev px-3 py-2 text-sm shadow-lg ${
            t.kind === "error" ? "border-danger text-danger" : t.kind === "success" ? "border-status-online text-text" : "border-line text-text"
          }`}
        >
          <span className="flex-1">{t.text}</span>
          <button type="button" aria-label="Dismiss" onClick={() => dismiss(t.id)} className="text-text-subtle hover:text-text">
            <X size={14} />
          </button>
        </div>
      ))}
    </div>
  );
}
