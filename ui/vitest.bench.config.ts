import { defineConfig } from "vitest/config";

// Benchmarks: headless Chromium against the built interface and the real engine. They print figures.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.bench.ts"],
    fileParallelism: false,
    testTimeout: 900_000,
    hookTimeout: 120_000,
  },
});
