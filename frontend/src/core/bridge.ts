// The page's only road to the back end. In the program's window the host defines
// window.__ZORVYN_IPC__; tests install the mock transport instead.

import type { CommandName } from "./commands.gen";

export type Unlisten = () => void;

/** The host's own (plugin) commands that the page calls; the host refuses any other. */
export type PluginCommand =
  | "plugin:window|minimize"
  | "plugin:window|maximize"
  | "plugin:window|unmaximize"
  | "plugin:window|is_maximized"
  | "plugin:window|close"
  | "plugin:window|destroy"
  | "plugin:window|set_title"
  | "plugin:window|internal_caret_blinks"
  | "plugin:event|listen"
  | "plugin:opener|open_url"
  | "plugin:opener|reveal_item_in_dir"
  | "plugin:process|restart"
  | "plugin:updater|check"
  | "plugin:updater|download_and_install";

/** Every name the page may invoke: a renamed or misspelt command fails to compile. */
export type Command = CommandName | PluginCommand;

export interface BridgeEvent<T> {
  event: string;
  payload: T;
}

export interface Transport {
  /** Resolves with the command's JSON result; rejects with the error text. */
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<Unlisten>;
  /** The program was started for a test driver (--automation): test hooks may be exposed. */
  readonly automation?: boolean;
  /** False when WebGL would draw on the CPU (no GPU): GPU renderers cost more than plain ones there. */
  readonly gpu?: boolean;
  /** The families of the page's font stacks this system cannot draw; absent when not known. */
  readonly missingFonts?: readonly string[];
  /** Those it draws with an installed font of another name, mapped to that name; absent when not known. */
  readonly fontNames?: Readonly<Record<string, string>>;
}

/** What the host's page script provides (internal to this module). */
interface HostIpc {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: BridgeEvent<unknown>) => void): Promise<Unlisten>;
  automation?: boolean;
  gpu?: boolean;
  missingFonts?: readonly string[] | null;
  fontNames?: Readonly<Record<string, string>> | null;
}

declare global {
  interface Window {
    __ZORVYN_IPC__?: HostIpc;
  }
}

let current: Transport | null = null;

function hostTransport(): Transport | null {
  const ipc = typeof window !== "undefined" ? window.__ZORVYN_IPC__ : undefined;
  if (!ipc) return null;
  return {
    invoke: <T>(cmd: string, args: Record<string, unknown> = {}) => ipc.invoke(cmd, args) as Promise<T>,
    listen: <T>(event: string, handler: (e: BridgeEvent<T>) => void) =>
      ipc.listen(event, handler as (e: BridgeEvent<unknown>) => void),
    automation: ipc.automation === true,
    gpu: ipc.gpu !== false,
    missingFonts: Array.isArray(ipc.missingFonts) ? ipc.missingFonts : undefined,
    fontNames: ipc.fontNames && typeof ipc.fontNames === "object" ? ipc.fontNames : undefined,
  };
}

function transport(): Transport {
  if (!current) current = hostTransport();
  if (!current) throw new Error("the Zorvyn bridge is not available in this page");
  return current;
}

export function setTransport(t: Transport | null): void {
  current = t;
}

export function invoke<T = unknown>(cmd: Command, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return transport().invoke<T>(cmd, args);
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
}

export function listen<T = unknown>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<Unlisten> {
  return transport().listen<T>(event, handler);
}

/** A hint of the host's about this window; `fallback` without a bridge. */
function hostHint<T>(read: (t: Transport) => T, fallback: T): T {
  try {
    return read(transport());
  } catch {
    return fallback;
  }
}

/** Whether WebGL draws on a GPU here; true when the host does not say. */
export const hasGpu = (): boolean => hostHint((t) => t.gpu !== false, true);

/** The families of the page's font stacks this system cannot draw; undefined when not known. */
export const missingFonts = (): readonly string[] | undefined => hostHint((t) => t.missingFonts, undefined);

/** The families of the page's font stacks drawn with a font of another name, mapped to that name. */
export const fontNames = (): Readonly<Record<string, string>> | undefined => hostHint((t) => t.fontNames, undefined);

/** Whether a test driver controls this window; false without a bridge. */
export const isAutomation = (): boolean => hostHint((t) => t.automation === true, false);

let channelSeq = 0;

/**
 * A one-way stream from a host operation to the page (update download progress). Passed as an
 * argument, it travels as {"__channel": id}; the host sends messages to "zorvyn://channel/{id}".
 */
export class Channel<T> {
  readonly id: string;
  onmessage?: (message: T) => void;
  private unlisten: Promise<Unlisten> | null = null;

  constructor() {
    this.id = `${Date.now().toString(36)}-${++channelSeq}`;
  }

  /** Starts delivery; call before handing the channel to a command. */
  open(): Promise<void> {
    this.unlisten = listen<T>(`zorvyn://channel/${this.id}`, (e) => this.onmessage?.(e.payload));
    return this.unlisten.then(() => undefined);
  }

  close(): void {
    void this.unlisten?.then((u) => u());
    this.unlisten = null;
  }

  toJSON(): { __channel: string } {
    return { __channel: this.id };
  }
}

// ---- mock transport for vitest -------------------------------------------------------------

export type MockHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;
export type MockHandlers = Partial<Record<Command, MockHandler>>;

export interface MockBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  /** Delivers an event to the page's listeners of `event`. */
  emit(event: string, payload: unknown): void;
  /** Makes the next calls of `cmd` reject with `text` (null: answer normally again). */
  fail(cmd: Command, text: string | null): void;
  listenerCount(event: string): number;
}

export function installMockBridge(
  handlers: MockHandlers = {},
  options: {
    automation?: boolean;
    gpu?: boolean;
    missingFonts?: readonly string[];
    fontNames?: Readonly<Record<string, string>>;
  } = {},
): MockBridge {
  const calls: MockBridge["calls"] = [];
  const failures = new Map<string, string>();
  const listeners = new Map<string, Set<(e: BridgeEvent<unknown>) => void>>();
  setTransport({
    automation: options.automation === true,
    gpu: options.gpu !== false,
    missingFonts: options.missingFonts,
    fontNames: options.fontNames,
    async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      calls.push({ cmd, args });
      const failure = failures.get(cmd);
      if (failure !== undefined) throw failure;
      const h = handlers[cmd as Command];
      if (!h) throw `Command ${cmd} not found`;
      return (await h(args)) as T;
    },
    async listen<T>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<Unlisten> {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const h = handler as (e: BridgeEvent<unknown>) => void;
      set.add(h);
      return () => {
        set!.delete(h);
      };
    },
  });
  return {
    calls,
    emit(event, payload) {
      for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload });
    },
    fail(cmd, text) {
      if (text === null) failures.delete(cmd);
      else failures.set(cmd, text);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
}
