// The home tab: a sidebar of sections and the active section.
import { useEffect, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { BookOpen, Database, FileClock, KeyRound, Network, ScrollText, Server, ShieldCheck } from "lucide-react";
import { countNotes } from "../notes/notes-api";
import { useConfigStore } from "../core/config-store";
import { ConnectionsSection } from "./connections-section";
import { CommandPalette } from "./command-palette";
import { onFirstUse } from "../shell/lazy-view";
import { useShellUi } from "../shell/shell-ui";

// Connections is the first screen; the other sections, the notes view and its editor load when
// they are first opened.
const NotesView = onFirstUse(() => import("../notes/NotesView").then((m) => m.default));
const DatabasesSection = onFirstUse(() => import("./databases-section").then((m) => m.DatabasesSection));
const KeychainView = onFirstUse(() => import("../settings/keychain/KeychainView").then((m) => m.KeychainView));
const PortForwardingSection = onFirstUse(() => import("./portfwd/PortForwardingSection").then((m) => m.PortForwardingSection));
const SnippetsSection = onFirstUse(() => import("./snippets/SnippetsSection").then((m) => m.SnippetsSection));
const KnownHostsSection = onFirstUse(() => import("./snippets/KnownHostsSection").then((m) => m.KnownHostsSection));
const AuditLogSection = onFirstUse(() => import("./audit/AuditLogSection").then((m) => m.AuditLogSection));

type SectionId = "hosts" | "databases" | "keychain" | "portfwd" | "snippets" | "notes" | "knownhosts" | "auditlog";

export function HomeView() {
  const config = useConfigStore((s) => s.config);
  const [section, setSection] = useState<SectionId>("hosts");
  // Choosing Connections again rebuilds it from its initial state.
  const [hostsKey, setHostsKey] = useState(0);
  const [noteCount, setNoteCount] = useState(0);
  const spotlightOpen = useShellUi((s) => s.spotlightOpen);
  const setSpotlightOpen = useShellUi((s) => s.setSpotlightOpen);

  useEffect(() => {
    countNotes()
      .then(setNoteCount)
      .catch(() => {});
  }, []);

  const sections: { id: SectionId; label: string; icon: ReactNode; count?: number }[] = [
    { id: "hosts", label: "Connections", icon: <Server size={15} />, count: config.connections.length },
    { id: "databases", label: "Databases", icon: <Database size={15} />, count: (config.dbConnections ?? []).length },
    { id: "keychain", label: "Keychain", icon: <KeyRound size={15} />, count: config.connections.filter((c) => c.vaultId).length },
    { id: "portfwd", label: "Port Forwarding", icon: <Network size={15} />, count: (config.portForwards ?? []).length },
    { id: "snippets", label: "Snippets", icon: <ScrollText size={15} />, count: (config.snippets ?? []).length },
    { id: "notes", label: "Notes", icon: <BookOpen size={15} />, count: noteCount },
    { id: "knownhosts", label: "Known Hosts", icon: <ShieldCheck size={15} /> },
    { id: "auditlog", label: "Audit Log", icon: <FileClock size={15} /> },
  ];

  const body = (() => {
    switch (section) {
      case "hosts":
        return <ConnectionsSection key={hostsKey} />;
      case "databases":
        return <DatabasesSection />;
      case "notes":
        // Notes made, moved or deleted here change the count beside the section's name.
        return <NotesView onCount={setNoteCount} />;
      case "keychain":
        return <KeychainView />;
      case "portfwd":
        return <PortForwardingSection />;
      case "snippets":
        return <SnippetsSection />;
      case "knownhosts":
        return <KnownHostsSection />;
      case "auditlog":
        return <AuditLogSection />;
    }
  })();

  return (
    <div className="flex h-full min-h-0 bg-bg text-text" data-view="home">
      <aside className="flex w-56 shrink-0 flex-col gap-0.5 border-r border-line bg-panel px-3 py-4">
        <div className="px-2 pb-2 text-[11px] font-semibold uppercase tracking-wider text-text-subtle">Resources</div>
        {sections.map((s) => (
          <button
            key={s.id}
            type="button"
            aria-current={section === s.id ? "page" : undefined}
            className={`flex items-center gap-2.5 rounded-md px-2 py-1.5 text-left text-sm ${
              section === s.id ? "bg-card-hi text-text-strong" : "text-text-muted hover:bg-card hover:text-text"
            }`}
            onClick={() => {
              setSection(s.id);
              if (s.id === "hosts") setHostsKey((k) => k + 1);
            }}
          >
            {s.icon}
            <span className="flex-1">{s.label}</span>
            {s.count !== undefined && <span className="text-xs text-text-subtle">{s.count}</span>}
          </button>
        ))}
      </aside>
      <main className="min-w-0 flex-1">{body}</main>
      {spotlightOpen && createPortal(<CommandPalette onClose={() => setSpotlightOpen(false)} />, document.body)}
    </div>
  );
}
