// The status log of a transfer view: newest first, at most LOG_LIMIT lines, each with its time.
import { createStore, type StoreApi } from "zustand/vanilla";
import { whileAlive, type Life } from "./life";
import { rand36 } from "./format";

export const LOG_LIMIT = 80;

export interface LogEntry {
  id: string;
  text: string;
}

export interface LogModel {
  entries: LogEntry[];
  add(message: string): void;
}

export type LogStore = StoreApi<LogModel>;

const newLogId = () => `${Date.now()}-${rand36(6)}`;

export function createLogStore(life: Life): LogStore {
  return createStore<LogModel>()((set) => {
    const put = whileAlive(life, set);
    return {
      entries: [],
      add(message) {
        const entry = { id: newLogId(), text: `${new Date().toLocaleTimeString()} ${message}` };
        put((s) => ({ entries: [entry, ...s.entries].slice(0, LOG_LIMIT) }));
      },
    };
  });
}
