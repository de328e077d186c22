// The port forwarding view: the card and dialog rules as tables; the page-wide tunnel store against
// the mock bridge, whose tunnel commands answer as the back end does and emit its status events.
import { createElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, type MockBridge } from "../../core/bridge";
import { resetConfigQueue, useConfigStore } from "../../core/config-store";
import type { PortForwardConfig, VaultStatus, ZorvynConfig } from "../../core/config-types";
import { ContextMenuHost } from "../../shell/components/ContextMenu";
import { byText, click, flush, mount, rightClick, typeInto, unmount } from "../../settings/test-dom";
import { PortForwardingSection } from "./PortForwardingSection";
import { emptyTunnelForm, tunnelEndpoints, tunnelForm, tunnelFormError, tunnelRecord, type TunnelForm } from "./tunnel-rules";
import { resetTunnelStore, useTunnelStore } from "./tunnel-store";

vi.setConfig({ testTimeout: 20_000 });

const base: PortForwardConfig = { id: "t", label: "t", connectionId: "c1", kind: "local" };

describe("tunnel cards", () => {
  it.each([
    ["local, saved without hosts or ports", base, ["Local", "127.0.0.1:0", "arrow", "Remote", "\u2014:0"]],
    [
      "local",
      { ...base, listenHost: "0.0.0.0", listenPort: 15432, remoteHost: "db", remotePort: 5432 },
      ["Local", "0.0.0.0:15432", "arrow", "Remote", "db:5432"],
    ],
    [
      "remote: the listening side is the remote one",
      { ...base, kind: "remote", listenPort: 8080, remoteHost: "localhost", remotePort: 3000 },
      ["Remote", "127.0.0.1:8080", "arrow", "Local", "localhost:3000"],
    ],
    ["dynamic", { ...base, kind: "dynamic", listenPort: 1080, remoteHost: "kept", remotePort: 9 }, ["Local", "127.0.0.1:1080", "S", "Proxy", "SOCKS5"]],
  ] as const)("%s", (_name, tunnel, expected) => {
    const e = tunnelEndpoints(tunnel as PortForwardConfig);
    expect([e.leftHeader, e.left, e.middle, e.rightHeader, e.right]).toEqual(expected);
  });
});

describe("tunnel dialog record", () => {
  const form = (f: Partial<TunnelForm>): TunnelForm => ({ ...emptyTunnelForm(), label: "pg", connectionId: "c1", ...f });

  it.each([
    ["empty ports and host are left out", form({ listenHost: "" }), { label: "pg", kind: "local", connectionId: "c1", enabled: false }],
    [
      "ports take their decimal prefix; the label is trimmed; remote fields stay for dynamic",
      form({ label: "  pg  ", kind: "dynamic", listenPort: "1080x", remoteHost: "db", remotePort: "0005432", description: "  " }),
      { label: "pg", kind: "dynamic", connectionId: "c1", listenHost: "127.0.0.1", listenPort: 1080, remoteHost: "db", remotePort: 5432, enabled: false },
    ],
  ])("%s", (_name, f, record) => {
    expect(tunnelRecord(f)).toEqual(record);
  });

  it.each([
    [form({}), null],
    [form({ label: "  " }), "Enter a label."],
    [form({ connectionId: "" }), "Choose an SSH connection."],
    [form({ listenPort: "65535", remotePort: "0" }), null],
    [form({ listenPort: "65536" }), "Listen port must be a number from 0 to 65535."],
    [form({ remotePort: "-1" }), "Remote port must be a number from 0 to 65535."],
    [form({ kind: "remote", remotePort: "abc" }), "Local port must be a number from 0 to 65535."],
  ])("form %# is refused with %s", (f, error) => {
    expect(tunnelFormError(f)).toBe(error);
  });

  it("an edit opened from a saved tunnel gives the same record back", () => {
    const t: PortForwardConfig = { ...base, label: "x", description: "d", listenPort: 2, remoteHost: "h", remotePort: 3, enabled: true };
    const { id: _id, ...fields } = t;
    expect(tunnelRecord(tunnelForm(t))).toEqual({ ...fields, listenHost: "127.0.0.1" });
  });
});

// ---- the tunnel store and the section against a back end that behaves like ours ----------------

let bridge: MockBridge;
let saved: ZorvynConfig[];
let runningInBackEnd: Set<string>;
let order: string[];
let startAnswer: (id: string) => Promise<unknown>;
const initialConfig = useConfigStore.getState();

const tunnels: PortForwardConfig[] = [
  { id: "t1", label: "Postgres", connectionId: "c1", kind: "local", listenPort: 15432, remoteHost: "127.0.0.1", remotePort: 5432 },
  { id: "t2", label: "Socks", connectionId: "c1", kind: "dynamic", listenPort: 1080 },
  { id: "t3", label: "Orphan", connectionId: "gone", kind: "remote", listenPort: 9000 },
];

function load(vaultStatus: VaultStatus = "unlocked") {
  useConfigStore.setState(
    {
      ...initialConfig,
      config: {
        version: 2,
        groups: [],
        connections: [{ id: "c1", name: "bastion", host: "b.lan", port: 22, user: "zt", securityType: "password", vaultId: "v1" }],
        portForwards: tunnels,
      },
      isLoaded: true,
      vaultStatus,
    },
    true,
  );
}

const status = (id: string, s: string, error: string | null = null) => bridge.emit(`tunnel-status:${id}`, { id, status: s, error });

beforeEach(() => {
  resetConfigQueue();
  resetTunnelStore();
  saved = [];
  order = [];
  runningInBackEnd = new Set();
  startAnswer = async (id) => {
    runningInBackEnd.add(id);
    status(id, "active");
    return null;
  };
  bridge = installMockBridge({
    config_save: (a) => (order.push("config_save"), saved.push(a.config as ZorvynConfig), null),
    tunnel_list: () => [...runningInBackEnd].map((id) => ({ id, status: "active", error: null })),
    tunnel_start: (a) => startAnswer(a.id as string),
    tunnel_stop: (a) => {
      order.push("tunnel_stop");
      const id = a.id as string;
      if (runningInBackEnd.delete(id)) status(id, "stopped");
      return null;
    },
  });
  load();
});
afterEach(() => unmount());

const store = () => useTunnelStore.getState();

describe("tunnel store", () => {
  it("a tunnel is running from its start until the back end says it stopped", async () => {
    await store().init();
    await store().start("t1");
    expect(store().running).toEqual({ t1: "active" });
    expect(bridge.calls.find((c) => c.cmd === "tunnel_start")!.args).toEqual({ id: "t1", password: null, keyValue: null });
    // A lost SSH session is reported by a tunnel that goes on running.
    status("t1", "active", "SSH session lost: connection reset");
    expect(store().running).toEqual({ t1: "active" });
    expect(store().errors.t1).toBe("SSH session lost: connection reset");
    status("t1", "active");
    expect(store().errors.t1).toBeUndefined();
    // The tunnel ends in the back end without a stop from the page.
    runningInBackEnd.delete("t1");
    status("t1", "stopped");
    expect(store().running).toEqual({});
  });

  it("a failed start, or a tunnel that reports an error, is stopped and keeps the cause", async () => {
    startAnswer = async () => {
      throw "vault entry not found";
    };
    await store().start("t1");
    expect(store().running).toEqual({});
    expect(store().errors.t1).toBe("vault entry not found");
    startAnswer = async (id) => (status(id, "error", "bind 127.0.0.1:1080: Address already in use"), null);
    await store().start("t2");
    expect(store().running).toEqual({});
    expect(store().errors.t2).toBe("bind 127.0.0.1:1080: Address already in use");
    // Starting again clears the old cause.
    startAnswer = async (id) => (status(id, "active"), null);
    await store().start("t1");
    expect(store().errors.t1).toBeUndefined();
  });

  it("a start waits in 'starting' for the tunnel's report; the replaced instance's 'stopped' does not end it", async () => {
    let answer!: () => void;
    startAnswer = (id) =>
      new Promise((resolve) => {
        answer = () => resolve(null);
        // tunnel_start stops a running instance of the same id first; its report comes meanwhile.
        status(id, "stopped");
      });
    const started = store().start("t1");
    await vi.waitFor(() => expect(answer).toBeTypeOf("function"));
    expect(store().running).toEqual({ t1: "starting" });
    answer();
    await started;
    expect(store().running).toEqual({ t1: "starting" });
    status("t1", "active");
    expect(store().running).toEqual({ t1: "active" });
  });

  it("what already runs in the back end shows as running from the first look", async () => {
    runningInBackEnd.add("t2");
    await store().init();
    expect(store().running).toEqual({ t2: "active" });
    status("t2", "stopped");
    expect(store().running).toEqual({});
  });

  it("a locked vault, or a tunnel whose connection is gone, starts nothing", async () => {
    load("locked");
    await store().start("t1");
    await store().start("t3");
    expect(bridge.calls.filter((c) => c.cmd === "tunnel_start")).toHaveLength(0);
    expect(store().running).toEqual({});
    // The default vault password opens the vault as well as the user's own.
    load("default_password");
    await store().start("t1");
    expect(store().running).toEqual({ t1: "active" });
  });

  it("deleting a running tunnel stops it first and deletes the record once its port is closed", async () => {
    await store().start("t1");
    await store().remove("t1");
    expect(order).toEqual(["tunnel_stop", "config_save"]);
    expect(runningInBackEnd.has("t1")).toBe(false);
    expect(saved[0].portForwards!.map((t) => t.id)).toEqual(["t2", "t3"]);
    expect(store().running).toEqual({});
    expect(bridge.listenerCount("tunnel-status:t1")).toBe(0);
  });

  it("a tunnel that could not be stopped is not deleted", async () => {
    await store().start("t1");
    bridge.fail("tunnel_stop", "lock: poisoned");
    await store().remove("t1");
    expect(saved).toHaveLength(0);
    expect(useConfigStore.getState().config.portForwards!.map((t) => t.id)).toEqual(["t1", "t2", "t3"]);
    expect(store().errors.t1).toBe("could not stop the tunnel: lock: poisoned");
  });
});

describe("port forwarding section", () => {
  const card = (id: string) => document.querySelector(`[data-tunnel-id="${id}"]`) as HTMLElement;
  const menuItems = () => [...document.querySelectorAll('[role="menuitem"]')].map((b) => b.textContent);
  const view = () => createElement("div", null, createElement(PortForwardingSection), createElement(ContextMenuHost));

  it("a running tunnel still shows as running after the section is built again", async () => {
    await mount(view());
    expect(document.body.textContent).toContain("3 configured · 0 active");
    expect(card("t3").textContent).toContain("via gone");
    await rightClick(card("t1"));
    expect(menuItems()).toEqual(["Start", "Edit", "Delete"]);
    await click(byText("Start", '[role="menuitem"]'));
    await vi.waitFor(() => expect(card("t1").dataset.state).toBe("active"));
    expect(document.body.textContent).toContain("3 configured · 1 active");
    unmount();
    await mount(view());
    await flush();
    expect(card("t1").dataset.state).toBe("active");
    expect(document.body.textContent).toContain("1 active");
    await rightClick(card("t1"));
    expect(menuItems()[0]).toBe("Stop");
    await click(byText("Stop", '[role="menuitem"]'));
    expect(card("t1").dataset.state).toBe("stopped");
    expect(runningInBackEnd.size).toBe(0);
  });

  it("the search matches labels only", async () => {
    await mount(view());
    await typeInto(document.querySelector("input")!, "15432");
    expect(document.querySelectorAll("[data-tunnel-id]")).toHaveLength(0);
    await typeInto(document.querySelector("input")!, "SOCK");
    expect([...document.querySelectorAll<HTMLElement>("[data-tunnel-id]")].map((c) => c.dataset.tunnelId)).toEqual(["t2"]);
  });

  it("the dialog creates a tunnel through the connection chooser; a port the record cannot hold is refused in place", async () => {
    await mount(view());
    await click(byText("New tunnel"));
    const dialog = () => document.querySelector('[data-testid="tunnel-dialog"]');
    await typeInto(document.querySelector("#tunnel-label")!, "Web");
    await typeInto(document.querySelector("#tunnel-listen-port")!, "70000");
    await click(document.querySelector("#tunnel-connection")!);
    await typeInto(document.querySelector('input[placeholder="Search connections..."]')!, "B.LAN");
    await click(byText("bastionzt@b.lan", '[role="option"]'));
    expect(document.querySelector("#tunnel-connection")!.textContent).toBe("bastion");
    await click(byText("Create Tunnel"));
    expect(dialog()!.textContent).toContain("Listen port must be a number from 0 to 65535.");
    expect(saved).toHaveLength(0);
    await typeInto(document.querySelector("#tunnel-listen-port")!, "8080");
    await click(byText("Create Tunnel"));
    await vi.waitFor(() => expect(saved).toHaveLength(1));
    await flush();
    expect(dialog()).toBeNull();
    expect(saved[0].portForwards!.at(-1)).toMatchObject({ label: "Web", kind: "local", connectionId: "c1", listenHost: "127.0.0.1", listenPort: 8080 });
  });

  it("Escape closes the open connection panel before the dialog", async () => {
    await mount(view());
    await click(byText("New tunnel"));
    await click(document.querySelector("#tunnel-connection")!);
    expect(document.querySelector('[data-testid="connection-chooser"]')).not.toBeNull();
    await typeInto(document.querySelector('input[placeholder="Search connections..."]')!, "zzz");
    expect(document.body.textContent).toContain("No connections found");
    const esc = () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await click({ click: esc } as unknown as Element);
    expect(document.querySelector('[data-testid="connection-chooser"]')).toBeNull();
    expect(document.querySelector('[data-testid="tunnel-dialog"]')).not.toBeNull();
    await click({ click: esc } as unknown as Element);
    expect(document.querySelector('[data-testid="tunnel-dialog"]')).toBeNull();
  });
});
