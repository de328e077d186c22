// Short notices at the top centre of the window: `toast("Saved")`, `toast.success(text)`,
// `toast.error(text)`. A success stays 2 s, anything else 4 s; hovering the stack pauses them all.
import { create } from "zustand";
import { X } from "lucide-react";
import { errorText } from "../core/error-text";

export interface Toast {
  id: number;
  text: string;
  kind: "info" | "success" | "error";
}

interface ToastState {
  toasts: Toast[];
  paused: boolean;
  push(text: string, kind: Toast["kind"]): void;
  dismiss(id: number): void;
  setPaused(paused: boolean): void;
}

export const TOAST_LIMIT = 20;
export const toastDuration = (kind: Toast["kind"]) => (kind === "success" ? 2000 : 4000);

// Each toast's time left and its running timer; a pause stops the clocks where they stand.
const clocks = new Map<number, { left: number; started: number; timer: ReturnType<typeof setTimeout> | null }>();
let seq = 0;

export const useToasts = create<ToastState>()((set, get) => {
  const run = (id: number) => {
    const c = clocks.get(id);
    if (!c || get().paused) return;
    c.started = Date.now();
    c.timer = setTimeout(() => get().dismiss(id), c.left);
  };
  return {
    toasts: [],
    paused: false,
    push: (text, kind) => {
      const id = ++seq;
      const kept = get().toasts.slice(-(TOAST_LIMIT - 1));
      for (const t of get().toasts) if (!kept.includes(t)) get().dismiss(t.id);
      clocks.set(id, { left: toastDuration(kind), started: 0, timer: null });
      set({ toasts: [...kept, { id, text, kind }] });
      run(id);
    },
    dismiss: (id) => {
      const c = clocks.get(id);
      if (c?.timer) clearTimeout(c.timer);
      clocks.delete(id);
      set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
    },
    setPaused: (paused) => {
      if (paused === get().paused) return;
      set({ paused });
      for (const [id, c] of clocks) {
        if (paused) {
          if (c.timer) clearTimeout(c.timer);
          c.timer = null;
          c.left = Math.max(0, c.left - (Date.now() - c.started));
        } else {
          run(id);
        }
      }
    },
  };
});

export const toast = Object.assign((text: string) => useToasts.getState().push(text, "info"), {
  success: (text: string) => useToasts.getState().push(text, "success"),
  error: (text: string) => useToasts.getState().push(text, "error"),
});

/** The catch of a user's action that failed: `toast.error("<what>: <cause>")`. */
export const toastFailure = (what: string) => (e: unknown) => {
  console.error(`[${what}]`, e);
  toast.error(`${what}: ${errorText(e)}`);
};

export function Toaster() {
  const { toasts, dismiss, setPaused } = useToasts();
  return (
    <div
      className="pointer-events-none fixed top-12 left-1/2 z-[70] flex -translate-x-1/2 flex-col items-center gap-2"
      onMouseEnter={() => setPaused(true)}
      onMouseLeave={() => setPaused(false)}
    >
      {toasts.map((t) => (
        <div
          key={t.id}
          role="status"
          data-toast={t.kind}
          className={`pointer-events-auto flex max-w-md items-start gap-2 rounded-lg border bg-elev px-3 py-2 text-sm shadow-lg ${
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
