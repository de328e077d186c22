// The terminal of one workspace pane. The widget belongs to the pane's terminal session
// (terminal-session.ts), not to this view: when the pane moves, or the tab's own terminal becomes a
// pane or a pane becomes a tab again, the same widget is attached here, shell and scrollback intact.
import { lazy, Suspense } from "react";
import type { ConnectionInput } from "../core/config-types";

// The terminal widget is large; it loads with the first terminal.
const TerminalView = lazy(() => import("../terminal/TerminalView").then((m) => ({ default: m.TerminalView })));

export interface PaneTerminalProps {
  sessionId: string;
  /** The SSH connection a pane of a former connection tab keeps, so its widget is not rebuilt. */
  connection?: ConnectionInput;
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
        connection={props.connection}
        keepSessionAlive
        isFocused={props.isFocused}
        onProcessExit={props.onProcessExit}
        webglOverride={props.webglOverride}
        pendingCwd={props.pendingCwd}
      />
    </Suspense>
  );
}
