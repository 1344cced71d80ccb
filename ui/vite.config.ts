import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The host embeds everything under dist/ into its binary, so the build must be
// self-contained: no CDN, no absolute origin, hashed names under /assets/.
export default defineConfig({
  plugins: [react()],
  base: "/",
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
