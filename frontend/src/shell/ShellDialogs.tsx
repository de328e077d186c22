// The shell's questions: closing a session, unsaved files, quitting, a connection already open, a
// change the configuration file on disk also changed.
import { useEffect } from "react";
import { useConfigStore } from "../core/config-store";
import { isMac } from "../core/platform";
import { Button, Modal } from "./components/Modal";
import { allUnsavedTitles, closeSentence, useCloseFlow } from "./close-flow";
import { useTabStore } from "./tab-store";
import { toast } from "./toasts";

export function quitText(unsaved: number): string {
  if (unsaved === 0) return "Are you sure you want to quit?";
  return unsaved === 1
    ? "There is 1 unsaved file. Quitting will discard all changes."
    : `There are ${unsaved} unsaved files. Quitting will discard all changes.`;
}

export function ShellDialogs() {
  const flow = useCloseFlow();
  const pendingDup = useTabStore((s) => s.pendingDuplicateConnect);
  const tabs = useTabStore.getState();
  const closing = flow.confirmQueue[0];
  const unsavedForQuit = flow.quitOpen ? allUnsavedTitles() : [];
  const conflict = useConfigStore((s) => s.conflict);
  const resolveConflict = useConfigStore((s) => s.resolveConflict);
  const notice = useConfigStore((s) => s.notice);
  useEffect(() => {
    if (notice) (notice.kind === "error" ? toast.error : toast)(notice.text);
  }, [notice]);
  return (
    <>
      <Modal open={!!conflict} persistent title="Configuration changed on disk" testId="config-conflict">
        <p className="text-sm text-text-muted">{conflict?.message}</p>
        <p className="mt-2 text-sm text-text-muted">Save your change over it, or drop your change and keep the file as it is?</p>
        <div className="mt-5 flex justify-end gap-2">
          <Button onClick={() => resolveConflict(false)}>Drop my change</Button>
          <Button kind="primary" autoFocus onClick={() => resolveConflict(true)}>
            Save my change
          </Button>
        </div>
      </Modal>

      <Modal open={!!closing} onClose={flow.cancelClose} title="Close session?">
        <p className="text-sm text-text-muted">
          <b className="text-text">{closing?.title || "this session"}</b> {closing && closeSentence(closing)}
        </p>
        <div className="mt-5 flex justify-end gap-2">
          <Button onClick={flow.cancelClose}>Keep open</Button>
          <Button kind="danger" autoFocus onClick={flow.confirmClose}>
            Disconnect &amp; close
          </Button>
        </div>
      </Modal>

      <Modal open={!!flow.unsaved} onClose={flow.keepEditing} title="Unsaved changes">
        {flow.unsaved && (
          <>
            <p className="text-sm text-text-muted">
              {flow.unsaved.titles.length === 1
                ? "There is 1 unsaved file in this workspace."
                : `There are ${flow.unsaved.titles.length} unsaved files in this workspace.`}
            </p>
            <ul className="my-3 list-disc pl-5 text-sm text-text">
              {flow.unsaved.titles.map((t) => (
                <li key={t}>{t}</li>
              ))}
            </ul>
            <p className="text-xs text-text-muted">
              Use <kbd className="rounded border border-line px-1">{isMac() ? "⌘S" : "Ctrl+S"}</kbd> in each file tab to save, or
              discard changes and close.
            </p>
            <div className="mt-5 flex justify-end gap-2">
              <Button onClick={flow.keepEditing}>Keep editing</Button>
              <Button kind="danger" onClick={flow.discardUnsaved}>
                Discard &amp; close
              </Button>
            </div>
          </>
        )}
      </Modal>

      <Modal open={flow.quitOpen} onClose={flow.cancelQuit} title="Quit Zorvyn?">
        <p className="text-sm text-text-muted">{quitText(unsavedForQuit.length)}</p>
        {unsavedForQuit.length > 0 && (
          <ul className="my-3 list-disc pl-5 text-sm text-text">
            {unsavedForQuit.map((t) => (
              <li key={t}>{t}</li>
            ))}
          </ul>
        )}
        <div className="mt-5 flex justify-end gap-2">
          <Button onClick={flow.cancelQuit}>Cancel</Button>
          <Button kind="danger" autoFocus onClick={flow.confirmQuit}>
            Quit
          </Button>
        </div>
      </Modal>

      <Modal open={!!pendingDup} onClose={() => tabs.setPendingDuplicateConnect(null)} title="Connection already open">
        <p className="text-sm text-text-muted">
          <b className="text-text">{pendingDup?.existingTabTitle}</b> is already open in another tab. Would you like to open a new
          tab or switch to the existing one?
        </p>
        <div className="mt-5 flex justify-end gap-2">
          <Button onClick={() => tabs.setPendingDuplicateConnect(null)}>Cancel</Button>
          <Button onClick={tabs.confirmDuplicateConnectReuse}>Switch to existing</Button>
          <Button kind="primary" onClick={tabs.confirmDuplicateConnectNewTab}>
            Open new tab
          </Button>
        </div>
      </Modal>
    </>
  );
}
