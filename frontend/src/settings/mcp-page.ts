// The MCP Server page's state: the server's real status (read when the page opens), the saved
// switch, the executable path the installers write, and one busy flag for every action.
import { create } from "zustand";
import { invoke } from "../core/bridge";
import { useConfigStore } from "../core/config-store";
import { errorText } from "../core/window";
import { toast } from "../shell/toasts";

export interface McpStatus {
  running: boolean;
}

export const INSTALLERS = [
  { label: "Add to Claude", command: "install_mcp_claude", done: "Claude Desktop", name: "Claude" },
  { label: "Add to Cursor", command: "install_mcp_cursor", done: "Cursor", name: "Cursor" },
  { label: "Add to OpenCode", command: "install_mcp_opencode", done: "OpenCode", name: "OpenCode" },
  { label: "Add to Codex", command: "install_mcp_codex", done: "Codex", name: "Codex" },
] as const;
export type Installer = (typeof INSTALLERS)[number];

interface McpPageState {
  /** Empty until the program's path is known: the installers stay disabled, so no AI tool is told to run a guess. */
  exePath: string;
  status: McpStatus | null;
  busy: boolean;
  error: string;
  open(): Promise<void>;
  setEnabled(on: boolean): Promise<void>;
  install(installer: Installer): Promise<void>;
}

const enabledNow = () => useConfigStore.getState().config.mcpSettings?.enabled === true;

export const useMcpPage = create<McpPageState>()((set, get) => ({
  exePath: "",
  status: null,
  busy: false,
  error: "",

  open: async () => {
    set({ error: "" });
    await Promise.all([
      invoke<string>("get_executable_path")
        .then((p) => set({ exePath: typeof p === "string" ? p : "" }))
        .catch((e) => {
          console.error("Failed to get executable path", e);
          set({ exePath: "" });
        }),
      invoke<McpStatus>("mcp_server_status")
        .then((s) => set({ status: s }))
        .catch((e) => {
          console.error("[mcp] status unavailable", e);
          set({ status: null });
        }),
    ]);
  },

  setEnabled: async (on) => {
    if (get().busy) return;
    set({ busy: true, error: "" });
    try {
      const store = useConfigStore.getState();
      await store.updateMcpSettings({ ...(store.config.mcpSettings ?? {}), enabled: on });
      const status = await invoke<McpStatus>(on ? "mcp_server_start" : "mcp_server_stop");
      set({ status });
    } catch (e) {
      set({ error: errorText(e) });
      // The saved switch stays as saved; the status shows what really runs.
      await invoke<McpStatus>("mcp_server_status")
        .then((status) => set({ status }))
        .catch(() => undefined);
    } finally {
      set({ busy: false });
    }
  },

  install: async (installer) => {
    const { busy, exePath } = get();
    if (busy || !exePath) return;
    set({ busy: true, error: "" });
    try {
      await invoke(installer.command, { exePath });
      toast.success(`Successfully added Zorvyn to ${installer.done} config!`);
    } catch (e) {
      const text = `Failed to configure ${installer.name}: ${errorText(e)}`;
      toast.error(text);
      set({ error: text });
    } finally {
      set({ busy: false });
    }
  },
}));

/** The status row's text: the server's real state once known, else what the saved switch says. */
export function mcpStatusText(status: McpStatus | null, enabled = enabledNow()): string {
  if (status) return status.running ? "Running (socket active)" : "Stopped";
  return enabled ? "Active (ensure the app is running)" : "Stopped";
}
