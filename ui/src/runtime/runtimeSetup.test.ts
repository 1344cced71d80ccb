import { afterEach, describe, expect, it } from "vitest";
import { installFakeHost } from "../test-support/fakeHost";
import { choiceAvailable, downloadSizeText, runtimeChoiceLabel, setupChoices } from "./runtimeChoices";
import {
  appUpdateClient,
  compatibilityRestoreSelection,
  nativeUpgradeSelection,
  runtimeSetupClient,
  runtimeUpdatedStatus,
  usesNativeRuntime,
  type RuntimeSetupStatus,
} from "./runtimeSetup";

const status = (fields: Partial<RuntimeSetupStatus>): RuntimeSetupStatus => ({ installed: true, recommended: "cpu", ...fields });

afterEach(() => {
  delete window.__QUENARI_INTERNALS__;
});

describe("runtime choices from a status", () => {
  it.each([
    ["a mismatched RX 6000 build moves to the standard AMD build", { nativeRuntimeMismatch: true, nativeRuntimeVariant: "rocm-rdna2" }, "native-rocm"],
    ["a mismatched standard AMD build moves to the RX 6000 build", { nativeRuntimeMismatch: true, nativeRuntimeVariant: "rocm", nativeBackend: "hip" }, "native-rocm-rdna2"],
    ["an RX 6000 build stays one", { nativeBackend: "hip", nativeRuntimeVariant: "rocm-rdna2" }, "native-rocm-rdna2"],
    ["a hip build without variant is the standard AMD build", { nativeBackend: "hip" }, "native-rocm"],
    ["a CUDA backend stays CUDA", { nativeBackend: "cuda", recommended: "cpu" }, "native-cuda"],
    ["no backend takes the recommendation", { recommended: "cuda" }, "native-cuda"],
    ["a Vulkan backend takes the recommendation", { nativeBackend: "vulkan", recommended: "cpu" }, "native-cpu"],
  ])("native upgrade: %s", (_name, fields, selection) => {
    expect(nativeUpgradeSelection(status(fields))).toBe(selection);
  });

  it.each([
    ["an installed CUDA compatibility runtime", { hasLegacyCuda: true, hasLegacyCpu: true }, "legacy-cuda"],
    ["an installed CPU compatibility runtime", { hasLegacyCpu: true, nvidiaGpuAvailable: true }, "legacy-cpu"],
    ["an NVIDIA card", { nvidiaGpuAvailable: true }, "legacy-cuda"],
    ["a CUDA Python runtime", { hasCuda: true }, "legacy-cuda"],
    ["a CUDA native backend", { nativeBackend: "cuda" }, "legacy-cuda"],
    ["nothing for CUDA", { nativeBackend: "hip", amdGpuAvailable: true }, "legacy-cpu"],
  ])("compatibility restore with %s", (_name, fields, selection) => {
    expect(compatibilityRestoreSelection(status(fields))).toBe(selection);
  });

  it.each([
    ["no status", null, false],
    ["a native runtime", status({ hasNativeRuntime: true, hasLegacyRuntime: true }), true],
    ["no compatibility runtime", status({ hasNativeRuntime: false, hasLegacyRuntime: false }), true],
    ["only a compatibility runtime", status({ hasNativeRuntime: false, hasLegacyRuntime: true }), false],
  ])("native mode with %s", (_name, value, expected) => {
    expect(usesNativeRuntime(value)).toBe(expected);
  });

  it.each([
    ["legacy-cpu", { nativeBackend: "cpu" }, "Restored compatibility runtime. Restarting local runtime..."],
    ["native-cuda", { nativeBackend: "cuda" }, "Updated CUDA backend. Restarting local runtime..."],
    ["native-cpu", { nativeBackend: null }, "Updated native backend. Restarting local runtime..."],
  ])("the status after installing %s", (selection, fields, text) => {
    expect(runtimeUpdatedStatus(selection, status(fields))).toBe(text);
  });

  it("offers a set-up choice unless its published size is 0, and names selection words", () => {
    const sizes = { cpu: 115_201_356, cuda: 1_030_693_764, rocm: 0, rocmRdna2: 0 };
    const offered = setupChoices.filter((choice) => choiceAvailable(choice, status({ payloadSizes: sizes })));
    expect(offered.map((choice) => choice.id)).toEqual(["cuda", "cpu"]);
    expect(setupChoices.every((choice) => choiceAvailable(choice, status({})))).toBe(true);
    expect(runtimeChoiceLabel("native-rocm-rdna2")).toBe("Native AMD RX 6000");
    expect(runtimeChoiceLabel("python-cpu")).toBe("python-cpu");
    expect([0, 427_493, 115_201_356, 1_130_693_764].map(downloadSizeText)).toEqual([
      "Not published yet",
      "417 KB download",
      "110 MB download",
      "1.1 GB download",
    ]);
  });
});

describe("runtime and update clients", () => {
  it("outside the desktop host the commands refuse and the progress listener is a no-op", async () => {
    await expect(runtimeSetupClient.status()).rejects.toThrow("The desktop bridge is unavailable in a browser preview.");
    const remove = await appUpdateClient.onProgress(() => undefined);
    expect(() => remove()).not.toThrow();
  });

  it("sends the commands with their arguments and hands the update progress payload over", async () => {
    const host = installFakeHost({ delete_legacy_runtime: status({}), cancel_app_update: true });
    await runtimeSetupClient.deleteLegacy("legacy-cpu");
    expect(await appUpdateClient.cancel()).toBe(true);
    expect(host.calls).toEqual([
      ["delete_legacy_runtime", { selection: "legacy-cpu" }],
      ["cancel_app_update", {}],
    ]);
    const seen: unknown[] = [];
    const remove = await appUpdateClient.onProgress((progress) => seen.push(progress));
    const payload = { phase: "downloading", label: "Downloading update...", progress: 40, downloadedBytes: 4, totalBytes: 10 };
    for (const handler of host.handlers.values()) handler({ event: "quenari://app-update-progress", id: 1, payload });
    expect(seen).toEqual([payload]);
    remove();
    await Promise.resolve();
    expect(host.handlers.size).toBe(0);
  });
});
