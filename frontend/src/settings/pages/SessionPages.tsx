// Terminal, SSH Connection, File Transfer and Database. Every change saves the whole section at once.
import { useEffect, useState } from "react";
import { listLocalShells, type LocalShell } from "../../terminal/sessions";
import { useConfigStore } from "../../core/config-store";
import type { Section } from "../../core/config-types";
import { clampedInt, intOr, msToSeconds, secondsToMs } from "../settings-rules";
import { reportSaveFailure } from "./GeneralPages";
import { NumberField, PageHeader, Row, Rows, Segmented, Select, Switch } from "./controls";

export function TerminalPage() {
  const terminal = useConfigStore((s) => s.config.terminalSettings);
  const update = useConfigStore((s) => s.updateTerminalSettings);
  const [shells, setShells] = useState<LocalShell[]>([]);
  useEffect(() => {
    let alive = true;
    listLocalShells()
      .then((list) => alive && setShells(Array.isArray(list) ? list : []))
      .catch((e) => console.error("Failed to load local shells", e));
    return () => {
      alive = false;
    };
  }, []);
  const t = terminal ?? {};
  const change = (field: string, value: unknown) => reportSaveFailure(update({ ...t, [field]: value }));
  const AUTO = "";
  return (
    <div>
      <PageHeader title="Terminal" subtitle="How the session window looks and behaves." />
      <Rows>
        <Row label="Local shell" description="Default environment for local terminal tabs">
          <Select
            label="Local shell"
            value={t.localShell ?? AUTO}
            onChange={(v) => {
              if (v !== AUTO) return change("localShell", v);
              const { localShell: _removed, ...rest } = t;
              reportSaveFailure(update(rest));
            }}
            options={[
              [AUTO, "Auto-detect default"],
              ...shells.map((s) => [s.id, s.is_default ? `${s.name} (Default)` : s.name] as const),
            ]}
          />
        </Row>
        <Row label="Font family" description="Monospace face for the terminal">
          <Select
            label="Font family"
            value={t.fontFamily ?? "JetBrains Mono"}
            onChange={(v) => change("fontFamily", v)}
            options={[
              ["JetBrains Mono", "JetBrains Mono (Nerd Font)"],
              ["Fira Code", "Fira Code (Nerd Font)"],
            ]}
          />
        </Row>
        <Row label="Font size" description="In pixels">
          <NumberField label="Font size" min={10} max={22} value={t.fontSize ?? 14} onText={(v) => change("fontSize", intOr(v, 13))} />
        </Row>
        <Row label="Cursor style">
          <Segmented
            value={t.cursorStyle ?? "block"}
            onChange={(v) => change("cursorStyle", v)}
            options={[
              ["block", "Block"],
              ["bar", "Bar"],
              ["underline", "Underline"],
            ]}
          />
        </Row>
        <Row label="Scrollback lines" description="History kept per session">
          <NumberField
            label="Scrollback lines"
            min={1000}
            max={100000}
            step={1000}
            value={t.scrollbackLines ?? 10000}
            onText={(v) => change("scrollbackLines", intOr(v, 10000))}
          />
        </Row>
        <Row label="Audible bell" description="Play a sound on the terminal bell">
          <Switch label="Audible bell" checked={t.audibleBell ?? false} onChange={(on) => change("audibleBell", on)} />
        </Row>
        <Row label="WebGL renderer" description="GPU-accelerated rendering — faster scroll and sharper glyphs">
          <Switch label="WebGL renderer" checked={t.enableWebgl ?? true} onChange={(on) => change("enableWebgl", on)} />
        </Row>
      </Rows>
    </div>
  );
}

export function ConnectionPage() {
  const settings = useConfigStore((s) => s.config.connectionSettings);
  const update = useConfigStore((s) => s.updateConnectionSettings);
  const c = settings ?? {};
  const change = (field: string, value: unknown) => reportSaveFailure(update({ ...c, [field]: value }));
  const seconds = (field: "keepAliveIntervalMs" | "connectionTimeoutMs") => (text: string) => {
    const ms = secondsToMs(text);
    if (ms !== null) change(field, ms);
  };
  return (
    <div>
      <PageHeader title="SSH Connection" subtitle="SSH transport and keep-alive behavior." />
      <Rows>
        <Row label="Keep-alive interval" description="Seconds between heartbeat packets — used when a connection doesn't set its own">
          <NumberField
            label="Keep-alive interval"
            min={1}
            max={300}
            value={msToSeconds(c.keepAliveIntervalMs ?? 5000)}
            onText={seconds("keepAliveIntervalMs")}
          />
        </Row>
        <Row label="Connection timeout" description="Seconds before giving up — used when a connection doesn't set its own">
          <NumberField
            label="Connection timeout"
            min={1}
            max={300}
            value={msToSeconds(c.connectionTimeoutMs ?? 20000)}
            onText={seconds("connectionTimeoutMs")}
          />
        </Row>
        <Row label="Auto-reconnect" description="Automatically reopen the session on connection drops (not for auth failures)">
          <Switch label="Auto-reconnect" checked={c.autoReconnect ?? false} onChange={(on) => change("autoReconnect", on)} />
        </Row>
        <Row label="Compression" description="Enable SSH compression — useful on slow links">
          <Switch label="Compression" checked={c.compression ?? false} onChange={(on) => change("compression", on)} />
        </Row>
        <Row label="Duplicate tab on reconnect" description="When connecting to an already-open SSH session">
          <Select
            label="Duplicate tab on reconnect"
            value={c.duplicateTabBehavior ?? "reuse"}
            onChange={(v) => change("duplicateTabBehavior", v)}
            options={[
              ["reuse", "Reuse existing tab"],
              ["new-tab", "Always open new tab"],
              ["ask", "Always ask"],
            ]}
          />
        </Row>
      </Rows>
    </div>
  );
}

const num = (s: Section | undefined, key: string, fallback: number) => (typeof s?.[key] === "number" ? (s[key] as number) : fallback);
const bool = (s: Section | undefined, key: string, fallback: boolean) =>
  typeof s?.[key] === "boolean" ? (s[key] as boolean) : fallback;

export const TRANSFER_DEFAULTS = { doubleClickToOpenDirectory: false, enterToRenameFileOrDirectory: true, maxParallelJobTransferQueue: 2 };

export function FileTransferPage() {
  const settings = useConfigStore((s) => s.config.fileTransferSettings);
  const update = useConfigStore((s) => s.updateFileTransferSettings);
  const present = {
    doubleClickToOpenDirectory: bool(settings, "doubleClickToOpenDirectory", TRANSFER_DEFAULTS.doubleClickToOpenDirectory),
    enterToRenameFileOrDirectory: bool(settings, "enterToRenameFileOrDirectory", TRANSFER_DEFAULTS.enterToRenameFileOrDirectory),
    maxParallelJobTransferQueue: num(settings, "maxParallelJobTransferQueue", TRANSFER_DEFAULTS.maxParallelJobTransferQueue),
  };
  const change = (field: keyof typeof present, value: unknown) => reportSaveFailure(update({ ...settings, ...present, [field]: value }));
  return (
    <div>
      <PageHeader title="File Transfer" subtitle="How the dual-pane file browser behaves." />
      <Rows>
        <Row label="Double click to enter directory" description="Single click selects entries. Directory navigation requires double click.">
          <Switch
            label="Double click to enter directory"
            checked={present.doubleClickToOpenDirectory}
            onChange={(on) => change("doubleClickToOpenDirectory", on)}
          />
        </Row>
        <Row
          label="Enter key renames entry"
          description="When enabled, Enter starts rename for files and for directories only while double-click-to-enter is active."
        >
          <Switch
            label="Enter key renames entry"
            checked={present.enterToRenameFileOrDirectory}
            onChange={(on) => change("enterToRenameFileOrDirectory", on)}
          />
        </Row>
        <Row label="Max parallel transfer jobs" description="Background workers that process the transfer queue concurrently.">
          <NumberField
            label="Max parallel transfer jobs"
            min={1}
            max={16}
            unit="jobs"
            value={present.maxParallelJobTransferQueue}
            onText={(v) => change("maxParallelJobTransferQueue", clampedInt(v, 1, 16, 1))}
          />
        </Row>
      </Rows>
    </div>
  );
}

export const DB_DEFAULTS = { defaultPageSize: 100, maxPoolSizePerConnection: 5, queryTimeoutMs: 30000 };

export function DatabasePage() {
  const settings = useConfigStore((s) => s.config.dbClientSettings);
  const update = useConfigStore((s) => s.updateDbClientSettings);
  const present = {
    defaultPageSize: num(settings, "defaultPageSize", DB_DEFAULTS.defaultPageSize),
    maxPoolSizePerConnection: num(settings, "maxPoolSizePerConnection", DB_DEFAULTS.maxPoolSizePerConnection),
    queryTimeoutMs: num(settings, "queryTimeoutMs", DB_DEFAULTS.queryTimeoutMs),
  };
  const change = (field: keyof typeof present, value: number) => reportSaveFailure(update({ ...settings, ...present, [field]: value }));
  return (
    <div>
      <PageHeader title="Database Settings" subtitle="Configure default behaviors for the database client." />
      <Rows>
        <Row label="Default Page Size" description="The default number of rows requested per page when querying tables.">
          <NumberField
            label="Default Page Size"
            min={1}
            max={1000}
            step={10}
            unit="rows"
            value={present.defaultPageSize}
            onText={(v) => change("defaultPageSize", clampedInt(v, 1, 1000, 100))}
          />
        </Row>
        <Row label="Connection Pool Limit" description="Maximum concurrent connections allowed per database pool.">
          <NumberField
            label="Connection Pool Limit"
            min={1}
            max={20}
            unit="conns"
            value={present.maxPoolSizePerConnection}
            onText={(v) => change("maxPoolSizePerConnection", clampedInt(v, 1, 20, 5))}
          />
        </Row>
        <Row label="Query Timeout" description="Auto-abort long-running queries after the specified time limit.">
          <NumberField
            label="Query Timeout"
            min={500}
            max={300000}
            step={500}
            unit="ms"
            value={present.queryTimeoutMs}
            onText={(v) => change("queryTimeoutMs", clampedInt(v, 500, 300000, 30000))}
          />
        </Row>
      </Rows>
    </div>
  );
}
