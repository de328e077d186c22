// The terminal session class against the mock bridge, with the real terminal widget.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, setTransport, type MockBridge } from "../core/bridge";
import { useConfigStore } from "../core/config-store";
import { emptyConfig, type ConnectionInput } from "../core/config-types";
import { HOME_TAB, useTabStore } from "../shell/tab-store";
import { connectingAnnounced, forgetTerminalSession } from "./sessions";
import { findTerminal, gpuRendererWanted, openTerminal, type TerminalSession } from "./terminal-session";

const initialConfig = useConfigStore.getState();
const initialTabs = useTabStore.getState();

const ssh: ConnectionInput = {
  id: "c1",
  name: "box",
  host: "box.lan",
  port: 22,
  user: "me",
  securityType: "password",
  vaultId: "v1",
};

let bridge: MockBridge;
let parent: HTMLDivElement;
const opened: TerminalSession[] = [];

/** A back end that answers the terminal commands; `create` decides what terminal_create does. */
function backend(create: (a: Record<string, unknown>) => unknown = () => null, automation = false, gpu = true): MockBridge {
  const ok = () => null;
  return installMockBridge(
    {
      terminal_create: create,
      terminal_input: ok,
      terminal_resize: ok,
      terminal_set_flow_control: ok,
      terminal_close: ok,
      ssh_accept_fingerprint: ok,
    },
    { automation, gpu },
  );
}

function open(id: string, connection?: ConnectionInput, onProcessExit?: () => void): TerminalSession {
  const t = openTerminal({ sessionId: id, connection, onProcessExit });
  opened.push(t);
  t.attach(parent);
  return t;
}

const calls = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
/** The terminal's lines, a line the widget wrapped joined again. */
const text = (t: TerminalSession) => {
  const b = t.terminal!.buffer.active;
  let out = "";
  for (let i = 0; i < b.length; i++) {
    const line = b.getLine(i);
    out += (i > 0 && !line?.isWrapped ? "\n" : "") + (line?.translateToString(true) ?? "");
  }
  return out;
};
const tick = () => new Promise((r) => setTimeout(r, 0));
/** Resolves once every write handed to the widget so far has been processed. */
const written = (t: TerminalSession) => t.written();
const ready = (id: string) => vi.waitFor(() => expect(calls("terminal_create").some((a) => a.sessionId === id)).toBe(true));

beforeEach(() => {
  useConfigStore.setState({ ...initialConfig, config: emptyConfig(), isLoaded: true }, true);
  useTabStore.setState({ ...initialTabs, tabs: [HOME_TAB], activeTabId: "home", reconnectRequests: {} }, true);
  parent = document.createElement("div");
  document.body.appendChild(parent);
  bridge = backend();
});

afterEach(() => {
  vi.useRealTimers();
  for (const t of opened.splice(0)) t.dispose();
  connectingAnnounced.clear();
  parent.remove();
  setTransport(null);
  delete (window as { __zorvynTerminal?: unknown }).__zorvynTerminal;
});

describe("the cursor's blink", () => {
  it("the widget's hidden input stops the webview's caret blink while it has the keyboard", async () => {
    const t = open("caret");
    await ready("caret");
    const field = t.terminal!.textarea!;
    const caret = () => calls("plugin:window|internal_caret_blinks").map((a) => a.blinks);
    field.focus();
    expect(caret()).toEqual([false]);
    field.blur();
    expect(caret()).toEqual([false, true]);
    field.focus();
    // A terminal closed while it has the keyboard gives the caret its blink back.
    forgetTerminalSession("caret");
    expect(caret()).toEqual([false, true, false, true]);
  });
});

describe("output and flow control", () => {
  it("the 11th waiting chunk pauses the session once; the widget catching up resumes it once", async () => {
    const t = open("flow");
    await ready("flow");
    for (let i = 0; i < 15; i++) bridge.emit("terminal-output:flow", `line ${i}\r\n`);
    expect(calls("terminal_set_flow_control")).toEqual([{ sessionId: "flow", blocked: true }]);
    await written(t);
    expect(calls("terminal_set_flow_control")).toEqual([
      { sessionId: "flow", blocked: true },
      { sessionId: "flow", blocked: false },
    ]);
    expect(text(t)).toContain("line 14");
  });

  it("a terminal disposed while it holds the session paused lets it go", async () => {
    const t = open("held");
    await ready("held");
    for (let i = 0; i < 11; i++) bridge.emit("terminal-output:held", "x");
    forgetTerminalSession("held");
    expect(t.isDisposed).toBe(true);
    expect(calls("terminal_set_flow_control").map((a) => a.blocked)).toEqual([true, false]);
    expect(bridge.listenerCount("terminal-output:held")).toBe(0);
    expect(findTerminal("held")).toBeUndefined();
  });

  it("moving the widget to another container keeps the session, its screen and its subscriptions", async () => {
    const t = open("move");
    await ready("move");
    bridge.emit("terminal-output:move", "typed before the move\r\n");
    await written(t);
    const widget = t.terminal;
    const other = document.createElement("div");
    document.body.appendChild(other);
    t.detach(parent);
    expect(t.element.isConnected).toBe(false);
    const again = openTerminal({ sessionId: "move" });
    again.attach(other);
    // A late detach from the old container must not take it out of the new one.
    t.detach(parent);
    expect(again).toBe(t);
    expect(t.element.parentElement).toBe(other);
    expect(t.terminal).toBe(widget);
    bridge.emit("terminal-output:move", "after\r\n");
    await written(t);
    expect(text(t)).toMatch(/typed before the move[\s\S]*after/);
    expect(calls("terminal_create")).toHaveLength(1);
    expect(calls("terminal_close")).toHaveLength(0);
    other.remove();
  });
  it("output and keys at the end of a full screen redraw only the rows they change", async () => {
    // The widget redraws every row on any scroll call, also one that moves nothing.
    const t = open("end");
    await ready("end");
    bridge.emit("terminal-output:end", Array.from({ length: 60 }, (_, i) => `line ${i}\r\n`).join(""));
    await written(t);
    const term = t.terminal!;
    const buf = term.buffer.active;
    expect(buf.viewportY).toBe(buf.baseY);
    const core = (term as unknown as { _core: { refresh(start: number, end: number): void } })._core;
    const refresh = vi.spyOn(core, "refresh");
    bridge.emit("terminal-output:end", "x");
    await written(t);
    term.textarea!.dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true }));
    const full = refresh.mock.calls.filter(([start, end]) => start === 0 && end === term.rows - 1);
    expect(refresh).toHaveBeenCalled();
    expect(full).toEqual([]);
    // Scrolled back, a key still brings the end into view.
    term.scrollToTop();
    term.textarea!.dispatchEvent(new KeyboardEvent("keydown", { key: "b", bubbles: true }));
    expect(buf.viewportY).toBe(buf.baseY);
  });
});

describe("visibility", () => {
  it("a hidden terminal draws nothing and takes in its output; shown again it has it all", async () => {
    const t = open("hid");
    await ready("hid");
    t.setVisible(false);
    expect(t.element.style.display).toBe("none");
    bridge.emit("terminal-output:hid", "while hidden\r\n");
    await written(t);
    t.setVisible(true);
    expect(t.element.style.display).toBe("");
    expect(text(t)).toContain("while hidden");
  });

  it("a terminal created hidden starts its shell once it is shown", async () => {
    const t = openTerminal({ sessionId: "late" });
    opened.push(t);
    t.setVisible(false);
    t.attach(parent);
    await new Promise((r) => setTimeout(r, 50));
    expect(calls("terminal_create")).toHaveLength(0);
    t.setVisible(true);
    await ready("late");
  });
});

describe("input", () => {
  it("drops keys before the shell exists, then sends one batch per event", async () => {
    let resolve!: () => void;
    bridge = backend(() => new Promise<null>((r) => (resolve = () => r(null))));
    const t = open("in");
    await ready("in");
    t.terminal!.input("lost");
    await tick();
    resolve();
    await tick();
    t.terminal!.input("l");
    t.terminal!.input("s\r");
    await vi.waitFor(() => expect(calls("terminal_input")).toHaveLength(1));
    await tick();
    expect(calls("terminal_input")).toEqual([{ sessionId: "in", data: "ls\r" }]);
  });

  it("a rejected input is said once in the terminal, and again after one got through", async () => {
    const t = open("rej");
    await ready("rej");
    await tick();
    const failure = "failed to write terminal input: the shell has not taken the earlier input yet";
    const said = async () => {
      await tick();
      await written(t);
      return text(t).split(`[zorvyn] Input not sent: ${failure}`).length - 1;
    };
    const type = async (key: string) => {
      const n = calls("terminal_input").length;
      t.terminal!.input(key);
      await vi.waitFor(() => expect(calls("terminal_input")).toHaveLength(n + 1));
    };
    bridge.fail("terminal_input", failure);
    await type("a");
    await type("b");
    expect(await said()).toBe(1);
    bridge.fail("terminal_input", null);
    await type("c");
    bridge.fail("terminal_input", failure);
    await type("d");
    expect(await said()).toBe(2);
  });
});

describe("SSH status", () => {
  it.each([
    ["a session that ended wrote its closing message itself", "\r\n\r\n[zorvyn] Connection lost.\r\n", "Connection lost."],
    ["a failed connect is written by the terminal", "", "failed to connect to box.lan:22 within 20s"],
  ])("%s: the message shows once", async (_name, output, message) => {
    const t = open("st", ssh);
    await ready("st");
    bridge.emit("terminal-status:st", { status: "ready" });
    if (output) bridge.emit("terminal-output:st", output);
    bridge.emit("terminal-status:st", { status: "error", message });
    await written(t);
    expect(text(t).split(`[zorvyn] ${message}`)).toHaveLength(2);
    expect(t.store.getState()).toMatchObject({ status: "error", error: message });
  });

  it("reconnects by itself after 2, 4, 8, 16 and then 30 s; ready starts the count again", async () => {
    useConfigStore.setState({ config: { ...emptyConfig(), connectionSettings: { autoReconnect: true } } });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const t = open("re", ssh);
    await vi.advanceTimersByTimeAsync(0);
    await vi.waitFor(() => expect(calls("terminal_create")).toHaveLength(1));
    const fail = async () => {
      bridge.emit("terminal-status:re", { status: "error", message: "failed to connect to box.lan:22 within 20s" });
      // Time for the widget to take in what was written.
      await vi.advanceTimersByTimeAsync(20);
    };
    const delays: number[] = [];
    for (let attempt = 1; attempt <= 6; attempt++) {
      await fail();
      expect(text(t)).toContain(`[zorvyn] Auto-reconnecting in ${[2, 4, 8, 16, 30, 30][attempt - 1]}s (attempt ${attempt})...`);
      const before = calls("terminal_create").length;
      let waited = 0;
      while (calls("terminal_create").length === before && waited < 60000) {
        await vi.advanceTimersByTimeAsync(500);
        waited += 500;
      }
      delays.push(waited);
    }
    expect(delays).toEqual([2000, 4000, 8000, 16000, 30000, 30000]);
    expect(calls("terminal_close").length).toBe(6);

    bridge.emit("terminal-status:re", { status: "ready" });
    await fail();
    expect(text(t)).toContain("Auto-reconnecting in 2s (attempt 1)");

    // Never retried: wrong credentials, a canceled connect.
    const creates = calls("terminal_create").length;
    await vi.advanceTimersByTimeAsync(2000);
    bridge.emit("terminal-status:re", { status: "error", message: "Authentication failed. Check your username and password." });
    bridge.emit("terminal-status:re", { status: "canceled" });
    await vi.advanceTimersByTimeAsync(60000);
    expect(calls("terminal_create").length).toBe(creates + 1);
  });

  it("a password typed with Remember goes to the vault once, when it has worked", async () => {
    const updateConnection = vi.fn(() => Promise.resolve());
    useConfigStore.setState({ updateConnection });
    const t = open("pw", { ...ssh, configId: "c1", vaultId: undefined });
    t.setRemember(true);
    t.submitPassword("typed secret", false);
    await ready("pw");
    expect(calls("terminal_create")[0].connection).toMatchObject({ password: "typed secret" });
    expect(updateConnection).not.toHaveBeenCalled();
    bridge.emit("terminal-status:pw", { status: "ready" });
    expect(updateConnection.mock.calls).toEqual([["c1", {}, "typed secret"]]);
    expect(t.store.getState()).toMatchObject({ status: "ready", remember: false, runtimePassword: "typed secret" });
    bridge.emit("terminal-status:pw", { status: "connecting" });
    bridge.emit("terminal-status:pw", { status: "ready" });
    expect(updateConnection).toHaveBeenCalledOnce();
  });

  it("a raised reconnect request closes the session and connects again", async () => {
    open("rq", ssh);
    await ready("rq");
    useTabStore.getState().requestReconnect("rq");
    await vi.waitFor(() => expect(calls("terminal_create")).toHaveLength(2));
    expect(calls("terminal_close")).toEqual([{ sessionId: "rq" }]);
  });
});

describe("end and hooks", () => {
  it("the end of the session runs the exit action and frees the terminal", async () => {
    const exit = vi.fn();
    const t = open("end", undefined, exit);
    await ready("end");
    bridge.emit("terminal-exit:end", null);
    expect(exit).toHaveBeenCalledOnce();
    expect(t.isDisposed).toBe(true);
    expect(bridge.listenerCount("terminal-output:end")).toBe(0);
  });

  it.each([
    // gpu, override, setting, wanted
    [true, undefined, undefined, true],
    [true, undefined, false, false],
    [true, false, true, false],
    [true, true, false, true],
    [false, undefined, undefined, false],
    [false, true, true, false],
  ])("GPU renderer with gpu %s, override %s, setting %s: %s", (gpu, override, setting, wanted) => {
    expect(gpuRendererWanted(gpu, override, setting)).toBe(wanted);
  });

  it("the webview's own editing menu does not open over the terminal", async () => {
    const t = open("menu");
    await ready("menu");
    const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    t.element.querySelector(".xterm")!.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
  });

  it.each([
    [false, "undefined"],
    [true, "function"],
  ])("the window test hook exists only under a test driver (%s)", async (automation, kind) => {
    bridge = backend(() => null, automation);
    const t = open("hook");
    await ready("hook");
    bridge.emit("terminal-output:hook", "hi there\r\n");
    await written(t);
    const hook = (window as { __zorvynTerminal?: (id: string) => { text: string } | null }).__zorvynTerminal;
    expect(typeof hook).toBe(kind);
    if (hook) expect(hook("hook")?.text).toContain("hi there");
  });
});
