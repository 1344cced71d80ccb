import { defineConfig } from "vitest/config";

// Browser tests: headless Chromium against the built interface (ui/dist).
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 120_000,
    // A page's first load can take many seconds on a busy machine; polls wait for it
    // (a poll whose condition holds ends as soon as it does).
    expect: { poll: { timeout: 30_000 } },
  },
});
