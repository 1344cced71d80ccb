import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";

const styleBlock = /(<style\b[^>]*>)([\s\S]*?)(<\/style>)/gi;

// Vite runs the start page's inline style through its CSS pipeline (and
// minifies it). The start page is shipped as written apart from the tags Vite
// adds, so the inline styles are put back exactly as they stand in the source.
function keepStartPageStyles(): Plugin {
  return {
    name: "quenari-keep-start-page-styles",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      const page = bundle["index.html"];
      if (!page || page.type !== "asset") return;
      const source = readFileSync(resolve(import.meta.dirname, "index.html"), "utf8");
      const originals = [...source.matchAll(styleBlock)].map((match) => match[2]);
      let index = 0;
      const built = String(page.source).replace(styleBlock, (whole, open: string, _body, close: string) =>
        index < originals.length ? open + originals[index++] + close : whole,
      );
      if (index !== originals.length) this.error("the start page's inline styles could not be matched");
      page.source = built;
    },
  };
}

// The host embeds everything under dist/ into its binary, so the build must be
// self-contained: no CDN, no absolute origin, hashed names under /assets/.
export default defineConfig({
  plugins: [react(), keepStartPageStyles()],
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
    // Everything is served from the binary itself; preloading buys nothing there.
    modulePreload: false,
    rollupOptions: {
      // The script import (with pdf.js behind it) is an asset of its own: the
      // pages that import scripts load it on demand, and both web views' tests
      // load it directly.
      input: {
        index: resolve(import.meta.dirname, "index.html"),
        "script-import": resolve(import.meta.dirname, "src/lib/import/scriptImport.ts"),
      },
      preserveEntrySignatures: "exports-only",
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test-support/patience.ts"],
    // Component tests render whole pages in jsdom; a busy build machine can take seconds for one.
    testTimeout: 60_000,
  },
});
