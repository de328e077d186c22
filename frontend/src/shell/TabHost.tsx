// The content area: every kept-mounted tab stays in the document (hidden unless active), in creation
// order, so hidden terminals keep their sessions; home and settings mount while shown.
import { Construction } from "lucide-react";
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

function TabContent({ tab, active }: { tab: Tab; active: boolean }) {
  const reg = tabView(tab.mode);
  if (!reg) return <NotAvailableYet mode={tab.mode} />;
  const View = reg.view;
  return <View tab={tab} active={active} />;
}

export function TabHost() {
  const tabs = useTabStore((s) => s.tabs);
  const activeTabId = useTabStore((s) => s.activeTabId);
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
