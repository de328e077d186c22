import { useEffect, useState } from "react";
import { Copy, Minus, Square, X } from "lucide-react";
import { appWindow } from "../core/window";

const ignore = () => undefined;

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
    const off = appWindow.onResized(check).catch(() => ignore);
    return () => {
      alive = false;
      void off.then((u) => u());
    };
  }, []);
  const btn = "flex h-full w-11 items-center justify-center text-text-muted hover:text-text";
  return (
    <div className="flex h-full items-stretch" data-zorvyn-drag-region="false">
      <button type="button" aria-label="Minimize" title="Minimize" className={`${btn} hover:bg-tab-hover`} onClick={() => appWindow.minimize().catch(ignore)}>
        <Minus size={14} />
      </button>
      <button
        type="button"
        aria-label={maximized ? "Restore" : "Maximize"}
        title={maximized ? "Restore" : "Maximize"}
        className={`${btn} hover:bg-tab-hover`}
        onClick={() => (maximized ? appWindow.unmaximize() : appWindow.maximize()).catch(ignore)}
      >
        {maximized ? <Copy size={12} /> : <Square size={12} />}
      </button>
      <button type="button" aria-label="Close" title="Close" className={`${btn} hover:bg-[#e81123] hover:text-white`} onClick={() => appWindow.close().catch(ignore)}>
        <X size={15} />
      </button>
    </div>
  );
}
