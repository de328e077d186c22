// The content area: every kept-mounted tab stays in the document (hidden unless active), in creation
// order, so hidden terminals keep their sessions; home and settings mount while shown.
import { useEffect } from "react";
import { Construction } from "lucide-react";
import { focusMainControl } from "./focus-trap";
import { tabView } from "./tab-views";
import { useTabStore, type Tab, type TabMode } from "./tab-store";

const KIND_NAMES: Record<TabMode, string> = {
  home: "Home",
  local: "The terminal",
  connection: "The SSH terminal",
  workspace: "The workspace",
  "transfer-sftp": "SFTP transfer",
  "transfer-s3": "S3 transfer",
  "transfer-ftp": "FTP transfer",
  "transfer-local": "Local transfer",
  "db-client": "The database client",
  settings: "Settings",
};

export function NotAvailableYet({ mode }: { mode: TabMode }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 text-center" data-testid="not-available">
      <Construction size={28} className="text-text-subtle" />
      <div className="text-sm font-semibold text-text">{KIND_NAMES[mode]} is not available yet</div>
      <div className="max-w-sm text-xs text-text-muted">This view is not part of this build.</div>
    </div>
  );
}

/** Moves the keyboard into the active tab's view (Enter on the tab strip). */
export function focusActiveView(): boolean {
  const id = useTabStore.getState().activeTabId;
  return focusMainControl(document.querySelector(`[data-tab-content="${CSS.escape(id)}"]`));
}

function TabContent({ tab, active }: { tab: Tab; active: boolean }) {
  const reg = tabView(tab.mode);
  if (!reg) return <NotAvailableYet mode={tab.mode} />;
  const View = reg.view;
  return <View tab={tab} active={active} />;
}

// A view that has just been put in front gets the keyboard once it has drawn a control for it.
const VIEW_FOCUS_TRIES = 20;
const VIEW_FOCUS_EVERY_MS = 100;

/**
 * The tab put in front takes the keyboard into its view unless something holds it already (the tab
 * strip, a dialog, a terminal that took it): the focus left behind in the hidden tab would be lost.
 */
function useFocusFollowsTab(activeTabId: string) {
  useEffect(() => {
    let tries = 0;
    let timer: ReturnType<typeof setTimeout>;
    const attempt = () => {
      const a = document.activeElement;
      if (a && a !== document.body && a.isConnected && !a.closest("[inert]")) return;
      if (focusActiveView() || ++tries >= VIEW_FOCUS_TRIES) return;
      timer = setTimeout(attempt, VIEW_FOCUS_EVERY_MS);
    };
    timer = setTimeout(attempt, 0);
    return () => clearTimeout(timer);
  }, [activeTabId]);
}

export function TabHost() {
  const tabs = useTabStore((s) => s.tabs);
  const activeTabId = useTabStore((s) => s.activeTabId);
  useFocusFollowsTab(activeTabId);
  const ordered = [...tabs].sort((a, b) => a.createdAt - b.createdAt);
  return (
    <main className="relative min-h-0 flex-1 bg-bg">
      {ordered.map((tab) => {
        const active = tab.id === activeTabId;
        const keep = tabView(tab.mode)?.keepMounted ?? false;
        if (!active && !keep) return null;
        return (
          <section
            key={tab.id}
            data-tab-content={tab.id}
            aria-hidden={!active}
            // Hidden views keep their sessions but no control of theirs can take the focus.
            inert={!active}
            className="absolute inset-0"
            style={{ visibility: active ? "visible" : "hidden", zIndex: active ? 1 : 0 }}
          >
            <TabContent tab={tab} active={active} />
          </section>
        );
      })}
    </main>
  );
}
