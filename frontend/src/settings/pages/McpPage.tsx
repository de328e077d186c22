// The MCP Server page: the in-app server's switch and status, the AI-tool installers, and the
// configuration to add by hand.
import { useEffect } from "react";
import { useConfigStore } from "../../core/config-store";
import { Button } from "../../shell/components/Modal";
import { INSTALLERS, mcpStatusText, useMcpPage } from "../mcp-page";
import { manualMcpConfig } from "../settings-rules";
import { PageHeader, Row, Rows, Switch } from "./controls";

export function McpPage() {
  const enabled = useConfigStore((s) => s.config.mcpSettings?.enabled === true);
  const { exePath, status, busy, error, open, setEnabled, install } = useMcpPage();
  useEffect(() => {
    void open();
  }, [open]);
  return (
    <div>
      <PageHeader
        title="MCP (Model Context Protocol)"
        subtitle="Let an AI agent run commands against your open SSH terminal tabs or allowed connections, over this app's local socket or by starting Zorvyn with --mcp."
      />
      <Rows>
        <Row
          label="Enable MCP Server (local socket)"
          description="Allows compatible AI agents (like Claude Desktop or Cursor) to communicate with Zorvyn when it is open."
        >
          <Switch label="Enable MCP Server" checked={enabled} disabled={busy} onChange={(on) => void setEnabled(on)} />
        </Row>
        <Row label="Status">
          <span data-testid="mcp-status" className={`text-sm ${status?.running ? "text-status-online" : "text-text-muted"}`}>
            {mcpStatusText(status, enabled)}
          </span>
        </Row>
      </Rows>

      <div className="mt-6 rounded-lg border border-line bg-card p-4">
        <div className="text-sm font-semibold text-text">Auto Configure AI Agents</div>
        <div className="mt-0.5 text-xs text-text-muted">
          Automatically inject the Zorvyn MCP server configuration into your favorite AI client.
        </div>
        <div className="mt-3 flex flex-wrap gap-2">
          {INSTALLERS.map((i) => (
            <Button key={i.command} disabled={busy || !exePath} onClick={() => void install(i)}>
              {i.label}
            </Button>
          ))}
        </div>
      </div>

      <div className="mt-6 rounded-lg border border-line bg-card p-4">
        <div className="text-sm font-semibold text-text">Manual Configuration</div>
        <div className="mt-0.5 text-xs text-text-muted">Add the following config to your AI agent's configuration file:</div>
        <pre
          data-testid="mcp-manual-config"
          className="mt-3 overflow-x-auto rounded-md border border-line bg-bg-deep p-3 font-mono text-xs text-text select-text"
        >
          {manualMcpConfig(exePath)}
        </pre>
        <p className="mt-2 text-xs text-text-subtle">* Note: Zorvyn GUI app must be open and vault unlocked to serve connections.</p>
      </div>
      {error && (
        <p role="alert" className="mt-4 text-sm text-danger">
          {error}
        </p>
      )}
    </div>
  );
}
