// The terminal of one session in a tab or pane: mounts the session's widget (terminal-session.ts) into
// its container and draws the SSH overlays. Unmounting only takes the widget out, so a view mounted
// again elsewhere for the same session shows the same shell and scrollback.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import { useConfigStore } from "../core/config-store";
import type { ConnectionInput } from "../core/config-types";
import { terminalSessionId, useTabStore } from "../shell/tab-store";
import { terminalPalette } from "./palette";
import { closeTerminalSession } from "./sessions";
import { SshOverlays } from "./SshOverlays";
import { openTerminal, type TerminalSession, type TerminalSnapshot } from "./terminal-session";

export interface TerminalViewProps {
  sessionId: string;
  connection?: ConnectionInput;
  /** When false, unmounting the view closes the session. */
  keepSessionAlive?: boolean;
  isFocused?: boolean;
  /** False while the view's tab is in the background: the widget stops drawing. */
  visible?: boolean;
  onProcessExit?: () => void;
  webglOverride?: boolean;
  pendingCwd?: string;
}

// What the overlays see before the view has its session.
const IDLE = createStore<TerminalSnapshot>()(() => ({ status: "connecting", error: null, fingerprint: null, runtimePassword: undefined, remember: false }));

export function TerminalView(props: TerminalViewProps) {
  const { sessionId, connection, keepSessionAlive = false, webglOverride, pendingCwd } = props;
  const container = useRef<HTMLDivElement>(null);
  const [session, setSession] = useState<TerminalSession | null>(null);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    const el = container.current;
    if (!el) return;
    const p = latest.current;
    const s = openTerminal({
      sessionId,
      connection: p.connection,
      pendingCwd: p.pendingCwd,
      webglOverride: p.webglOverride,
      onProcessExit: () => (latest.current.onProcessExit ?? defaultExit(sessionId))(),
    });
    s.attach(el);
    setSession(s);
    return () => {
      s.detach(el);
      if (!keepSessionAlive) {
        void closeTerminalSession(sessionId);
      }
    };
  }, [sessionId, keepSessionAlive]);

  useEffect(() => {
    session?.update({
      sessionId,
      connection,
      pendingCwd,
      webglOverride,
      onProcessExit: () => (latest.current.onProcessExit ?? defaultExit(sessionId))(),
    });
  }, [session, sessionId, connection, pendingCwd, webglOverride]);

  const activeTabId = useTabStore((s) => s.activeTabId);
  const tabs = useTabStore((s) => s.tabs);
  const focused = props.isFocused ?? tabs.some((t) => t.id === activeTabId && terminalSessionId(t) === sessionId);
  useEffect(() => session?.setFocused(focused), [session, focused]);
  const visible = props.visible ?? true;
  // Before the browser paints: the frame that shows another tab has no terminal work left in it.
  useLayoutEffect(() => session?.setVisible(visible), [session, visible]);

  const state = useStore(session?.store ?? IDLE);
  const themeId = useConfigStore((s) => s.config.appearanceSettings?.themeId);
  const palette = terminalPalette(themeId);
  return (
    <div className="relative h-full w-full" style={{ background: palette.background }}>
      <div ref={container} className="absolute inset-0" />
      {connection && session && (
        <SshOverlays
          focused={focused}
          connection={connection}
          status={state.status}
          error={state.error}
          runtimePassword={state.runtimePassword}
          remember={state.remember}
          onRemember={(v) => session.setRemember(v)}
          fingerprint={state.fingerprint}
          onTrust={() => session.trustFingerprint()}
          onReject={() => session.rejectFingerprint()}
          onPassword={(p, afterFailure) => session.submitPassword(p, afterFailure)}
          onRetry={() => void session.reconnect()}
        />
      )}
    </div>
  );
}

function defaultExit(sessionId: string): () => void {
  return () => useTabStore.getState().closeTab(sessionId);
}
