import { useEffect, useState, type MouseEvent } from "react";
import { Copy, Minus, Square, X } from "lucide-react";
import { appWindow } from "../core/window";
import { useTabStore } from "./tab-store";
import { tabHooks } from "./tab-views";

const ignore = () => undefined;

/** The keyboard stays where it was: a window button never takes it from the terminal. */
const keepFocus = (e: MouseEvent) => e.preventDefault();

/** After a window change the active terminal has the keyboard again (the window manager may move it). */
function refocusActiveTerminal(): void {
  const s = useTabStore.getState();
  const tab = s.tabs.find((t) => t.id === s.activeTabId);
  if (tab) for (const h of tabHooks(tab.mode)) h.focusTerminal?.(tab);
}

export function WindowControls() {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let alive = true;
    const check = () =>
      appWindow
        .isMaximized()
        .then((m) => alive && setMaximized(m))
        .catch(ignore);
    check();
    // The page's own resize event follows the window's; it needs no host subscription.
    window.addEventListener("resize", check);
    return () => {
      alive = false;
      window.removeEventListener("resize", check);
    };
  }, []);
  const btn = "flex h-full w-11 items-center justify-center text-text-muted hover:text-text";
  return (
    <div className="flex h-full items-stretch" data-zorvyn-drag-region="false">
      <button
        type="button"
        aria-label="Minimize"
        title="Minimize"
        className={`${btn} hover:bg-tab-hover`}
        onMouseDown={keepFocus}
        onClick={() => appWindow.minimize().catch(ignore)}
      >
        <Minus size={14} />
      </button>
      <button
        type="button"
        aria-label={maximized ? "Restore" : "Maximize"}
        title={maximized ? "Restore" : "Maximize"}
        className={`${btn} hover:bg-tab-hover`}
        onMouseDown={keepFocus}
        onClick={() =>
          (maximized ? appWindow.unmaximize() : appWindow.maximize()).then(refocusActiveTerminal).catch(ignore)
        }
      >
        {maximized ? <Copy size={12} /> : <Square size={12} />}
      </button>
      <button
        type="button"
        aria-label="Close"
        title="Close"
        className={`${btn} hover:bg-[#e81123] hover:text-white`}
        onMouseDown={keepFocus}
        onClick={() => appWindow.close().catch(ignore)}
      >
        <X size={15} />
      </button>
    </div>
  );
}
