// The settings view on the mock bridge: navigation, number fields as typed, shortcut recording and
// the MCP page's status, switch and installers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createElement } from "react";
import { installMockBridge, type MockBridge, type MockHandlers } from "../core/bridge";
import { resetConfigQueue, useConfigStore } from "../core/config-store";
import { emptyConfig, type ZorvynConfig } from "../core/config-types";
import { useTabStore } from "../shell/tab-store";
import { Toaster, useToasts } from "../shell/toasts";
import "./register";
import { useMcpPage } from "./mcp-page";
import { SettingsView } from "./SettingsView";
import { byText, click, flush, keyDown, mount, typeInto, unmount } from "./test-dom";

// The pages load with their first use; loaded up front here, each page mounts within its act().
await Promise.all([
  import("./pages/SessionPages"),
  import("./pages/ShortcutsPage"),
  import("./pages/GeneralPages"),
  import("./pages/McpPage"),
]);

// Mounted views on a loaded machine (CI has two cores) take longer than the default 5 s.
vi.setConfig({ testTimeout: 20_000 });

const initialConfig = useConfigStore.getState();
const initialTabs = useTabStore.getState();
const initialMcp = useMcpPage.getState();
let saved: ZorvynConfig[];
let running: boolean;

function backend(extra: MockHandlers = {}): MockBridge {
  return installMockBridge({
    config_save: (a) => (saved.push(a.config as ZorvynConfig), null),
    get_local_shells: () => [
      { id: "/bin/bash", name: "Bash", is_default: true },
      { id: "/bin/zsh", name: "Zsh", is_default: false },
    ],
    get_executable_path: () => "/opt/zorvyn/zorvyn",
    mcp_server_status: () => ({ running }),
    mcp_server_start: () => {
      if (running) throw "MCP server is already running";
      running = true;
      return { running };
    },
    mcp_server_stop: () => ((running = false), { running }),
    install_mcp_codex: () => null,
    install_mcp_claude: () => {
      throw "invalid executable path: not this program's executable";
    },
    ...extra,
  });
}

async function open(page: string, config: ZorvynConfig = emptyConfig()) {
  useConfigStore.setState({ ...initialConfig, config, isLoaded: true, vaultStatus: "unlocked" }, true);
  useTabStore.setState({ ...initialTabs, settingsActiveTab: page }, true);
  await mount(createElement("div", null, createElement(SettingsView), createElement(Toaster)));
  await flush();
}

const field = (label: string) => document.querySelector(`input[aria-label="${label}"]`) as HTMLInputElement;
const last = () => saved.at(-1)!;

beforeEach(() => {
  resetConfigQueue();
  saved = [];
  running = false;
  useMcpPage.setState(initialMcp, true);
  useToasts.setState({ toasts: [] });
});
afterEach(() => unmount());

describe("navigation", () => {
  it("lists fourteen pages under three headings and shows Loading config… before the load", async () => {
    backend();
    await open("general");
    const nav = document.querySelector('nav[aria-label="Settings"]')!;
    expect([...nav.querySelectorAll("button")].map((b) => b.textContent)).toEqual([
      "Account", "General", "Appearance", "Shortcuts", "Terminal", "SSH Connection", "File Transfer", "Database",
      "MCP Server", "Master Password", "Audit Log", "Group Ordering", "Config File", "Raw Data",
    ]);
    expect([...nav.querySelectorAll("div > div")].map((d) => d.textContent)).toEqual(["General", "Sessions", "Security & Advanced"]);
    await click(byText("Audit Log"));
    expect(document.querySelector('[data-testid="not-available"]')!.textContent).toContain("Audit Log settings are not available");
    unmount();
    useConfigStore.setState({ isLoaded: false });
    await mount(createElement(SettingsView));
    expect(document.body.textContent).toContain("Loading config…");
  });
});

describe("a save that fails", () => {
  it("says why, and the switch shows the saved value again", async () => {
    backend({
      config_save: () => {
        throw "failed to write config: Read-only file system (os error 30)";
      },
    });
    await open("general");
    const toggle = document.querySelector('[role="switch"][aria-label="Confirm before disconnect"]') as HTMLElement;
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    await click(toggle);
    await vi.waitFor(() =>
      expect(useToasts.getState().toasts.map((t) => t.text)).toEqual(["Failed to save settings: failed to write config: Read-only file system (os error 30)"]),
    );
    expect(toggle.getAttribute("aria-checked")).toBe("true");
  });
});

describe("number fields save every edit by their rules", () => {
  it("font size: cleared saves 13, 30 saves 30 (the offered range is not enforced)", async () => {
    backend();
    await open("terminal", { ...emptyConfig(), terminalSettings: { fontFamily: "Fira Code" } });
    await typeInto(field("Font size"), "");
    await vi.waitFor(() => expect(last().terminalSettings).toEqual({ fontFamily: "Fira Code", fontSize: 13 }));
    await typeInto(field("Font size"), "30");
    await vi.waitFor(() => expect(last().terminalSettings?.fontSize).toBe(30));
    // The shell list: auto-detect first, the default shell marked.
    const shells = [...document.querySelectorAll('select[aria-label="Local shell"] option')].map((o) => o.textContent);
    expect(shells).toEqual(["Auto-detect default", "Bash (Default)", "Zsh"]);
  });

  it("keep-alive: 0 saves nothing, 2.5 saves 2500 ms", async () => {
    backend();
    await open("connection");
    await typeInto(field("Keep-alive interval"), "0");
    await flush();
    expect(saved).toEqual([]);
    await typeInto(field("Keep-alive interval"), "2.5");
    await vi.waitFor(() => expect(last().connectionSettings).toEqual({ keepAliveIntervalMs: 2500 }));
  });

  it("parallel jobs: 40 saves 16 and an empty field 1, sending all three fields", async () => {
    backend();
    await open("fileTransfer");
    await typeInto(field("Max parallel transfer jobs"), "40");
    await vi.waitFor(() =>
      expect(last().fileTransferSettings).toEqual({
        doubleClickToOpenDirectory: false,
        enterToRenameFileOrDirectory: true,
        maxParallelJobTransferQueue: 16,
      }),
    );
    await typeInto(field("Max parallel transfer jobs"), "");
    await vi.waitFor(() => expect(last().fileTransferSettings?.maxParallelJobTransferQueue).toBe(1));
  });

  it("a failed save leaves the stored value, so the field shows it again on blur", async () => {
    backend({
      config_save: () => {
        throw "failed to write config tmp file: No space left on device (os error 28)";
      },
    });
    await open("database");
    const f = field("Query Timeout");
    f.focus();
    await typeInto(f, "100");
    await flush();
    await vi.waitFor(() => expect(useConfigStore.getState().config.dbClientSettings).toBeUndefined());
    f.blur();
    await flush();
    expect(field("Query Timeout").value).toBe("30000");
  });
});

describe("shortcut recording", () => {
  const row = (action: string) => document.querySelector(`[data-shortcut="${action}"]`)!;
  it("records Ctrl+Shift+K for Close Tab once, ignores a lone letter and Escape cancels", async () => {
    backend();
    await open("shortcuts");
    await click(byText("Add", `[data-shortcut="close-tab"] button`));
    const recorder = row("close-tab").querySelector('input[placeholder="Press combo…"]')!;
    await keyDown(recorder, { key: "k" });
    await keyDown(recorder, { key: "Shift", shiftKey: true });
    expect(saved).toEqual([]);
    await keyDown(recorder, { key: "K", ctrlKey: true, shiftKey: true });
    await vi.waitFor(() => expect(saved).toHaveLength(1));
    const close = last().shortcuts!.find((s) => s.action === "close-tab")!;
    expect(close.keys).toEqual(["Ctrl+Shift+W", "Ctrl+Shift+K"]);
    expect(last().shortcuts).toHaveLength(20); // every action, defaults included
    expect(row("close-tab").textContent).toContain("or");

    await click(byText("Add", `[data-shortcut="new-tab"] button`));
    await keyDown(row("new-tab").querySelector("input")!, { key: "Escape" });
    expect(row("new-tab").querySelector("input")).toBeNull();
    expect(saved).toHaveLength(1);

    await click(row("close-tab").querySelector('button[aria-label="Remove Ctrl+Shift+W"]')!);
    await vi.waitFor(() => expect(last().shortcuts!.find((s) => s.action === "close-tab")!.keys).toEqual(["Ctrl+Shift+K"]));
    await click(byText("Reset all to defaults"));
    await vi.waitFor(() => expect(last().shortcuts).toEqual([]));
  });

  it("each Add button is named for its shortcut, keeping Add as its text", async () => {
    backend();
    await open("shortcuts");
    const adds = [...document.querySelectorAll<HTMLButtonElement>("[data-shortcut] button")].filter((b) => b.textContent === " Add");
    expect(adds).toHaveLength(20);
    const names = adds.map((b) => b.getAttribute("aria-label"));
    expect(new Set(names).size).toBe(20);
    expect(names).toContain("Add shortcut for Close Tab");
    expect(names).toContain("Add shortcut for Switch to Home");
  });
});

describe("MCP page", () => {
  it("reads the real status when it opens and the switch starts and stops the server", async () => {
    running = true; // started at launch
    backend();
    await open("mcp", { ...emptyConfig(), mcpSettings: { enabled: true } });
    await vi.waitFor(() => expect(document.querySelector('[data-testid="mcp-status"]')!.textContent).toBe("Running (socket active)"));
    expect(document.querySelector('[data-testid="mcp-manual-config"]')!.textContent).toContain('"command": "/opt/zorvyn/zorvyn"');
    await click(document.querySelector('button[role="switch"]')!);
    await vi.waitFor(() => expect(document.querySelector('[data-testid="mcp-status"]')!.textContent).toBe("Stopped"));
    expect(last().mcpSettings).toEqual({ enabled: false });
    await click(document.querySelector('button[role="switch"]')!);
    await vi.waitFor(() => expect(document.querySelector('[data-testid="mcp-status"]')!.textContent).toBe("Running (socket active)"));
    expect(last().mcpSettings).toEqual({ enabled: true });
  });

  it("a failed start shows the error and the saved switch stays on; installers report with toasts", async () => {
    running = true; // an agent's server outside this switch
    backend();
    await open("mcp");
    await click(document.querySelector('button[role="switch"]')!);
    await vi.waitFor(() => expect(document.querySelector('[role="alert"]')?.textContent).toBe("MCP server is already running"));
    expect(useConfigStore.getState().config.mcpSettings).toEqual({ enabled: true });
    expect(document.querySelector('[data-testid="mcp-status"]')!.textContent).toBe("Running (socket active)");

    await click(byText("Add to Codex"));
    await vi.waitFor(() => expect(document.body.textContent).toContain("Successfully added Zorvyn to Codex config!"));
    await click(byText("Add to Claude"));
    const text = "Failed to configure Claude: invalid executable path: not this program's executable";
    await vi.waitFor(() => expect(document.querySelector('[role="alert"]')?.textContent).toBe(text));
    expect(useToasts.getState().toasts.map((t) => [t.kind, t.text])).toEqual([
      ["success", "Successfully added Zorvyn to Codex config!"],
      ["error", text],
    ]);
  });

  it("installers stay disabled while the executable path is unknown", async () => {
    const b = backend();
    b.fail("get_executable_path", "Failed to get executable path: No such file or directory (os error 2)");
    await open("mcp");
    await flush();
    for (const label of ["Add to Claude", "Add to Cursor", "Add to OpenCode", "Add to Codex"])
      expect((byText(label) as HTMLButtonElement).disabled).toBe(true);
    expect(b.calls.some((c) => c.cmd.startsWith("install_mcp_"))).toBe(false);
  });
});
