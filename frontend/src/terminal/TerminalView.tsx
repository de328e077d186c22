// One terminal widget bound to one back-end terminal session.
import { useEffect, useRef, useState } from "react";
import { Terminal, type IDisposable } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { Unicode11Addon } from "@xterm/addon-unicode11";
import type { WebglAddon } from "@xterm/addon-webgl";
import "@xterm/xterm/css/xterm.css";
import { invoke, listen, type Unlisten } from "../core/bridge";
import { useConfigStore } from "../core/config-store";
import type { ConnectionInput, TerminalSettings } from "../core/config-types";
import { isLinux, isMac } from "../core/platform";
import { appWindow, errorText, openUrl } from "../core/window";
import { REFIT_EVENT } from "../shell/shell-ui";
import { terminalSessionId, useTabStore } from "../shell/tab-store";
import { FlowControl, reconnectDelayMs, shouldAutoReconnect } from "./flow";
import { acquireGpuSlot, releaseGpuSlot } from "./gpu-slots";
import { findLinks } from "./links";
import { detectOsCode } from "./os-detect";
import { terminalPalette } from "./palette";
import { connectingAnnounced } from "./sessions";
import { needsPasswordPrompt, SshOverlays, type FingerprintEvent } from "./SshOverlays";
import { osc7Path, titleFromPath } from "./tracking";

export interface TerminalViewProps {
  sessionId: string;
  connection?: ConnectionInput;
  keepSessionAlive?: boolean;
  isFocused?: boolean;
  onProcessExit?: () => void;
  webglOverride?: boolean;
  pendingCwd?: string;
}

type Status = "connecting" | "ready" | "error";

const FONT_STACK = 'JetBrains Mono, Fira Code, ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, monospace';
const FONT_WAIT_MS = 2000;
const RESIZE_INTERVAL_MS = 32;
const TITLE_DEBOUNCE_MS = 50;
const DEFAULT_SCROLLBACK = 5000;

function rootFontPx(): number {
  const px = parseFloat(getComputedStyle(document.documentElement).fontSize);
  return Number.isFinite(px) && px > 0 ? Math.round(px) : 14;
}

function widgetOptions(s: TerminalSettings | undefined) {
  return {
    fontFamily: s?.fontFamily || FONT_STACK,
    fontSize: s?.fontSize || rootFontPx(),
    cursorStyle: (s?.cursorStyle as "block" | "bar" | "underline") || "block",
    scrollback: s?.scrollbackLines ?? DEFAULT_SCROLLBACK,
  };
}

function waitForFont(s: TerminalSettings | undefined): Promise<void> {
  const size = s?.fontSize || rootFontPx();
  const family = s?.fontFamily || "JetBrains Mono";
  const load = document.fonts?.load(`${size}px "${family}"`, "┤│─ABCabc").then(
    () => undefined,
    () => undefined,
  );
  return Promise.race([load ?? Promise.resolve(), new Promise<void>((r) => setTimeout(r, FONT_WAIT_MS))]);
}

/** The widget's buffer and size, for the program's own end-to-end checks. */
const liveTerminals = new Map<string, Terminal>();
(window as unknown as { __zorvynTerminal?: (id: string) => unknown }).__zorvynTerminal = (id) => {
  const t = liveTerminals.get(id);
  if (!t) return null;
  const b = t.buffer.active;
  const lines: string[] = [];
  for (let i = 0; i < b.length; i++) lines.push(b.getLine(i)?.translateToString(true) ?? "");
  return { text: lines.join("\n"), cols: t.cols, rows: t.rows };
};

export function TerminalView(props: TerminalViewProps) {
  const { sessionId, connection, keepSessionAlive = false, webglOverride, pendingCwd } = props;
  const container = useRef<HTMLDivElement>(null);
  const [status, setStatus] = useState<Status>(connection ? "connecting" : "ready");
  const [error, setError] = useState<string | null>(null);
  const [rebuild, setRebuild] = useState(0);
  const [fingerprint, setFingerprint] = useState<FingerprintEvent | null>(null);
  const [runtimePassword, setRuntimePassword] = useState<string | undefined>(undefined);
  const [rememberPassword, setRememberPassword] = useState(false);
  const attempts = useRef(0);
  const reconnectTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const termRef = useRef<Terminal | null>(null);
  const refreshRef = useRef<() => void>(() => undefined);
  const gpuRef = useRef<{ attach(): void; detach(): void } | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;

  const activeTabId = useTabStore((s) => s.activeTabId);
  const tabs = useTabStore((s) => s.tabs);
  const focused =
    props.isFocused ?? tabs.some((t) => t.id === activeTabId && terminalSessionId(t) === sessionId);
  const focusedRef = useRef(focused);
  focusedRef.current = focused;

  const terminalSettings = useConfigStore((s) => s.config.terminalSettings);
  const themeId = useConfigStore((s) => s.config.appearanceSettings?.themeId);
  const webgl = webglOverride ?? terminalSettings?.enableWebgl ?? true;
  const webglRef = useRef(webgl);
  webglRef.current = webgl;

  // A raised reconnect counter in the tab store asks for a new connect.
  const requests = useTabStore((s) => s.reconnectRequests[sessionId] ?? 0);
  const seenRequests = useRef(requests);
  useEffect(() => {
    if (requests <= seenRequests.current) return;
    seenRequests.current = requests;
    void reconnect();
  });

  /** Closes the session and builds a new widget and connect (with a newly typed password when given). */
  const reconnect = async (password?: string) => {
    if (reconnectTimer.current) clearTimeout(reconnectTimer.current);
    reconnectTimer.current = null;
    setStatus("connecting");
    setError(null);
    setFingerprint(null);
    connectingAnnounced.delete(sessionId);
    await invoke("terminal_close", { sessionId }).catch(() => undefined);
    if (password !== undefined) setRuntimePassword(password);
    setRebuild((n) => n + 1);
  };

  useEffect(() => {
    const el = container.current;
    if (!el) return;
    let alive = true;
    let connected = false;
    const disposables: IDisposable[] = [];
    const cleanups: (() => void)[] = [];
    const unlistens: Unlisten[] = [];

    const term = new Terminal({
      ...widgetOptions(useConfigStore.getState().config.terminalSettings),
      fontWeight: "400",
      fontWeightBold: "700",
      drawBoldTextInBrightColors: true,
      lineHeight: 1,
      cursorBlink: true,
      allowTransparency: true,
      smoothScrollDuration: 0,
      macOptionIsMeta: true,
      allowProposedApi: true,
      scrollOnUserInput: false,
      theme: terminalPalette(useConfigStore.getState().config.appearanceSettings?.themeId),
    });
    const fit = new FitAddon();
    term.loadAddon(new Unicode11Addon());
    term.unicode.activeVersion = "11";
    term.loadAddon(fit);
    setStatus(connection ? "connecting" : "ready");
    setError(null);
    const flow = new FlowControl((blocked) =>
      invoke("terminal_set_flow_control", { sessionId, blocked }).catch(() => undefined),
    );

    // ---- resize
    let resizeScheduled = false;
    let lastResize = 0;
    const resizeNow = () => {
      if (!alive || !el.isConnected) return;
      try {
        fit.fit();
      } catch {
        return;
      }
      term.refresh(0, term.rows - 1);
      if (term.cols > 0 && term.rows > 0)
        invoke("terminal_resize", { sessionId, cols: term.cols, rows: term.rows }).catch(() => undefined);
    };
    const resizeThrottled = () => {
      if (resizeScheduled) return;
      resizeScheduled = true;
      const wait = Math.max(0, RESIZE_INTERVAL_MS - (performance.now() - lastResize));
      const go = () =>
        requestAnimationFrame(() => {
          lastResize = performance.now();
          resizeScheduled = false;
          if (alive) resizeNow();
        });
      if (wait === 0) go();
      else setTimeout(go, wait);
    };
    const refresh = () => {
      if (!alive || !focusedRef.current) return;
      resizeThrottled();
      term.refresh(0, term.rows - 1);
    };
    refreshRef.current = refresh;

    // ---- GPU renderer
    let gpu: WebglAddon | null = null;
    const detach = () => {
      gpu?.dispose();
      gpu = null;
      releaseGpuSlot(sessionId);
    };
    const attach = () => {
      if (!alive || gpu || !acquireGpuSlot(sessionId)) return;
      import("@xterm/addon-webgl")
        .then(({ WebglAddon }) => {
          if (!alive || gpu || !webglRef.current) return;
          const addon = new WebglAddon();
          addon.onContextLoss(() => {
            addon.dispose();
            if (gpu === addon) gpu = null;
            releaseGpuSlot(sessionId);
            if (alive) attach();
          });
          term.loadAddon(addon);
          gpu = addon;
          resizeNow();
        })
        .catch(() => releaseGpuSlot(sessionId));
    };
    gpuRef.current = { attach, detach };

    // ---- titles (local shells)
    let titleTimer: ReturnType<typeof setTimeout> | null = null;
    const applyTitle = (title: string) => {
      if (!title) return;
      if (titleTimer) clearTimeout(titleTimer);
      titleTimer = setTimeout(() => {
        if (alive) useTabStore.getState().setDynamicTerminalTitle(sessionId, title);
      }, TITLE_DEBOUNCE_MS);
    };

    // ---- output
    let stickToBottom = true;
    const onOutput = (text: string) => {
      if (!alive) return;
      const alternate = term.buffer.active.type === "alternate";
      flow.queued();
      const stick = stickToBottom;
      const top = term.buffer.active.viewportY;
      term.write(text, () => {
        flow.processed();
        if (!alive || alternate) return;
        if (stick) term.scrollToBottom();
        else {
          const target = Math.min(top, term.buffer.active.baseY);
          if (term.buffer.active.viewportY !== target) term.scrollToLine(target);
        }
      });
    };

    // ---- input
    let inputBuffer = "";
    let flushScheduled = false;
    const flush = () => {
      flushScheduled = false;
      const data = inputBuffer;
      inputBuffer = "";
      if (!data || !connected || !alive) return;
      invoke("terminal_input", { sessionId, data }).catch(() => undefined);
    };

    const writeLine = (text: string) => term.write(`\r\n${text}\r\n\r\n`);

    const statusEvent = (p: { status: string; message?: string }) => {
      if (!alive) return;
      if (p.status === "connecting") {
        connected = false;
        setStatus("connecting");
        setError(null);
      } else if (p.status === "ready") {
        connected = true;
        setStatus("ready");
        setError(null);
        attempts.current = 0;
        resizeNow();
        if (focusedRef.current) term.focus();
      } else {
        const message = p.message || (p.status === "canceled" ? "Connection canceled" : "SSH connection failed");
        connected = false;
        setStatus("error");
        setError(message);
        writeLine(`[zorvyn] ${message}`);
        const auto = useConfigStore.getState().config.connectionSettings?.autoReconnect === true;
        if (p.status === "error" && auto && shouldAutoReconnect(message) && alive) {
          attempts.current += 1;
          const delay = reconnectDelayMs(attempts.current);
          term.write(`[zorvyn] Auto-reconnecting in ${Math.round(delay / 1000)}s (attempt ${attempts.current})...\r\n`);
          if (reconnectTimer.current) clearTimeout(reconnectTimer.current);
          reconnectTimer.current = setTimeout(() => {
            if (alive) void reconnect();
          }, delay);
        }
      }
    };

    const sub = async <T,>(event: string, handler: (payload: T) => void) => {
      const off = await listen<T>(event, (e) => handler(e.payload));
      if (!alive) {
        off();
        throw new Error("torn down");
      }
      unlistens.push(off);
    };

    const startSequence = async () => {
      try {
        if (connection && !connectingAnnounced.has(sessionId)) {
          term.write(`[zorvyn] Connecting to ${connection.user}@${connection.host}:${connection.port} ...\r\n`);
          connectingAnnounced.add(sessionId);
        }
        await sub<string>(`terminal-output:${sessionId}`, onOutput);
        await sub<null>(`terminal-exit:${sessionId}`, () => {
          if (!alive) return;
          const exit = propsRef.current.onProcessExit;
          if (exit) exit();
          else useTabStore.getState().closeTab(sessionId);
        });
        if (connection) {
          await sub<{ status: string; message?: string }>(`terminal-status:${sessionId}`, statusEvent);
          await sub<FingerprintEvent>(`terminal-fingerprint:${sessionId}`, (p) => alive && setFingerprint(p));
          if (connection.configId) {
            const configId = connection.configId;
            await sub<string>(`terminal-os-detected:${sessionId}`, (probe) => {
              const code = detectOsCode(probe ?? "");
              if (code) useConfigStore.getState().setDetectedOsCode(configId, code).catch(() => undefined);
            });
          }
          // Without any password the prompt asks first; its answer rebuilds the view.
          if (needsPasswordPrompt(connection, runtimePassword)) return;
          const sent: ConnectionInput = { ...connection };
          if (runtimePassword) {
            sent.password = runtimePassword;
            if (connection.securityType === "password") delete sent.vaultId;
          }
          if (connection.securityType === "key" && connection.keyPassphrase) sent.password = connection.keyPassphrase;
          sent.compression = useConfigStore.getState().config.connectionSettings?.compression ?? false;
          resizeNow();
          await invoke("terminal_create", {
            sessionId,
            connection: sent,
            cols: term.cols || 80,
            rows: term.rows || 24,
          });
          return;
        }
        try {
          fit.fit();
        } catch {
          // Not laid out yet: the default size is sent.
        }
        await invoke("terminal_create", {
          sessionId,
          cols: term.cols || 80,
          rows: term.rows || 24,
          ...(pendingCwd ? { cwd: pendingCwd } : {}),
        });
        if (!alive) return;
        connected = true;
        setStatus("ready");
        resizeNow();
        if (focusedRef.current) requestAnimationFrame(() => alive && term.focus());
      } catch (e) {
        if (e instanceof Error && e.message === "torn down") return;
        const text = errorText(e);
        if (alive) {
          setStatus("error");
          setError(text);
        }
        term.write(`\r\n[zorvyn] Failed to start terminal: ${text}\r\n`);
      }
    };

    void (async () => {
      await waitForFont(useConfigStore.getState().config.terminalSettings);
      if (!alive) return;
      term.open(el);
      liveTerminals.set(sessionId, term);
      disposables.push(
        term.registerLinkProvider({
          provideLinks(y, callback) {
            const line = term.buffer.active.getLine(y - 1)?.translateToString(true) ?? "";
            const found = findLinks(line);
            callback(
              found.length
                ? found.map((l) => ({
                    text: l.url,
                    range: { start: { x: l.start, y }, end: { x: l.end, y } },
                    decorations: { pointerCursor: true, underline: true },
                    activate(event: MouseEvent, url: string) {
                      if (!event.shiftKey) return;
                      event.preventDefault();
                      event.stopPropagation();
                      openUrl(url).catch(() => undefined);
                    },
                  }))
                : undefined,
            );
          },
        }),
      );
      if (webglRef.current) attach();
      try {
        fit.fit();
      } catch {
        // Laid out later; the size observer refits.
      }

      const dpr = matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`);
      const onDpr = () => {
        gpu?.clearTextureAtlas();
        refresh();
      };
      dpr.addEventListener("change", onDpr);
      cleanups.push(() => dpr.removeEventListener("change", onDpr));

      if (!connection) {
        disposables.push(
          term.parser.registerOscHandler(7, (data) => {
            const path = osc7Path(data);
            if (path) {
              useTabStore.getState().setPaneCwd(sessionId, path);
              applyTitle(titleFromPath(path));
            }
            return true;
          }),
          term.onTitleChange((t) => applyTitle(titleFromPath(t))),
        );
      }
      disposables.push(
        term.onData((data) => {
          if (!connected) return;
          inputBuffer += data;
          if (!flushScheduled) {
            flushScheduled = true;
            queueMicrotask(flush);
          }
        }),
      );
      term.attachCustomKeyEventHandler((e) => {
        if (e.type === "keydown") {
          stickToBottom = true;
          term.scrollToBottom();
        }
        const copy = isMac()
          ? e.metaKey && !e.ctrlKey && e.key.toLowerCase() === "c"
          : e.ctrlKey && e.shiftKey && e.key.toLowerCase() === "c";
        if (copy && e.type === "keydown" && term.hasSelection()) {
          e.preventDefault();
          const text = term.getSelection();
          if (isLinux()) invoke("clipboard_write", { text }).catch(() => undefined);
          else navigator.clipboard?.writeText(text).catch(() => undefined);
          return false;
        }
        if (copy && term.hasSelection()) return false;
        if (isMac() && e.type === "keydown" && e.altKey && !e.metaKey && !e.ctrlKey) {
          const seq = e.key === "ArrowLeft" ? "\x1bb" : e.key === "ArrowRight" ? "\x1bf" : null;
          if (seq) {
            if (connected) invoke("terminal_input", { sessionId, data: seq }).catch(() => undefined);
            return false;
          }
        }
        return true;
      });

      const ro = new ResizeObserver(() => resizeThrottled());
      ro.observe(el);
      cleanups.push(() => ro.disconnect());
      const onRefit = () => resizeNow();
      window.addEventListener(REFIT_EVENT, onRefit);
      cleanups.push(() => window.removeEventListener(REFIT_EVENT, onRefit));
      const mo = new MutationObserver(() => resizeNow());
      mo.observe(document.documentElement, { attributes: true, attributeFilter: ["style"] });
      cleanups.push(() => mo.disconnect());
      const onWheel = (e: WheelEvent) => {
        if (term.buffer.active.type !== "normal") return;
        if (e.deltaY < 0) stickToBottom = false;
        requestAnimationFrame(() => {
          if (!alive) return;
          const b = term.buffer.active;
          stickToBottom = b.viewportY >= b.baseY - 1;
        });
      };
      el.addEventListener("wheel", onWheel, { passive: true });
      cleanups.push(() => el.removeEventListener("wheel", onWheel));
      const onVisible = () => document.visibilityState === "visible" && refresh();
      document.addEventListener("visibilitychange", onVisible);
      cleanups.push(() => document.removeEventListener("visibilitychange", onVisible));
      const focusOff = appWindow.onFocusChanged((f) => f && refresh()).catch(() => () => undefined);
      cleanups.push(() => void focusOff.then((u) => u()));

      void startSequence();
    })();

    termRef.current = term;
    return () => {
      alive = false;
      if (titleTimer) clearTimeout(titleTimer);
      if (reconnectTimer.current) clearTimeout(reconnectTimer.current);
      for (const d of disposables) d.dispose();
      for (const c of cleanups) c();
      for (const u of unlistens) u();
      setFingerprint(null);
      if (!keepSessionAlive) invoke("terminal_close", { sessionId }).catch(() => undefined);
      flow.release();
      detach();
      gpuRef.current = null;
      if (liveTerminals.get(sessionId) === term) liveTerminals.delete(sessionId);
      termRef.current = null;
      term.dispose();
    };
    // Rebuilt for a new session, connection or reconnect; settings and theme change live below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sessionId, connection, keepSessionAlive, rebuild, runtimePassword]);

  // A typed password the user asked to remember goes to the vault once it has worked.
  useEffect(() => {
    const configId = connection?.configId;
    if (status !== "ready" || !runtimePassword || !rememberPassword || !configId) return;
    setRememberPassword(false);
    useConfigStore
      .getState()
      .updateConnection(configId, {}, runtimePassword)
      .catch((e) => console.error("[vault] failed to remember password", e));
  }, [status, runtimePassword, rememberPassword, connection?.configId]);

  // Settings while running.
  useEffect(() => {
    const term = termRef.current;
    if (!term) return;
    const o = widgetOptions(terminalSettings);
    term.options.fontFamily = o.fontFamily;
    term.options.fontSize = o.fontSize;
    term.options.cursorStyle = o.cursorStyle;
    term.options.scrollback = o.scrollback;
  }, [terminalSettings]);
  useEffect(() => {
    const id = requestAnimationFrame(() => {
      if (termRef.current) termRef.current.options.theme = terminalPalette(themeId);
    });
    return () => cancelAnimationFrame(id);
  }, [themeId]);
  useEffect(() => {
    if (webgl) gpuRef.current?.attach();
    else gpuRef.current?.detach();
  }, [webgl]);
  useEffect(() => {
    if (!focused || status !== "ready") return;
    const id = requestAnimationFrame(() => {
      refreshRef.current();
      termRef.current?.focus();
    });
    return () => cancelAnimationFrame(id);
  }, [focused, status]);

  const palette = terminalPalette(themeId);
  return (
    <div className="relative h-full w-full" style={{ background: palette.background }}>
      <div ref={container} className="absolute inset-0 m-1.5" data-terminal-session={sessionId} />
      {connection && (
        <SshOverlays
          connection={connection}
          status={status}
          error={error}
          runtimePassword={runtimePassword}
          remember={rememberPassword}
          onRemember={setRememberPassword}
          fingerprint={fingerprint}
          onTrust={() => {
            const f = fingerprint!;
            setFingerprint(null);
            invoke("ssh_accept_fingerprint", { sessionId, accepted: true, host: f.host, port: f.port, fingerprint: f.fingerprint })
              .then(() => useConfigStore.getState().loadConfig())
              .catch(() => undefined);
          }}
          onReject={() => {
            const f = fingerprint!;
            setFingerprint(null);
            invoke("ssh_accept_fingerprint", { sessionId, accepted: false, host: f.host, port: f.port, fingerprint: f.fingerprint }).catch(
              () => undefined,
            );
          }}
          onPassword={(p, afterFailure) => (afterFailure ? void reconnect(p) : setRuntimePassword(p))}
          onRetry={() => void reconnect()}
        />
      )}
    </div>
  );
}
