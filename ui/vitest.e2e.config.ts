import { defineConfig } from "vitest/config";

// Browser tests: headless Chromium against the built interface (ui/dist).
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 120_000,
    // A page's first load can take a few seconds on a busy machine; polls wait for it.
    expect: { poll: { timeout: 8_000 } },
  },
});
