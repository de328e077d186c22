// The terminal of one workspace pane, bound to the pane's session (which outlives the view).
import { lazy, Suspense } from "react";

// The terminal widget is large; it loads with the first terminal.
const TerminalView = lazy(() => import("../terminal/TerminalView").then((m) => ({ default: m.TerminalView })));

export interface PaneTerminalProps {
  sessionId: string;
  pendingCwd?: string;
  isFocused: boolean;
  onProcessExit: () => void;
  webglOverride?: boolean;
}

export function PaneTerminal(props: PaneTerminalProps) {
  return (
    <Suspense fallback={null}>
      <TerminalView
        sessionId={props.sessionId}
        keepSessionAlive
        isFocused={props.isFocused}
        onProcessExit={props.onProcessExit}
        webglOverride={props.webglOverride}
        pendingCwd={props.pendingCwd}
      />
    </Suspense>
  );
}
