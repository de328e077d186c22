// One terminal widget bound to one back-end terminal session, independent of where it is shown.
//
// A `TerminalSession` owns the widget (xterm), its subscriptions to the session's events, flow
// control, input batching, resizing, the GPU renderer, titles, links, keys and reconnects. Its widget
// lives in an element of its own that `attach` puts into a container and `detach` takes out again,
// so a view that moves (a workspace pane) keeps its shell and scrollback: no new back-end session.
//
// Sessions are kept page-wide by session id: `openTerminal` gives the live one or creates it,
// `forgetTerminalSession` (sessions.ts, called by the close actions after `terminal_close`) disposes
// it. A session also disposes itself when the back end reports that the session ended.
import { Terminal, type IDisposable } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { Unicode11Addon } from "@xterm/addon-unicode11";
import type { WebglAddon } from "@xterm/addon-webgl";
import { createStore, type StoreApi } from "zustand/vanilla";
import "@xterm/xterm/css/xterm.css";
import { hasGpu, invoke, isAutomation, listen, type Unlisten } from "../core/bridge";
import { copyText } from "../core/clipboard";
import { drawableStack, fontDrawable } from "../core/fonts";
import { useConfigStore } from "../core/config-store";
import type { ConnectionInput, TerminalSettings } from "../core/config-types";
import { isMac } from "../core/platform";
import { appWindow, errorText, openUrl } from "../core/window";
import { REFIT_EVENT } from "../shell/shell-ui";
import { useTabStore } from "../shell/tab-store";
import { toastFailure } from "../shell/toasts";
import { FlowControl, reconnectDelayMs, shouldAutoReconnect } from "./flow";
import { CursorBlink } from "./cursor-blink";
import { acquireGpuSlot, releaseGpuSlot } from "./gpu-slots";
import { findLinks } from "./links";
import { detectOsCode } from "./os-detect";
import { terminalPalette } from "./palette";
import { connectingAnnounced, registerLiveTerminal, sendTerminalInput, unregisterLiveTerminal } from "./sessions";
import { needsPasswordPrompt, type FingerprintEvent } from "./SshOverlays";
import { OutputStream } from "./output-pump";
import { osc7Path, titleFromPath } from "./tracking";

export type TerminalStatus = "connecting" | "ready" | "error";

export interface TerminalOptions {
  sessionId: string;
  /** The SSH connection; absent for a local shell. */
  connection?: ConnectionInput;
  /** The folder a new local shell starts in. */
  pendingCwd?: string;
  /** Decides instead of the setting whether the GPU renderer is used. */
  webglOverride?: boolean;
  /** What to do when the session ends; by default its tab closes. */
  onProcessExit?: () => void;
}

/** What a view draws around the widget: connect progress, failures and the prompts. */
export interface TerminalSnapshot {
  status: TerminalStatus;
  error: string | null;
  fingerprint: FingerprintEvent | null;
  /** A password typed into this terminal's prompt (never stored by the terminal itself). */
  runtimePassword: string | undefined;
  remember: boolean;
}

const FONT_STACK = "JetBrains Mono, Fira Code, ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, monospace";
const FONT_WAIT_MS = 2000;
const RESIZE_INTERVAL_MS = 32;
const TITLE_DEBOUNCE_MS = 50;
const DEFAULT_SCROLLBACK = 5000;
const TORN_DOWN = "torn down";

// The keyboard walks the tab strip: switching tabs that way leaves the focus on the strip.
const onTabStrip = () => document.activeElement?.getAttribute("role") === "tab";

function rootFontPx(): number {
  const px = parseFloat(getComputedStyle(document.documentElement).fontSize);
  return Number.isFinite(px) && px > 0 ? Math.round(px) : 14;
}

function widgetOptions(s: TerminalSettings | undefined) {
  return {
    fontFamily: s?.fontFamily || drawableStack(FONT_STACK),
    fontSize: s?.fontSize || rootFontPx(),
    cursorStyle: (s?.cursorStyle as "block" | "bar" | "underline") || "block",
    scrollback: s?.scrollbackLines ?? DEFAULT_SCROLLBACK,
  };
}

function waitForFont(s: TerminalSettings | undefined): Promise<void> {
  const size = s?.fontSize || rootFontPx();
  const family = s?.fontFamily || "JetBrains Mono";
  // A family the system lacks has no face to wait for.
  if (!fontDrawable(family)) return Promise.resolve();
  const load = document.fonts?.load(`${size}px "${family}"`, "┤│─ABCabc").then(
    () => undefined,
    () => undefined,
  );
  return Promise.race([load ?? Promise.resolve(), new Promise<void>((r) => setTimeout(r, FONT_WAIT_MS))]);
}

const settings = () => useConfigStore.getState().config;

/**
 * The GPU renderer only where there is a GPU: on a CPU-drawn WebGL (llvmpipe) it costs several times
 * the plain renderer in idle time (each cursor blink redraws the whole terminal), memory and time to
 * show a click. Elsewhere the view's override, else the setting (on by default), decides.
 */
export function gpuRendererWanted(gpu: boolean, override: boolean | undefined, setting: boolean | undefined): boolean {
  return gpu && (override ?? setting ?? true);
}

/** One widget and everything bound to it; a reconnect replaces it with a new one. */
class Build {
  alive = true;
  opened = false;
  /** Keystrokes are sent only while set (the session is ready). */
  connected = false;
  readonly term: Terminal;
  readonly fit = new FitAddon();
  readonly flow: FlowControl;
  /** Everything written to the widget goes through here, in order and in time-budgeted slices. */
  readonly output: OutputStream;
  readonly disposables: IDisposable[] = [];
  readonly cleanups: (() => void)[] = [];
  readonly unlistens: Unlisten[] = [];
  gpu: WebglAddon | null = null;
  /** Starts or stops the cursor's blink as focus, the page's visibility and the renderer change. */
  blinkChanged: () => void = () => undefined;
  titleTimer: ReturnType<typeof setTimeout> | null = null;
  resizeScheduled = false;
  lastResize = 0;
  stickToBottom = true;
  inputBuffer = "";
  flushScheduled = false;
  /** A rejected input was reported; the next one is reported only after one got through. */
  inputFailed = false;
  /** The end of the latest output, to tell whether the back end already wrote a closing message. */
  outputTail = "";
  /** Resolves once the widget is open in the document. */
  readonly opening: Promise<void>;
  markOpened!: () => void;

  constructor(sessionId: string) {
    this.term = new Terminal({
      ...widgetOptions(settings().terminalSettings),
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
      theme: terminalPalette(settings().appearanceSettings?.themeId),
    });
    this.term.loadAddon(new Unicode11Addon());
    this.term.unicode.activeVersion = "11";
    this.term.loadAddon(this.fit);
    this.flow = new FlowControl((blocked) =>
      invoke("terminal_set_flow_control", { sessionId, blocked }).catch(() => undefined),
    );
    this.output = new OutputStream({ write: (data, done) => this.term.write(data, done) });
    this.opening = new Promise<void>((r) => (this.markOpened = r));
  }
}

/**
 * Shows the end of the output. The widget redraws every row on any scroll call, also one that
 * moves nothing: with a full screen, each keystroke's echo would repaint the whole terminal.
 */
function scrollToEnd(term: Terminal): void {
  const buf = term.buffer.active;
  if (buf.viewportY !== buf.baseY) term.scrollToBottom();
}

const terminals = new Map<string, TerminalSession>();

/** The live terminal of `sessionId`, or a new one; a live one takes the options given. */
export function openTerminal(options: TerminalOptions): TerminalSession {
  const existing = terminals.get(options.sessionId);
  if (existing) {
    existing.update(options);
    return existing;
  }
  installTestHook();
  const created = new TerminalSession(options);
  terminals.set(options.sessionId, created);
  return created;
}

export function findTerminal(sessionId: string): TerminalSession | undefined {
  return terminals.get(sessionId);
}

export class TerminalSession {
  readonly sessionId: string;
  /** The element the widget lives in; `attach` puts it into a container. */
  readonly element: HTMLDivElement;
  private options: TerminalOptions;
  private build: Build | null = null;
  /** What a view draws around the widget; the terminal alone changes it. */
  readonly store: StoreApi<TerminalSnapshot>;
  private focused = false;
  private disposed = false;
  private attempts = 0;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private seenReconnects: number;
  private readonly storeUnsubs: (() => void)[] = [];
  private focusFrame = 0;

  constructor(options: TerminalOptions) {
    this.sessionId = options.sessionId;
    this.options = { ...options };
    this.element = document.createElement("div");
    this.element.className = "absolute inset-0 m-1.5";
    this.element.dataset.terminalSession = this.sessionId;
    // The webview's own editing menu (Cut, Delete, Insert Emoji...) means nothing over a terminal.
    this.element.addEventListener("contextmenu", (e) => e.preventDefault());
    this.store = createStore<TerminalSnapshot>()(() => ({
      status: options.connection ? "connecting" : "ready",
      error: null,
      fingerprint: null,
      runtimePassword: undefined,
      remember: false,
    }));
    this.seenReconnects = useTabStore.getState().reconnectRequests[this.sessionId] ?? 0;
    this.storeUnsubs.push(
      useTabStore.subscribe((s) => {
        const n = s.reconnectRequests[this.sessionId] ?? 0;
        if (n <= this.seenReconnects) return;
        this.seenReconnects = n;
        void this.reconnect();
      }),
      useConfigStore.subscribe((s, prev) => this.configChanged(s.config, prev.config)),
    );
    registerLiveTerminal(this.sessionId, this);
    this.rebuild();
  }

  // ---- what a view uses ------------------------------------------------------------------------

  /** Puts the widget into `parent` (taking it out of any other); the session itself is untouched. */
  attach(parent: HTMLElement): void {
    if (this.disposed) return;
    if (this.element.parentElement !== parent) parent.appendChild(this.element);
    const b = this.build;
    if (!b) return;
    if (b.opened) this.resizeThrottled(b);
    else this.openWhenReady(b);
  }

  /** Takes the widget out of `parent`; nothing happens when it has moved on to another container. */
  detach(parent?: HTMLElement): void {
    if (parent && this.element.parentElement !== parent) return;
    this.element.remove();
  }

  /**
   * Whether the terminal is on screen. A hidden one (its tab in the background) still takes in its
   * output, but the widget draws nothing until it shows again: during a flood in a background tab
   * the page's frames stay cheap.
   */
  setVisible(visible: boolean): void {
    this.element.style.display = visible ? "" : "none";
    if (visible && this.build) this.openWhenReady(this.build);
  }

  /** Whether this terminal has the keyboard (its tab or pane is the active one). */
  setFocused(focused: boolean): void {
    if (this.focused === focused) return;
    this.focused = focused;
    this.focusWhenReady();
  }

  focus(): void {
    const b = this.build;
    if (b?.opened && this.state.status === "ready") b.term.focus();
  }

  /** Takes newer options; a different connection starts a new widget and connect. */
  update(options: TerminalOptions): void {
    if (this.disposed) return;
    const prev = this.options;
    this.options = { ...options, sessionId: this.sessionId };
    if (prev.webglOverride !== options.webglOverride) this.applyGpuChoice();
    if (JSON.stringify(prev.connection ?? null) !== JSON.stringify(options.connection ?? null)) this.rebuild();
  }

  get isDisposed(): boolean {
    return this.disposed;
  }

  /** The widget, for a view's own needs (tests, the snippet runner). Null between builds. */
  get terminal(): Terminal | null {
    return this.build?.term ?? null;
  }

  /** Resolves once the widget has processed everything written to it so far. */
  written(): Promise<void> {
    const b = this.build;
    return new Promise((resolve) => (b ? b.output.push("", resolve) : resolve()));
  }

  /** Releases the widget, subscriptions and timers. The back-end session is left as it is. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.teardown();
    this.cancelReconnectTimer();
    cancelAnimationFrame(this.focusFrame);
    for (const u of this.storeUnsubs) u();
    this.element.remove();
    if (terminals.get(this.sessionId) === this) terminals.delete(this.sessionId);
    unregisterLiveTerminal(this.sessionId, this);
  }

  // ---- overlay actions -------------------------------------------------------------------------

  trustFingerprint(): void {
    const f = this.state.fingerprint;
    if (!f) return;
    this.setState({ fingerprint: null });
    useConfigStore
      .getState()
      .acceptHostKey(this.sessionId, f.host, f.port, f.fingerprint)
      .catch(() => undefined);
  }

  rejectFingerprint(): void {
    const f = this.state.fingerprint;
    if (!f) return;
    this.setState({ fingerprint: null });
    invoke("ssh_accept_fingerprint", { sessionId: this.sessionId, accepted: false, host: f.host, port: f.port, fingerprint: f.fingerprint }).catch(
      () => undefined,
    );
  }

  /** A password typed into a prompt: after a failure it reconnects, else the waiting connect goes on. */
  submitPassword(password: string, afterFailure: boolean): void {
    if (afterFailure) {
      void this.reconnect(password);
      return;
    }
    this.setState({ runtimePassword: password });
    this.rebuild();
  }

  setRemember(remember: boolean): void {
    this.setState({ remember });
  }

  /** Closes the session and starts a new widget and connect ("Try Again", reconnect requests). */
  async reconnect(password?: string): Promise<void> {
    if (this.disposed) return;
    this.cancelReconnectTimer();
    this.setState({ status: "connecting", error: null, fingerprint: null });
    connectingAnnounced.delete(this.sessionId);
    await invoke("terminal_close", { sessionId: this.sessionId }).catch(() => undefined);
    if (this.disposed) return;
    if (password !== undefined) this.setState({ runtimePassword: password });
    this.rebuild();
  }

  // ---- state -----------------------------------------------------------------------------------

  private get state(): TerminalSnapshot {
    return this.store.getState();
  }

  private setState(changes: Partial<TerminalSnapshot>): void {
    const prev = this.state;
    const next = { ...prev, ...changes };
    const nowReady = next.status === "ready" && prev.status !== "ready";
    if (nowReady && this.rememberTypedPassword(next)) next.remember = false;
    this.store.setState(next, true);
    if (nowReady) this.focusWhenReady();
  }

  /** A typed password the user asked to remember goes to the vault once it has worked; true when sent. */
  private rememberTypedPassword({ runtimePassword, remember }: TerminalSnapshot): boolean {
    const configId = this.options.connection?.configId;
    if (!runtimePassword || !remember || !configId) return false;
    useConfigStore
      .getState()
      .updateConnection(configId, {}, runtimePassword)
      .catch((e) => console.error("[vault] failed to remember password", e));
    return true;
  }

  /** A view that has the keyboard while its terminal is ready refreshes and focuses on the next frame. */
  private focusWhenReady(): void {
    cancelAnimationFrame(this.focusFrame);
    if (!this.focused || this.state.status !== "ready") return;
    this.focusFrame = requestAnimationFrame(() => {
      const b = this.build;
      if (!b?.opened || !this.focused) return;
      this.refresh(b);
      if (!onTabStrip()) b.term.focus();
    });
  }

  private configChanged(
    next: ReturnType<typeof settings>,
    prev: ReturnType<typeof settings>,
  ): void {
    const b = this.build;
    if (!b) return;
    if (next.terminalSettings !== prev.terminalSettings) {
      const o = widgetOptions(next.terminalSettings);
      b.term.options.fontFamily = o.fontFamily;
      b.term.options.fontSize = o.fontSize;
      b.term.options.cursorStyle = o.cursorStyle;
      b.term.options.scrollback = o.scrollback;
      if (next.terminalSettings?.enableWebgl !== prev.terminalSettings?.enableWebgl) this.applyGpuChoice();
    }
    const themeId = next.appearanceSettings?.themeId;
    if (themeId !== prev.appearanceSettings?.themeId)
      requestAnimationFrame(() => {
        if (!b.alive) return;
        b.term.options.theme = terminalPalette(themeId);
        this.applyCursorColor(b);
      });
  }

  private webglWanted(): boolean {
    return gpuRendererWanted(hasGpu(), this.options.webglOverride, settings().terminalSettings?.enableWebgl);
  }

  // ---- building and tearing down -----------------------------------------------------------------

  private rebuild(): void {
    if (this.disposed) return;
    this.teardown();
    const b = new Build(this.sessionId);
    this.build = b;
    this.setState({ status: this.options.connection ? "connecting" : "ready", error: null });
    void (async () => {
      await waitForFont(settings().terminalSettings);
      if (!b.alive) return;
      this.openWhenReady(b);
      await b.opening;
      if (b.alive) void this.startSequence(b);
    })();
  }

  /** Opens the widget once its element is shown in the document (the character size needs layout). */
  private openWhenReady(b: Build): void {
    if (b.opened || !b.alive || !this.element.isConnected || this.element.style.display === "none") return;
    b.opened = true;
    b.term.open(this.element);
    this.installWidget(b);
    b.markOpened();
  }

  private teardown(): void {
    const b = this.build;
    if (!b) return;
    this.build = null;
    b.alive = false;
    if (b.titleTimer) clearTimeout(b.titleTimer);
    this.cancelReconnectTimer();
    for (const d of b.disposables) d.dispose();
    for (const c of b.cleanups) c();
    for (const u of b.unlistens) u();
    if (this.state.fingerprint) this.setState({ fingerprint: null });
    b.output.close();
    // A widget that goes away while it holds the session paused would leave it paused for good.
    b.flow.release();
    this.detachGpu(b);
    b.term.dispose();
  }

  private cancelReconnectTimer(): void {
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  private installWidget(b: Build): void {
    const { term } = b;
    const sessionId = this.sessionId;
    b.disposables.push(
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
                    openUrl(url).catch(toastFailure("Could not open the link"));
                  },
                }))
              : undefined,
          );
        },
      }),
    );
    if (this.webglWanted()) this.attachGpu(b);
    try {
      b.fit.fit();
    } catch {
      // Laid out later; the size observer refits.
    }

    const dpr = matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`);
    const onDpr = () => {
      b.gpu?.clearTextureAtlas();
      this.refresh(b);
    };
    dpr.addEventListener("change", onDpr);
    b.cleanups.push(() => dpr.removeEventListener("change", onDpr));

    if (!this.options.connection) {
      b.disposables.push(
        term.parser.registerOscHandler(7, (data) => {
          const path = osc7Path(data);
          if (path) {
            useTabStore.getState().setPaneCwd(sessionId, path);
            this.applyTitle(b, titleFromPath(path));
          }
          return true;
        }),
        term.onTitleChange((t) => this.applyTitle(b, titleFromPath(t))),
      );
    }
    b.disposables.push(term.onData((data) => this.typed(b, data)));
    term.attachCustomKeyEventHandler((e) => this.key(b, e));

    const ro = new ResizeObserver(() => this.resizeThrottled(b));
    ro.observe(this.element);
    b.cleanups.push(() => ro.disconnect());
    const onRefit = () => this.resizeNow(b);
    window.addEventListener(REFIT_EVENT, onRefit);
    b.cleanups.push(() => window.removeEventListener(REFIT_EVENT, onRefit));
    const mo = new MutationObserver(() => this.resizeNow(b));
    mo.observe(document.documentElement, { attributes: true, attributeFilter: ["style"] });
    b.cleanups.push(() => mo.disconnect());
    const onWheel = (e: WheelEvent) => {
      if (term.buffer.active.type !== "normal") return;
      if (e.deltaY < 0) b.stickToBottom = false;
      requestAnimationFrame(() => {
        if (!b.alive) return;
        const buf = term.buffer.active;
        b.stickToBottom = buf.viewportY >= buf.baseY - 1;
      });
    };
    this.element.addEventListener("wheel", onWheel, { passive: true });
    b.cleanups.push(() => this.element.removeEventListener("wheel", onWheel));
    this.installBlink(b);
    const onVisible = () => {
      b.blinkChanged();
      if (document.visibilityState === "visible") this.refresh(b);
    };
    document.addEventListener("visibilitychange", onVisible);
    b.cleanups.push(() => document.removeEventListener("visibilitychange", onVisible));
    const focusOff = appWindow.onFocusChanged((f) => f && this.refresh(b)).catch(() => () => undefined);
    b.cleanups.push(() => void focusOff.then((u) => u()));
  }

  // ---- the cursor's blink ----------------------------------------------------------------------

  /**
   * The widget's input field has the keyboard while the terminal does; its own caret is never seen,
   * so the webview's caret stops blinking meanwhile (each blink repaints), and the cursor blinks by
   * our timer where the DOM renderer draws it.
   */
  private installBlink(b: Build): void {
    const field = b.term.textarea;
    if (!field) return;
    // The DOM renderer's cursor only: the GPU renderer blinks by itself.
    const blink = new CursorBlink(this.element);
    this.applyCursorColor(b);
    b.blinkChanged = () =>
      blink.setActive(b.alive && !b.gpu && document.activeElement === field && document.visibilityState === "visible");
    const onFocusMoved = (e: FocusEvent) => {
      b.blinkChanged();
      appWindow.setCaretBlinks(e.type === "blur").catch(() => undefined);
    };
    field.addEventListener("focus", onFocusMoved);
    field.addEventListener("blur", onFocusMoved);
    b.disposables.push(b.term.onRender(() => blink.drew()));
    b.cleanups.push(() => {
      field.removeEventListener("focus", onFocusMoved);
      field.removeEventListener("blur", onFocusMoved);
      if (document.activeElement === field) appWindow.setCaretBlinks(true).catch(() => undefined);
      blink.dispose();
    });
    b.blinkChanged();
  }

  /** The off phase of the blink shows the cell's text in the cursor's colour, as the widget's own blink did. */
  private applyCursorColor(b: Build): void {
    const cursor = b.term.options.theme?.cursor;
    if (cursor) this.element.style.setProperty("--zorvyn-terminal-cursor", cursor);
  }

  // ---- GPU renderer ----------------------------------------------------------------------------

  private applyGpuChoice(): void {
    const b = this.build;
    if (!b?.opened) return;
    if (this.webglWanted()) this.attachGpu(b);
    else this.detachGpu(b);
  }

  private attachGpu(b: Build): void {
    if (!b.alive || b.gpu || !acquireGpuSlot(this.sessionId)) return;
    import("@xterm/addon-webgl")
      .then(({ WebglAddon }) => {
        if (!b.alive || b.gpu || !this.webglWanted()) return;
        const addon = new WebglAddon();
        addon.onContextLoss(() => {
          addon.dispose();
          if (b.gpu === addon) b.gpu = null;
          releaseGpuSlot(this.sessionId);
          if (b.alive) this.attachGpu(b);
        });
        b.term.loadAddon(addon);
        b.gpu = addon;
        b.blinkChanged();
        this.resizeNow(b);
      })
      .catch(() => releaseGpuSlot(this.sessionId));
  }

  private detachGpu(b: Build): void {
    b.gpu?.dispose();
    b.gpu = null;
    releaseGpuSlot(this.sessionId);
    b.blinkChanged();
  }

  // ---- size ------------------------------------------------------------------------------------

  private resizeNow(b: Build): void {
    if (!b.alive || !b.opened || !this.element.isConnected) return;
    try {
      b.fit.fit();
    } catch {
      return;
    }
    b.term.refresh(0, b.term.rows - 1);
    if (b.term.cols > 0 && b.term.rows > 0)
      invoke("terminal_resize", { sessionId: this.sessionId, cols: b.term.cols, rows: b.term.rows }).catch(() => undefined);
  }

  /** At most one resize per 32 ms, each on an animation frame. */
  private resizeThrottled(b: Build): void {
    if (b.resizeScheduled) return;
    b.resizeScheduled = true;
    const wait = Math.max(0, RESIZE_INTERVAL_MS - (performance.now() - b.lastResize));
    const go = () =>
      requestAnimationFrame(() => {
        b.lastResize = performance.now();
        b.resizeScheduled = false;
        if (b.alive) this.resizeNow(b);
      });
    if (wait === 0) go();
    else setTimeout(go, wait);
  }

  private refresh(b: Build): void {
    if (!b.alive || !b.opened || !this.focused) return;
    this.resizeThrottled(b);
    b.term.refresh(0, b.term.rows - 1);
  }

  // ---- titles (local shells) -------------------------------------------------------------------

  private applyTitle(b: Build, title: string): void {
    if (!title) return;
    if (b.titleTimer) clearTimeout(b.titleTimer);
    b.titleTimer = setTimeout(() => {
      if (b.alive) useTabStore.getState().setDynamicTerminalTitle(this.sessionId, title);
    }, TITLE_DEBOUNCE_MS);
  }

  // ---- output ----------------------------------------------------------------------------------

  /** A chunk of the session's output; it counts for flow control until the widget has processed it. */
  private output(b: Build, text: string): void {
    if (!b.alive) return;
    b.outputTail = (b.outputTail + text).slice(-512);
    const { term } = b;
    b.flow.queued();
    let alternate = false;
    let stick = true;
    let top = 0;
    b.output.push(
      text,
      () => {
        b.flow.processed();
        if (!b.alive || alternate) return;
        if (stick) scrollToEnd(term);
        else {
          const target = Math.min(top, term.buffer.active.baseY);
          if (term.buffer.active.viewportY !== target) term.scrollToLine(target);
        }
      },
      () => {
        alternate = term.buffer.active.type === "alternate";
        stick = b.stickToBottom;
        top = term.buffer.active.viewportY;
      },
    );
  }

  /** The terminal's own lines, after the output that came before them. */
  private print(b: Build, text: string): void {
    b.output.push(text, () => undefined);
  }

  private writeLine(b: Build, text: string): void {
    this.print(b, `\r\n${text}\r\n\r\n`);
  }

  // ---- input -----------------------------------------------------------------------------------

  /** Keys and pastes of one event go out as one `terminal_input`, after the event. */
  private typed(b: Build, data: string): void {
    if (!b.connected) return;
    b.inputBuffer += data;
    if (b.flushScheduled) return;
    b.flushScheduled = true;
    queueMicrotask(() => {
      b.flushScheduled = false;
      const batch = b.inputBuffer;
      b.inputBuffer = "";
      if (batch && b.connected && b.alive) this.send(b, batch);
    });
  }

  /** Input goes out without waiting; a rejected one is said in the terminal, once per run of failures. */
  private send(b: Build, data: string): void {
    sendTerminalInput(this.sessionId, data).then(
      () => {
        b.inputFailed = false;
      },
      (e) => {
        if (!b.alive || b.inputFailed) return;
        b.inputFailed = true;
        this.print(b, `\r\n[zorvyn] Input not sent: ${errorText(e)}\r\n`);
      },
    );
  }

  private key(b: Build, e: KeyboardEvent): boolean {
    const { term } = b;
    if (e.type === "keydown") {
      b.stickToBottom = true;
      scrollToEnd(term);
    }
    const copy = isMac()
      ? e.metaKey && !e.ctrlKey && e.key.toLowerCase() === "c"
      : e.ctrlKey && e.shiftKey && e.key.toLowerCase() === "c";
    if (copy && e.type === "keydown" && term.hasSelection()) {
      e.preventDefault();
      const text = term.getSelection();
      copyText(text).catch(toastFailure("Could not copy the selection"));
      return false;
    }
    if (copy && term.hasSelection()) return false;
    if (isMac() && e.type === "keydown" && e.altKey && !e.metaKey && !e.ctrlKey) {
      const seq = e.key === "ArrowLeft" ? "\x1bb" : e.key === "ArrowRight" ? "\x1bf" : null;
      if (seq) {
        if (b.connected) this.send(b, seq);
        return false;
      }
    }
    return true;
  }

  // ---- the session's events --------------------------------------------------------------------

  private statusEvent(b: Build, p: { status: string; message?: string | null }): void {
    if (!b.alive) return;
    if (p.status === "connecting") {
      b.connected = false;
      this.setState({ status: "connecting", error: null });
    } else if (p.status === "ready") {
      b.connected = true;
      this.attempts = 0;
      this.setState({ status: "ready", error: null });
      this.resizeNow(b);
      if (this.focused && !onTabStrip()) b.term.focus();
    } else {
      const message = p.message || (p.status === "canceled" ? "Connection canceled" : "SSH connection failed");
      b.connected = false;
      this.setState({ status: "error", error: message });
      // A session that ended has its closing message in the output already.
      if (!b.outputTail.endsWith(`[zorvyn] ${message}\r\n`)) this.writeLine(b, `[zorvyn] ${message}`);
      const auto = settings().connectionSettings?.autoReconnect === true;
      if (p.status === "error" && auto && shouldAutoReconnect(message) && b.alive) {
        this.attempts += 1;
        const delay = reconnectDelayMs(this.attempts);
        this.print(b, `[zorvyn] Auto-reconnecting in ${Math.round(delay / 1000)}s (attempt ${this.attempts})...\r\n`);
        this.cancelReconnectTimer();
        this.reconnectTimer = setTimeout(() => {
          if (b.alive) void this.reconnect();
        }, delay);
      }
    }
  }

  private exited(b: Build): void {
    if (!b.alive) return;
    const exit = this.options.onProcessExit;
    if (exit) exit();
    else useTabStore.getState().closeTab(this.sessionId);
    // The back-end session is gone: nothing of this terminal is needed any more.
    this.dispose();
  }

  private async listenFor<T>(b: Build, event: string, handler: (payload: T) => void): Promise<void> {
    const off = await listen<T>(event, (e) => handler(e.payload));
    if (!b.alive) {
      off();
      throw new Error(TORN_DOWN);
    }
    b.unlistens.push(off);
  }

  private async startSequence(b: Build): Promise<void> {
    const { sessionId } = this;
    const connection = this.options.connection;
    const { term } = b;
    try {
      if (connection && !connectingAnnounced.has(sessionId)) {
        this.print(b, `[zorvyn] Connecting to ${connection.user}@${connection.host}:${connection.port} ...\r\n`);
        connectingAnnounced.add(sessionId);
      }
      await this.listenFor<string>(b, `terminal-output:${sessionId}`, (text) => this.output(b, text));
      await this.listenFor<null>(b, `terminal-exit:${sessionId}`, () => this.exited(b));
      if (connection) {
        await this.listenFor<{ status: string; message?: string | null }>(b, `terminal-status:${sessionId}`, (p) =>
          this.statusEvent(b, p),
        );
        await this.listenFor<FingerprintEvent>(b, `terminal-fingerprint:${sessionId}`, (p) => {
          if (b.alive) this.setState({ fingerprint: p });
        });
        if (connection.configId) {
          const configId = connection.configId;
          await this.listenFor<string>(b, `terminal-os-detected:${sessionId}`, (probe) => {
            const code = detectOsCode(probe ?? "");
            if (code) useConfigStore.getState().setDetectedOsCode(configId, code).catch(() => undefined);
          });
        }
        // Without any password the prompt asks first; its answer rebuilds the terminal.
        const runtimePassword = this.state.runtimePassword;
        if (needsPasswordPrompt(connection, runtimePassword)) return;
        const sent: ConnectionInput = { ...connection };
        if (runtimePassword) {
          sent.password = runtimePassword;
          if (connection.securityType === "password") delete sent.vaultId;
        }
        if (connection.securityType === "key" && connection.keyPassphrase) sent.password = connection.keyPassphrase;
        sent.compression = settings().connectionSettings?.compression ?? false;
        this.fitQuietly(b);
        await invoke("terminal_create", { sessionId, connection: sent, cols: term.cols || 80, rows: term.rows || 24 });
        return;
      }
      this.fitQuietly(b);
      const cwd = this.options.pendingCwd;
      await invoke("terminal_create", { sessionId, cols: term.cols || 80, rows: term.rows || 24, ...(cwd ? { cwd } : {}) });
      if (!b.alive) return;
      b.connected = true;
      this.setState({ status: "ready" });
      this.resizeNow(b);
      this.focusWhenReady();
    } catch (e) {
      if (e instanceof Error && e.message === TORN_DOWN) return;
      const text = errorText(e);
      if (b.alive) this.setState({ status: "error", error: text });
      this.print(b, `\r\n[zorvyn] Failed to start terminal: ${text}\r\n`);
    }
  }

  private fitQuietly(b: Build): void {
    try {
      b.fit.fit();
    } catch {
      // Not laid out yet: the default size is sent.
    }
  }
}

/**
 * The widget's text (the `lastLines` lines up to the cursor's when given) and size, for the program's own
 * end-to-end checks and benchmarks; only under a test driver.
 */
function installTestHook(): void {
  if (!isAutomation()) return;
  const w = window as unknown as { __zorvynTerminal?: (id: string, lastLines?: number) => unknown };
  if (w.__zorvynTerminal) return;
  w.__zorvynTerminal = (id: string, lastLines?: number) => {
    const t = terminals.get(id)?.terminal;
    if (!t) return null;
    const b = t.buffer.active;
    // The last lines are those up to the cursor's: the screen below it is still empty.
    const end = lastLines ? b.baseY + b.cursorY + 1 : b.length;
    const lines: string[] = [];
    for (let i = lastLines ? Math.max(0, end - lastLines) : 0; i < end; i++)
      lines.push(b.getLine(i)?.translateToString(true) ?? "");
    return { text: lines.join("\n"), cols: t.cols, rows: t.rows };
  };
}
