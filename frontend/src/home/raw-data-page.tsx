// Settings page "Raw Data": every saved connection in one read-only table (no secrets shown).
import { useConfigStore } from "../core/config-store";
import { rawDataRows } from "./cards";

const COLUMNS = ["Name", "Type", "Host / Endpoint", "User / Info", "Auth", "Group"];

export function RawDataPage() {
  const config = useConfigStore((s) => s.config);
  const rows = rawDataRows(config.connections, config.groups);
  return (
    <div>
      <h2 className="text-lg font-semibold text-text-strong">Raw Data</h2>
      <p className="mb-5 mt-1 text-sm text-text-muted">Every saved connection as stored. Secrets stay in the vault.</p>
      <div className="overflow-auto rounded-lg border border-line">
      <table className="w-full text-left text-sm">
        <thead className="bg-card-hi text-xs text-text-muted">
          <tr>
            {COLUMNS.map((c) => (
              <th key={c} className="px-3 py-2 font-medium">
                {c}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.length === 0 ? (
            <tr>
              <td colSpan={COLUMNS.length} className="px-3 py-6 text-center text-text-muted">
                No saved connections yet.
              </td>
            </tr>
          ) : (
            rows.map((r) => (
              <tr key={r.id} className="border-t border-line text-text">
                <td className="px-3 py-2">{r.name}</td>
                <td className="px-3 py-2">{r.type}</td>
                <td className="px-3 py-2 font-mono text-xs">{r.endpoint}</td>
                <td className="px-3 py-2">{r.info}</td>
                <td className="px-3 py-2">{r.auth}</td>
                <td className="px-3 py-2">{r.group}</td>
              </tr>
            ))
          )}
        </tbody>
      </table>
      </div>
    </div>
  );
}
