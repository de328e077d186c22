// The header's bell: a red dot while an update waits, and the popover that walks its states.
import { useRef, useState } from "react";
import { Bell, Loader2, RefreshCw } from "lucide-react";
import { useOutsidePress } from "../../shell/components/strip";
import { Button } from "../../shell/components/Modal";
import { downloadPercent, useUpdateStore } from "./update-store";

const LINES: Record<string, string> = {
  idle: "No notifications yet",
  checking: "Checking for updates…",
  "up-to-date": "You're up to date",
  error: "Couldn't check for updates",
};

export function NotificationsPopover() {
  const u = useUpdateStore();
  const percent = downloadPercent(u.downloaded, u.total);
  if (u.status in LINES) {
    return (
      <div className="space-y-3">
        <p className="text-sm text-text-muted" data-testid="update-line">
          {LINES[u.status]}
        </p>
        <Button className="w-full" disabled={u.status === "checking"} onClick={() => void u.checkForUpdates()}>
          <RefreshCw size={13} className={u.status === "checking" ? "animate-spin" : ""} /> Check for updates
        </Button>
      </div>
    );
  }
  return (
    <div className="space-y-2">
      <p className="text-sm font-medium text-text" data-testid="update-line">
        {u.status === "ready" ? "Update ready to install" : `Update available — v${u.version}`}
      </p>
      {u.status !== "ready" && u.notes && <p className="line-clamp-3 text-xs whitespace-pre-line text-text-muted">{u.notes}</p>}
      {u.status === "downloading" && (
        <p className="text-xs text-text-muted" data-testid="update-progress">
          Downloading…{percent !== null ? ` ${percent}%` : ""}
        </p>
      )}
      {u.status === "available" && u.canAutoUpdate && (
        <Button kind="primary" className="w-full" onClick={() => void u.downloadAndInstall()}>
          Download &amp; Install
        </Button>
      )}
      {u.status === "available" && !u.canAutoUpdate && (
        <>
          <p className="text-xs text-text-muted">Installed from a .deb package — update via the download page.</p>
          <Button className="w-full" onClick={() => void u.openDownloadPage()}>
            Open download page
          </Button>
        </>
      )}
      {u.status === "downloading" && (
        <div className="flex items-center justify-center gap-2 rounded-md bg-card-hi px-3 py-1.5 text-xs text-text-muted" aria-disabled="true">
          <Loader2 size={13} className="animate-spin" /> Downloading…
        </div>
      )}
      {u.status === "ready" && (
        <Button kind="primary" className="w-full" onClick={() => void u.restart()}>
          Restart &amp; Update
        </Button>
      )}
    </div>
  );
}

export function NotificationsButton() {
  const status = useUpdateStore((s) => s.status);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useOutsidePress(box, open, () => setOpen(false), true);
  const dot = status === "available" || status === "ready";
  return (
    <div ref={box} className="relative">
      <button
        type="button"
        aria-label="Notifications"
        // Its tooltip would cover the corner of the popover it opens.
        title={open ? undefined : "Notifications"}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="relative flex h-7 w-7 items-center justify-center rounded-md text-text-muted hover:bg-tab-hover hover:text-text"
      >
        <Bell size={15} />
        {dot && <span data-testid="update-dot" className="absolute top-1 right-1 h-2 w-2 rounded-full bg-danger" />}
      </button>
      {open && (
        <div
          data-testid="notifications"
          className="absolute top-8 right-0 z-[60] w-72 rounded-lg border border-line bg-elev p-3 text-text shadow-xl"
        >
          <div className="mb-2 text-xs font-semibold uppercase tracking-wide text-text-subtle">Notifications</div>
          <NotificationsPopover />
        </div>
      )}
    </div>
  );
}
