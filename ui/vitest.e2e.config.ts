import { defineConfig } from "vitest/config";

// Browser tests: headless Chromium against the built interface (ui/dist).
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 120_000,
  },
});
