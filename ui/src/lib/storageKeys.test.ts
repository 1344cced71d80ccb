import { describe, expect, it } from "vitest";
import startPage from "../../index.html?raw";
import { storageKeys } from "./storageKeys";

describe("storageKeys", () => {
  it("names each key once, under the application's prefixes", () => {
    const keys = Object.values(storageKeys);
    expect(new Set(keys).size).toBe(keys.length);
    for (const key of keys) expect(key).toMatch(/^quenari[.-]/);
  });

  it("holds the keys the start page's inline script writes", () => {
    expect(startPage).toContain(`var seenKey = "${storageKeys.startupSeen}";`);
    expect(startPage).toContain(`var tipKey = "${storageKeys.startupTipIndex}";`);
  });
});
