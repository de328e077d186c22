// The page's root: start-up, the window chrome, the content area and the window-wide behaviour.
import { useEffect, useRef } from "react";
import { listen, type Unlisten } from "../core/bridge";
import { loadConfigAtStartup, useConfigStore } from "../core/config-store";
import { listenForDownloads } from "../core/download";
import { appWindow, setMenuEnabled } from "../core/window";
import { applyThemeById } from "../theme/apply-theme";
import { useCloseFlow } from "./close-flow";
import { ContextMenuHost } from "./components/ContextMenu";
import { useGlobalKeys } from "./global-keys";
import { Header } from "./Header";
import { applyZoom } from "./shortcuts";
import { ShellDialogs } from "./ShellDialogs";
import { TabHost } from "./TabHost";
import { shellParts, type ShellPlace } from "./tab-views";
import { toast, Toaster } from "./toasts";
import { useTabStore } from "./tab-store";

const SPLASH_REMOVE_MS = 400;

/** Subscribes while mounted; the subscription made after unmount is undone at once. */
function useBridgeEvent(event: string, handler: () => void) {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    let off: Unlisten | null = null;
    let alive = true;
    listen(event, () => ref.current())
      .then((u) => (alive ? (off = u) : u()))
      .catch(() => undefined);
    return () => {
      alive = false;
      off?.();
    };
  }, [event]);
}

function useStartup() {
  const isLoaded = useConfigStore((s) => s.isLoaded);
  const vaultStatus = useConfigStore((s) => s.vaultStatus);
  const isFirstRun = useConfigStore((s) => s.isFirstRun);
  const themeId = useConfigStore((s) => s.config.appearanceSettings?.themeId);
  const zoom = useConfigStore((s) => s.config.appearanceSettings?.appZoomLevel);
  const openedStartupView = useRef(false);

  useEffect(() => {
    void loadConfigAtStartup();
  }, []);
  useEffect(() => {
    if (isLoaded) applyThemeById(themeId || "zorvyn-dark");
  }, [themeId, isLoaded]);
  useEffect(() => applyZoom(zoom ?? 100), [zoom]);
  useEffect(() => {
    if (!isLoaded) return;
    const splash = document.getElementById("splash");
    if (!splash) return;
    splash.classList.add("fade-out");
    const t = setTimeout(() => splash.remove(), SPLASH_REMOVE_MS);
    // Start-up marks for the benchmarks: the first screen committed, and its frame drawn (the frame
    // after the one that shows it has begun).
    const marks = window as unknown as { __zorvynFirstScreen?: number; __zorvynFirstScreenPainted?: number };
    marks.__zorvynFirstScreen = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => (marks.__zorvynFirstScreenPainted = performance.now())));
    return () => clearTimeout(t);
  }, [isLoaded]);
  // The start-up view opens the first time the vault is open, also when it opens later; not under
  // the first-run setup, which opens no tab.
  useEffect(() => {
    if (vaultStatus !== "unlocked" || isFirstRun || openedStartupView.current) return;
    openedStartupView.current = true;
    if (useConfigStore.getState().config.generalSettings?.startupView === "local") void useTabStore.getState().addNewTab();
  }, [vaultStatus, isFirstRun]);
  useEffect(() => {
    if (vaultStatus === "loading") return;
    setMenuEnabled(vaultStatus !== "locked").catch((e) =>
      console.error("[menu] failed to update lock state", e),
    );
  }, [vaultStatus]);
}

/** Tells where a download went, whichever view started it. */
function useDownloadNotices() {
  useEffect(() => {
    let off: Unlisten | null = null;
    let alive = true;
    listenForDownloads({
      finished: (e) => toast.success(`Saved to ${e.path}`),
      failed: (e) => toast.error(`Download of ${e.fileName} failed: ${e.error}`),
    })
      .then((u) => (alive ? (off = u) : u()))
      .catch(() => undefined);
    return () => {
      alive = false;
      off?.();
    };
  }, []);
}

function useWindowTitle() {
  const tabs = useTabStore((s) => s.tabs);
  const activeTabId = useTabStore((s) => s.activeTabId);
  const tab = tabs.find((t) => t.id === activeTabId) ?? tabs[0];
  const title = tab.mode === "home" ? "Zorvyn" : `${tab.title} - Zorvyn`;
  useEffect(() => {
    document.title = title;
    appWindow.setTitle(title).catch(() => undefined);
  }, [title]);
}

function Parts({ place }: { place: ShellPlace }) {
  return shellParts(place).map((Part, i) => <Part key={i} />);
}

export function Shell() {
  useStartup();
  useGlobalKeys();
  useWindowTitle();
  useDownloadNotices();
  const unlocked = () => useConfigStore.getState().vaultStatus !== "locked";
  useBridgeEvent("menu-new-tab", () => unlocked() && void useTabStore.getState().addNewTab());
  useBridgeEvent("menu-new-connection", () => unlocked() && useTabStore.getState().setIsQuickConnectOpen(true));
  useBridgeEvent("app-quit-requested", () => useCloseFlow.getState().requestQuit());
  useBridgeEvent("zorvyn://close-requested", () => useCloseFlow.getState().requestQuit());
  // Nothing under the splash shows, and the window drawn for an empty configuration would be drawn
  // again once it is loaded: the window's parts come with the configuration, in one render.
  const isLoaded = useConfigStore((s) => s.isLoaded);
  return (
    <>
      <Parts place="background" />
      {isLoaded ? (
        <div className="flex h-full flex-col overflow-hidden bg-bg text-text">
          <Header />
          <TabHost />
          <ShellDialogs />
          <Parts place="screens" />
          <ContextMenuHost />
          <Toaster />
        </div>
      ) : (
        <div className="h-full bg-bg" />
      )}
    </>
  );
}
