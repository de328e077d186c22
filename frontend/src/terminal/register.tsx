import type { ReactNode } from "react";
import { onFirstUse } from "../shell/lazy-view";
import { registerTabHooks, registerTabView, type TabViewProps } from "../shell/tab-views";
import { terminalSessionId } from "../shell/tab-store";
import { useShellUi } from "../shell/shell-ui";
import { closeTerminalSession, focusTerminal } from "./sessions";

// The terminal widget is large; the first screen does not wait for it, nor for the snippet sidebar.
const TerminalView = onFirstUse(() => import("./TerminalView").then((m) => m.TerminalView));
const SnippetSidebar = onFirstUse(() => import("../home/snippets/SnippetSidebar").then((m) => m.SnippetSidebar));

/** The terminal with the snippet sidebar to its right while the sidebar is shown. */
function WithSnippets({ sessionId, children }: { sessionId: string; children: ReactNode }) {
  const open = useShellUi((s) => s.snippetsOpen);
  return (
    <div className="flex h-full w-full">
      <div className="relative min-w-0 flex-1">{children}</div>
      {open && <SnippetSidebar sessionId={sessionId} />}
    </div>
  );
}

function LocalTerminalTab({ tab, active }: TabViewProps) {
  const sessionId = terminalSessionId(tab);
  return (
    <WithSnippets sessionId={sessionId}>
      <TerminalView sessionId={sessionId} keepSessionAlive visible={active} pendingCwd={tab.pendingCwd} />
    </WithSnippets>
  );
}

function ConnectionTerminalTab({ tab, active }: TabViewProps) {
  const sessionId = terminalSessionId(tab);
  return (
    <WithSnippets sessionId={sessionId}>
      <TerminalView sessionId={sessionId} connection={tab.connection} keepSessionAlive visible={active} />
    </WithSnippets>
  );
}

registerTabView("local", LocalTerminalTab);
registerTabView("connection", ConnectionTerminalTab);
registerTabHooks(["local", "connection"], {
  release: (tab) => closeTerminalSession(terminalSessionId(tab)),
  focusTerminal: (tab) => focusTerminal(terminalSessionId(tab)),
});
