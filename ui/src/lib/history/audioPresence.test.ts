import { describe, expect, it } from "vitest";
import type { AudioItem } from "../../engine/types";
import { AudioPresence, PRESENCE_CHECKS_AT_ONCE } from "./audioPresence";

const item = (id: string) => ({ id, audio_url: `/v1/audio/${id}` }) as AudioItem;

/** Checks held open until answered, so their number and order can be seen. */
function heldChecks() {
  const open: { id: string; answer: (present: boolean | null) => void }[] = [];
  const asked: string[] = [];
  const check = (candidate: AudioItem) =>
    new Promise<boolean | null>((answer) => {
      asked.push(candidate.id);
      open.push({ id: candidate.id, answer });
    });
  const answerAll = async (present: (id: string) => boolean | null) => {
    while (open.length > 0) {
      for (const pending of open.splice(0)) pending.answer(present(pending.id));
      await Promise.resolve();
      await Promise.resolve();
    }
  };
  return { open, asked, check, answerAll };
}

describe("AudioPresence", () => {
  it("checks each item once, a few at a time, and keeps the ids whose audio is gone", async () => {
    const checks = heldChecks();
    const presence = new AudioPresence(checks.check);
    let notices = 0;
    presence.subscribe(() => (notices += 1));
    const items = ["a", "b", "c", "d", "e", "f"].map(item);
    presence.check(items);
    presence.check(items);
    expect(checks.open).toHaveLength(PRESENCE_CHECKS_AT_ONCE);
    await checks.answerAll((id) => (id === "b" || id === "e" ? false : id === "f" ? null : true));
    expect(checks.asked).toEqual(["a", "b", "c", "d", "e", "f"]);
    expect([...presence.getMissing()].sort()).toEqual(["b", "e"]);
    expect(notices).toBe(2);

    // Known items are not asked again; one that could not be told is.
    presence.check(items);
    expect(checks.open.map((pending) => pending.id)).toEqual(["f"]);
    await checks.answerAll(() => true);
  });

  it("takes the player's report, and forgets everything when the audio changed underneath", async () => {
    const checks = heldChecks();
    const presence = new AudioPresence(checks.check);
    presence.check([item("a")]);
    presence.markMissing(item("z"));
    const before = presence.getMissing();
    expect([...before]).toEqual(["z"]);

    // An answer to a check started before the audio was cleared is dropped.
    presence.forget();
    await checks.answerAll(() => true);
    expect(presence.getMissing()).not.toBe(before);
    expect(presence.getMissing().size).toBe(0);
    presence.check([item("a"), item("z")]);
    await checks.answerAll(() => false);
    expect([...presence.getMissing()].sort()).toEqual(["a", "z"]);
  });
});
