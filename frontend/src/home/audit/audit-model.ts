// The Audit Log section's state: the records read once when the section is built, the two filters,
// and the CSV export of what the filters let through. One per mounted section.
import { createStore, type StoreApi } from "zustand/vanilla";
import { invoke } from "../../core/bridge";
import { downloadFile } from "../../core/download";
import { auditCsv, csvFileName, indexEvents, type AuditEvent, type Category, type IndexedEvent } from "./audit-rules";

/** The newest records the page asks for. */
export const READ_LIMIT = 2000;

export interface AuditState {
  events: IndexedEvent[];
  loaded: boolean;
  text: string;
  category: Category;
}

export interface AuditLogModel extends AuditState {
  load(): Promise<void>;
  setText(text: string): void;
  setCategory(category: Category): void;
  /**
   * Hands `rows` (what the table shows) to the webview as a CSV download; the host saves it in the
   * download folder. Answers the file name.
   */
  exportCsv(rows: readonly AuditEvent[], now?: number): string;
}

export type AuditLogStore = StoreApi<AuditLogModel>;

export function createAuditLogStore(): AuditLogStore {
  return createStore<AuditLogModel>()((set) => ({
    events: [],
    loaded: false,
    text: "",
    category: "all events",

    async load() {
      try {
        const events = await invoke<AuditEvent[]>("audit_log_read", { limit: READ_LIMIT });
        set({ events: indexEvents(Array.isArray(events) ? events : []), loaded: true });
      } catch (e) {
        console.error("[audit] failed to load audit log", e);
        set({ events: [], loaded: true });
      }
    },

    setText(text) {
      set({ text });
    },

    setCategory(category) {
      set({ category });
    },

    exportCsv(rows, now = Date.now()) {
      const name = csvFileName(now);
      downloadFile(name, "text/csv", auditCsv(rows));
      return name;
    },
  }));
}

/** Empties the audit log file. */
export const clearAuditLog = (): Promise<unknown> => invoke("audit_log_clear");
