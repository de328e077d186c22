// Files the page generates (exports) leave as webview downloads: the desktop host saves each one in
// the user's download folder and reports where it went ("download-finished") or why it failed
// ("download-failed"); the page shows that as a notice. Every view downloads through here.
import { listen, type Unlisten } from "./bridge";

export interface DownloadFinished {
  path: string;
  fileName: string;
}

export interface DownloadFailed {
  fileName: string;
  error: string;
}

// The webview reads a blob URL's bytes when the download starts; later the URL only holds memory.
const REVOKE_AFTER_MS = 60_000;

/** Hands `data` to the webview as a download named `name`. */
export function downloadFile(name: string, mime: string, data: string | Uint8Array): void {
  const blob = new Blob([data as BlobPart], { type: mime });
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  a.style.display = "none";
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), REVOKE_AFTER_MS);
}

/** Subscribes to the host's download outcomes; answers the unsubscribe function. */
export async function listenForDownloads(handlers: {
  finished(e: DownloadFinished): void;
  failed(e: DownloadFailed): void;
}): Promise<Unlisten> {
  const offs = await Promise.all([
    listen<DownloadFinished>("download-finished", (e) => handlers.finished(e.payload)),
    listen<DownloadFailed>("download-failed", (e) => handlers.failed(e.payload)),
  ]);
  return () => offs.forEach((off) => off());
}
