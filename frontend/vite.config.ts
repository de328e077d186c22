import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  server: { port: 8100, strictPort: true },
  build: { outDir: "dist", emptyOutDir: true, assetsDir: "assets" },
  test: { environment: "happy-dom" },
});
