import { afterEach, describe, expect, it } from "vitest";
import { Channel, installMockBridge, invoke, listen, setTransport, type Command } from "./bridge";

// Names the back end does not know, to see the transport pass any name through.
const bad = "bad" as Command;
const echo = "echo" as Command;

afterEach(() => {
  setTransport(null);
  delete window.__ZORVYN_IPC__;
});

describe("bridge", () => {
  it("rejects with the error text when no bridge exists", async () => {
    await expect(invoke("config_load")).rejects.toBe("the Zorvyn bridge is not available in this page");
  });

  it("uses the host's IPC object and passes its rejection text through", async () => {
    const seen: string[] = [];
    window.__ZORVYN_IPC__ = {
      invoke: async (cmd) => {
        seen.push(cmd);
        if (cmd === "bad") throw "Command bad not found";
        return { ok: 1 };
      },
      listen: async () => () => {},
    };
    await expect(invoke("config_load")).resolves.toEqual({ ok: 1 });
    await expect(invoke(bad)).rejects.toBe("Command bad not found");
    expect(seen).toEqual(["config_load", "bad"]);
  });

  it("mock bridge records calls, fails on request and delivers events until unlisten", async () => {
    const mock = installMockBridge({ [echo]: (a: Record<string, unknown>) => a });
    await expect(invoke(echo, { x: 1 })).resolves.toEqual({ x: 1 });
    mock.fail(echo, "boom");
    await expect(invoke(echo)).rejects.toBe("boom");
    const got: unknown[] = [];
    const un = await listen("terminal-output:a", (e) => got.push(e.payload));
    mock.emit("terminal-output:a", "hi");
    un();
    mock.emit("terminal-output:a", "lost");
    expect(got).toEqual(["hi"]);
    expect(mock.calls.map((c) => c.cmd)).toEqual(["echo", "echo"]);
  });

  it("a channel serialises as its id and receives its stream", async () => {
    const mock = installMockBridge();
    const ch = new Channel<{ event: string }>();
    const got: string[] = [];
    ch.onmessage = (m) => got.push(m.event);
    await ch.open();
    expect(JSON.parse(JSON.stringify({ onEvent: ch }))).toEqual({ onEvent: { __channel: ch.id } });
    mock.emit(`zorvyn://channel/${ch.id}`, { event: "Started" });
    ch.close();
    await Promise.resolve();
    expect(got).toEqual(["Started"]);
  });
});
