// Covers the window when the configuration cannot be used: the file did not load, or its vault is
// damaged. The file is never written from here; the only way to an empty configuration is to move
// the file aside first, and the screen says where it went.
import { useEffect, useRef, useState } from "react";
import { FileWarning } from "lucide-react";
import { useConfigStore } from "../../core/config-store";
import { errorText } from "../../core/window";
import { isMac } from "../../core/platform";
import { Button } from "../../shell/components/Modal";
import { useFocusTrap } from "../../shell/focus-trap";
import { WindowControls } from "../../shell/WindowControls";

/** The back end's refusal of a folder others can write to: moving the file aside would not help. */
export const UNSAFE_FOLDER_PREFIX = "unsafe config folder: ";

export const CONFIG_ERROR_TEXTS = {
  configTitle: "Your configuration could not be loaded",
  vaultTitle: "Your vault is damaged",
  configIntro: "Zorvyn could not read its configuration file. The file has not been changed, and nothing will be saved over it.",
  vaultIntro:
    "The configuration file loaded, but the vault inside it cannot be opened with any password. The file has not been changed, and nothing will be saved over it.",
  choices:
    "Fix the file in a text editor and try again, or move it aside to start with an empty configuration. The moved file keeps every byte in a dated copy next to it.",
  unsafeFolder: "Fix the folder's permissions, then try again.",
  moved: "The file was moved to",
  movedAfter: "It is kept exactly as it was.",
  retry: "Try Again",
  moveAside: "Move File Aside",
  startEmpty: "Start with an Empty Configuration",
} as const;

export function ConfigErrorScreen() {
  const loadError = useConfigStore((s) => s.loadError);
  const loadConfig = useConfigStore((s) => s.loadConfig);
  const moveDamagedAside = useConfigStore((s) => s.moveDamagedAside);
  const [busy, setBusy] = useState(false);
  const [movedTo, setMovedTo] = useState<string | null>(null);
  const [message, setMessage] = useState("");
  // Counts the failed loads this screen has shown, so a retry that fails the same way is visible.
  const [shown, setShown] = useState(0);
  useEffect(() => setShown((n) => n + 1), [loadError]);
  const screen = useRef<HTMLDivElement>(null);
  useFocusTrap(screen, !!loadError);
  if (!loadError) return null;
  const t = CONFIG_ERROR_TEXTS;
  const unsafeFolder = loadError.message.startsWith(UNSAFE_FOLDER_PREFIX);

  const run = async (work: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    setMessage("");
    try {
      await work();
    } catch (e) {
      setMessage(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const retry = () => run(() => loadConfig());
  const moveAside = () => run(async () => setMovedTo(await moveDamagedAside()));
  const startEmpty = () =>
    run(async () => {
      await loadConfig();
      // Something unreadable is there again: back to the first choice.
      if (useConfigStore.getState().loadError) setMovedTo(null);
    });

  return (
    <div
      ref={screen}
      className="fixed inset-0 z-[95] flex flex-col bg-bg-deep"
      data-vault-modal="true"
      data-config-error={loadError.kind}
      data-load-attempt={shown}
      role="dialog"
      aria-label={loadError.kind === "vault" ? t.vaultTitle : t.configTitle}
    >
      <div className="flex h-[38px] shrink-0 justify-end" data-zorvyn-drag-region="deep">
        {!isMac() && <WindowControls />}
      </div>
      <div className="flex flex-1 items-center justify-center overflow-auto p-6">
        <div className="w-full max-w-xl rounded-xl border border-line bg-card p-6 shadow-2xl">
          <div className="mb-4 flex h-10 w-10 items-center justify-center rounded-lg bg-danger-dim text-danger">
            <FileWarning size={18} />
          </div>
          <h1 className="text-lg font-semibold text-text-strong">{loadError.kind === "vault" ? t.vaultTitle : t.configTitle}</h1>
          <p className="mt-1 text-sm text-text-muted">{loadError.kind === "vault" ? t.vaultIntro : t.configIntro}</p>
          <pre
            className="mt-4 max-h-48 overflow-auto whitespace-pre-wrap break-words rounded-md border border-line bg-bg-deep p-3 font-mono text-xs text-danger select-text"
            data-config-error-text
          >
            {loadError.message}
          </pre>
          {movedTo === null ? (
            <>
              <p className="mt-4 text-sm text-text-muted">{unsafeFolder ? t.unsafeFolder : t.choices}</p>
              <div className="mt-5 flex justify-end gap-2">
                <Button onClick={() => void retry()} disabled={busy}>
                  {t.retry}
                </Button>
                {!unsafeFolder && (
                  <Button kind="primary" onClick={() => void moveAside()} disabled={busy}>
                    {t.moveAside}
                  </Button>
                )}
              </div>
            </>
          ) : (
            <>
              <p className="mt-4 text-sm text-text" data-config-moved-to>
                {t.moved} <span className="break-all font-mono text-text-strong">{movedTo}</span>. {t.movedAfter}
              </p>
              <div className="mt-5 flex justify-end gap-2">
                <Button kind="primary" onClick={() => void startEmpty()} disabled={busy}>
                  {t.startEmpty}
                </Button>
              </div>
            </>
          )}
          {message && (
            <p className="mt-3 text-xs text-danger" role="alert">
              {message}
            </p>
          )}
        </div>
      </div>
    </div>
  );
}
