// The home view's Known Hosts section: the trusted host keys of the configuration, searchable, each
// removable. The record keeps only the key's SHA-256 digest, so no key type is shown.
import { useState } from "react";
import { Search, ShieldCheck, Trash2 } from "lucide-react";
import { useConfigStore } from "../../core/config-store";
import { Button } from "../../shell/components/Modal";
import { EmptyState, filterList, Toolbar } from "../../shell/components/shared";
import { CountHeader } from "../ui";

const FINGERPRINT_SHOWN = 32;

export const fingerprintText = (fingerprint: string) => `SHA256:${fingerprint.slice(0, FINGERPRINT_SHOWN)}\u2026`;

export function KnownHostsSection() {
  const hosts = useConfigStore((s) => s.config.knownHosts) ?? [];
  const [query, setQuery] = useState("");
  const shown = filterList(hosts, query, (k) => [k.host, k.fingerprint]);
  return (
    <div className="flex h-full min-h-0 flex-col gap-4 overflow-y-auto p-6" data-view="knownhosts">
      <Toolbar query={query} onQuery={setQuery} placeholder="Search by hostname or fingerprint…">
        <Button disabled title="Exporting known hosts is not available yet">
          Export
        </Button>
        <Button disabled title="Clearing stale entries is not available yet">
          Clear stale
        </Button>
      </Toolbar>
      <CountHeader title="Known Hosts" count={`${shown.length} of ${hosts.length} entries`} />
      {shown.length === 0 ? (
        query ? (
          <EmptyState icon={<Search size={28} />} title="No matching known hosts" description={`No entries matching "${query}"`} />
        ) : (
          <EmptyState icon={<ShieldCheck size={28} />} title="No known hosts yet" description="Known hosts are added automatically when you connect via SSH." />
        )
      ) : (
        <div className="flex flex-col gap-2">
          {shown.map((k, i) => (
            <div
              key={`${k.host}:${k.port}:${i}`}
              data-known-host={`${k.host}:${k.port}`}
              className="flex items-center gap-4 rounded-lg border border-line bg-card px-4 py-3 hover:border-border-strong"
            >
              <ShieldCheck size={18} className="shrink-0 text-accent" />
              <div className="min-w-0 flex-1">
                <div className="flex items-center gap-2">
                  <span className="truncate font-mono text-sm font-semibold text-text-strong">
                    {k.host}:{k.port}
                  </span>
                  <span className="rounded bg-accent-dim px-1.5 py-0.5 text-[10px] font-medium text-accent">Trusted</span>
                </div>
                <div className="mt-1 text-[10px] uppercase tracking-wide text-text-subtle">Fingerprint</div>
                <div className="truncate font-mono text-xs text-text-muted" data-testid="fingerprint-text" title={`SHA256:${k.fingerprint}`}>
                  {fingerprintText(k.fingerprint)}
                </div>
              </div>
              <Button
                kind="ghost"
                className="text-xs"
                onClick={() =>
                  useConfigStore
                    .getState()
                    .removeKnownHost(k.host, k.port)
                    .catch((e) => console.error("[config] failed to remove known host", e))
                }
              >
                <Trash2 size={12} /> Remove
              </Button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
