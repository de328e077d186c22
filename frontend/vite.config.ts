import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { inlineEntryPlugin } from "./plugins/inline-entry.ts";

// Vitest's reporter calls Map.groupBy, which Node 20 lacks: without this a failing test prints a
// TypeError instead of its own error.
const mapWithGroupBy = Map as unknown as { groupBy?: unknown };
mapWithGroupBy.groupBy ??= <K, T>(items: Iterable<T>, key: (item: T, index: number) => K) => {
  const groups = new Map<K, T[]>();
  let i = 0;
  for (const item of items) {
    const k = key(item, i++);
    const list = groups.get(k);
    if (list) list.push(item);
    else groups.set(k, [item]);
  }
  return groups;
};

export default defineConfig({
  plugins: [react(), tailwindcss(), inlineEntryPlugin()],
  server: { port: 8100, strictPort: true },
  // Chunks beside the page: the page carries its entry script, whose imports of chunks are relative
  // to the page's own address.
  build: { outDir: "dist", emptyOutDir: true, assetsDir: "" },
  // Mounted-view tests take seconds on a loaded two-core machine; the default 5 s would fail them there.
  test: { environment: "happy-dom", testTimeout: 30_000, hookTimeout: 30_000, setupFiles: ["src/test-setup.ts"] },
});
