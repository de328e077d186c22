import { lazy, Suspense } from "react";
import { registerTabView, type TabViewProps } from "../shell/tab-views";
import { terminalSessionId } from "../shell/tab-store";

// The terminal widget is large; the first screen does not wait for it.
const TerminalView = lazy(() => import("./TerminalView").then((m) => ({ default: m.TerminalView })));

function LocalTerminalTab({ tab }: TabViewProps) {
  return (
    <Suspense fallback={null}>
      <TerminalView sessionId={terminalSessionId(tab)} keepSessionAlive pendingCwd={tab.pendingCwd} />
    </Suspense>
  );
}

registerTabView("local", LocalTerminalTab);
