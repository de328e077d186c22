// The home view's Port Forwarding section: the saved tunnels as cards, their dialog, and start and
// stop. Whether a tunnel runs comes from the page-wide tunnel store.
import { useEffect, useState, type ReactNode } from "react";
import { ArrowLeft, ArrowRight, MoreVertical, Network, Plus, Zap } from "lucide-react";
import { useConfigStore } from "../../core/config-store";
import type { ConfigConnection, PortForwardConfig } from "../../core/config-types";
import { openContextMenu, type MenuItem } from "../../shell/components/ContextMenu";
import { Button } from "../../shell/components/Modal";
import { EmptyState, Toolbar } from "../../shell/components/shared";
import { CountHeader } from "../ui";
import { TunnelDialog } from "./TunnelDialog";
import { filterTunnels, tunnelEndpoints, viaName } from "./tunnel-rules";
import { useTunnelStore, type RunState } from "./tunnel-store";

// Drawn as icons: the arrow glyphs have no font on many Linux desktops and showed as empty boxes.
const KIND_ICON: Record<PortForwardConfig["kind"], { icon: ReactNode; name: string; tint: string }> = {
  local: { icon: <ArrowRight size={16} />, name: "Local forward", tint: "bg-indigo-dim text-indigo" },
  remote: { icon: <ArrowLeft size={16} />, name: "Remote forward", tint: "bg-warn-dim text-warn" },
  dynamic: { icon: <Zap size={16} />, name: "Dynamic SOCKS proxy", tint: "bg-accent-dim text-accent" },
};

function TunnelCard(props: {
  tunnel: PortForwardConfig;
  connections: readonly ConfigConnection[];
  state: RunState | undefined;
  error: string | undefined;
  menu: MenuItem[];
}) {
  const { tunnel: t, state } = props;
  const ends = tunnelEndpoints(t);
  const kind = KIND_ICON[t.kind] ?? KIND_ICON.local;
  return (
    <div
      data-tunnel-id={t.id}
      data-state={state ?? "stopped"}
      aria-label={t.label}
      onContextMenu={(e) => openContextMenu(e, props.menu)}
      className={`flex flex-col gap-3 rounded-lg border border-line bg-card p-4 transition-opacity hover:border-border-strong ${state ? "" : "opacity-60"}`}
    >
      <div className="flex items-center gap-3">
        <span className={`flex h-8 w-8 shrink-0 items-center justify-center rounded-md ${kind.tint}`} role="img" aria-label={kind.name} title={kind.name}>
          {kind.icon}
        </span>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <span className="truncate text-sm font-semibold text-text-strong">{t.label}</span>
            {state && (
              <span
                title={state === "active" ? "Running" : "Starting"}
                data-testid="tunnel-active"
                className={`h-2 w-2 shrink-0 rounded-full bg-status-online ${state === "starting" ? "animate-pulse" : ""}`}
              />
            )}
          </div>
          <div className="truncate text-xs text-text-muted">via {viaName(t, props.connections)}</div>
        </div>
        <button
          type="button"
          aria-label="Tunnel actions"
          title="Tunnel actions"
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            openContextMenu({ clientX: r.left, clientY: r.bottom, preventDefault: () => undefined }, props.menu);
          }}
          className="rounded p-1 text-text-muted hover:bg-card-hi hover:text-text"
        >
          <MoreVertical size={15} />
        </button>
      </div>
      <div className="flex items-center gap-2 rounded-md border border-line-soft bg-bg-deep px-3 py-2 font-mono text-xs">
        <div className="min-w-0 flex-1">
          <div className="text-[10px] uppercase tracking-wide text-text-subtle">{ends.leftHeader}</div>
          <div className="truncate text-text" data-testid="tunnel-left">
            {ends.left}
          </div>
        </div>
        <span className="shrink-0 text-text-subtle">{ends.middle === "arrow" ? <ArrowRight size={14} aria-label="to" /> : ends.middle}</span>
        <div className="min-w-0 flex-1 text-right">
          <div className="text-[10px] uppercase tracking-wide text-text-subtle">{ends.rightHeader}</div>
          <div className="truncate text-text" data-testid="tunnel-right">
            {ends.right}
          </div>
        </div>
      </div>
      {t.description && <div className="truncate text-xs text-text-muted">{t.description}</div>}
      {props.error && (
        <div role="alert" className="text-xs break-words text-danger" data-testid="tunnel-error">
          {props.error}
        </div>
      )}
    </div>
  );
}

export function PortForwardingSection() {
  const config = useConfigStore((s) => s.config);
  const running = useTunnelStore((s) => s.running);
  const errors = useTunnelStore((s) => s.errors);
  const tunnels = useTunnelStore.getState();
  const [query, setQuery] = useState("");
  const [dialog, setDialog] = useState<{ tunnel: PortForwardConfig | null } | null>(null);
  const saved = config.portForwards ?? [];
  const shown = filterTunnels(saved, query);
  const active = saved.filter((t) => running[t.id]).length;

  useEffect(() => {
    void useTunnelStore.getState().init();
  }, []);

  const menu = (t: PortForwardConfig): MenuItem[] => [
    running[t.id]
      ? { label: "Stop", onSelect: () => void tunnels.stop(t.id) }
      : { label: "Start", onSelect: () => void tunnels.start(t.id) },
    { label: "Edit", onSelect: () => setDialog({ tunnel: t }) },
    { type: "separator" },
    {
      label: "Delete",
      danger: true,
      onSelect: () => void tunnels.remove(t.id).catch((e) => console.error("[tunnel] failed to delete tunnel", e)),
    },
  ];

  return (
    <div className="flex h-full min-h-0 flex-col gap-4 overflow-y-auto p-6" data-view="portfwd">
      <Toolbar query={query} onQuery={setQuery} placeholder="Search tunnels by label, host or port…">
        <Button kind="primary" onClick={() => setDialog({ tunnel: null })}>
          <Plus size={14} /> New tunnel
        </Button>
        <Button onClick={() => void tunnels.stopAll()} disabled={active === 0}>
          Stop all
        </Button>
      </Toolbar>
      <CountHeader title="Tunnels" count={`${saved.length} configured · ${active} active`} />
      {shown.length === 0 ? (
        query ? (
          <EmptyState title="No tunnels matching" description={`No tunnels matching "${query}"`} />
        ) : (
          <EmptyState
            icon={<Network size={28} />}
            title="No tunnels yet"
            description="Forward a local port to a remote host, or a remote port back to this machine, over a saved SSH connection."
            action={
              <Button kind="primary" onClick={() => setDialog({ tunnel: null })}>
                <Plus size={14} /> New tunnel
              </Button>
            }
          />
        )
      ) : (
        <div className="grid gap-3" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(300px, 1fr))" }}>
          {shown.map((t) => (
            <TunnelCard key={t.id} tunnel={t} connections={config.connections} state={running[t.id]} error={errors[t.id]} menu={menu(t)} />
          ))}
        </div>
      )}
      {dialog && <TunnelDialog key={dialog.tunnel?.id ?? "new"} tunnel={dialog.tunnel} onClose={() => setDialog(null)} />}
    </div>
  );
}
