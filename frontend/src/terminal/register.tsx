import { lazy, Suspense } from "react";
import { registerTabView, type TabViewProps } from "../shell/tab-views";
import { terminalSessionId } from "../shell/tab-store";

// The terminal widget is large; the first screen does not wait for it.
const TerminalView = lazy(() => import("./TerminalView").then((m) => ({ default: m.TerminalView })));

function LocalTerminalTab({ tab, active }: TabViewProps) {
  return (
    <Suspense fallback={null}>
      <TerminalView sessionId={terminalSessionId(tab)} keepSessionAlive visible={active} pendingCwd={tab.pendingCwd} />
    </Suspense>
  );
}

function ConnectionTerminalTab({ tab, active }: TabViewProps) {
  return (
    <Suspense fallback={null}>
      <TerminalView sessionId={terminalSessionId(tab)} connection={tab.connection} keepSessionAlive visible={active} />
    </Suspense>
  );
}

registerTabView("local", LocalTerminalTab);
registerTabView("connection", ConnectionTerminalTab);
