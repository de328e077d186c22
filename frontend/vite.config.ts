import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  server: { port: 8100, strictPort: true },
  build: { outDir: "dist", emptyOutDir: true, assetsDir: "assets" },
  test: { environment: "happy-dom" },
});
