// One context menu for every view: opened at the pointer, kept 4 px inside the window.
import { useLayoutEffect, useRef, useState, useEffect, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { create } from "zustand";
import { useFocusTrap } from "../focus-trap";
import { rovingCommand } from "../roving";

export type MenuItem =
  | { type: "separator" }
  | { type?: "action"; label: string; icon?: ReactNode; danger?: boolean; disabled?: boolean; onSelect: () => void };

interface MenuState {
  menu: { x: number; y: number; items: MenuItem[] } | null;
  open(x: number, y: number, items: MenuItem[]): void;
  close(): void;
}

export const useContextMenu = create<MenuState>()((set) => ({
  menu: null,
  open: (x, y, items) => set({ menu: { x, y, items } }),
  close: () => set({ menu: null }),
}));

export function openContextMenu(e: { clientX: number; clientY: number; preventDefault(): void }, items: MenuItem[]) {
  e.preventDefault();
  useContextMenu.getState().open(e.clientX, e.clientY, items);
}

/** Where the menu of the row or tab `el` opens from the keyboard: under it, at its left edge. */
export function menuPointUnder(el: Element): { x: number; y: number } {
  const r = el.getBoundingClientRect();
  return { x: r.left + 8, y: r.bottom };
}

/** Opens the menu of the row or tab `el` from the keyboard (see `menuPointUnder`). */
export function openContextMenuAt(el: Element, items: MenuItem[]) {
  const { x, y } = menuPointUnder(el);
  useContextMenu.getState().open(x, y, items);
}

/** Moves a box left or up so it stays `margin` px inside the window, never past the left or top edge. */
export function clampMenu(x: number, y: number, w: number, h: number, vw: number, vh: number, margin = 4) {
  return { x: Math.max(0, Math.min(x, vw - w - margin)), y: Math.max(0, Math.min(y, vh - h - margin)) };
}

export function ContextMenuHost() {
  const { menu, close } = useContextMenu();
  const box = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ x: 0, y: 0 });
  useFocusTrap(box, !!menu);
  useLayoutEffect(() => {
    if (!menu || !box.current) return;
    const r = box.current.getBoundingClientRect();
    setPos(clampMenu(menu.x, menu.y, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [menu]);
  useEffect(() => {
    if (!menu) return;
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && close();
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [menu, close]);
  if (!menu) return null;
  return (
    <div
      className="fixed inset-0 z-[60]"
      onMouseDown={close}
      onContextMenu={(e) => {
        e.preventDefault();
        close();
      }}
    >
      <div
        ref={box}
        role="menu"
        style={{ left: pos.x, top: pos.y }}
        className="fixed min-w-44 rounded-lg border border-line bg-elev py-1 text-sm text-text shadow-xl"
        onMouseDown={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          const buttons = [...e.currentTarget.querySelectorAll<HTMLButtonElement>("button:not(:disabled)")];
          const items = buttons.map((_, i) => ({ key: String(i) }));
          const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
          const cmd = rovingCommand(e, items, at < 0 ? null : String(at));
          if (cmd?.kind !== "focus") return;
          e.preventDefault();
          buttons[Number(cmd.key)].focus();
        }}
      >
        {menu.items.map((item, i) =>
          item.type === "separator" ? (
            <div key={i} className="my-1 h-px bg-line" />
          ) : (
            <button
              key={i}
              type="button"
              role="menuitem"
              disabled={item.disabled}
              onClick={() => {
                // The menu and its layer go first: a dialog the item opens would otherwise mount
                // while the page behind the menu is still inert, and its own first focus (a name
                // field, a confirm button) could not take the keyboard.
                flushSync(close);
                item.onSelect();
              }}
              // The focused item is lit as the hovered one: the first item, focused as a menu opens
              // from the keyboard, does not count as keyboard focus to the webview and got no ring.
              className={`flex w-full items-center gap-2 px-3 py-1.5 text-left hover:bg-card-hi focus:bg-card-hi disabled:opacity-40 disabled:hover:bg-transparent ${item.danger ? "text-danger" : ""}`}
            >
              {item.icon}
              {item.label}
            </button>
          ),
        )}
      </div>
    </div>
  );
}
