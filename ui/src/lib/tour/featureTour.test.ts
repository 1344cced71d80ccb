import { describe, expect, it } from "vitest";
import { calloutPosition, featureTourSteps, navMarkerBox, showsNavMarker, spotlightBox } from "./featureTour";

const view = { width: 1400, height: 900 };

describe("feature tour geometry", () => {
  it.each([
    ["no target", null, null],
    ["a target narrower than 2", { left: 10, top: 10, width: 1, height: 40 }, null],
    ["a target inside the window", { left: 100, top: 200, width: 300, height: 50 }, { left: 92, top: 192, width: 316, height: 66 }],
    ["a target at the window's corner", { left: 0, top: 0, width: 240, height: 900 }, { left: 6, top: 6, width: 242, height: 888 }],
  ])("spotlight for %s", (_name, rect, box) => {
    expect(spotlightBox(rect, view)).toEqual(box);
  });

  it.each([
    ["centred without a spotlight", null, true, { left: 500, top: 335, width: 400 }],
    ["to the right of a sidebar", { left: 6, top: 6, width: 242, height: 888 }, true, { left: 266, top: 16, width: 400 }],
    ["to the left near the right edge", { left: 1100, top: 300, width: 250, height: 60 }, false, { left: 682, top: 300, width: 400 }],
    ["above a full-width target low in the window", { left: 6, top: 700, width: 1388, height: 80 }, false, { left: 500, top: 467, width: 400 }],
    ["below a full-width target at the top", { left: 6, top: 30, width: 1388, height: 80 }, false, { left: 500, top: 128, width: 400 }],
  ])("callout %s", (_name, spot, first, position) => {
    expect(calloutPosition(spot, view, first)).toEqual(position);
  });

  it("marks the sidebar item only for steps on a page of their own", () => {
    expect(featureTourSteps).toHaveLength(15);
    expect(featureTourSteps.filter(showsNavMarker).map((step) => step.id)).toEqual([
      "speech-script",
      "speech-config",
      "speech-generate",
      "voice-design",
      "voice-changer",
      "voice-clone",
      "conversation-script",
      "conversation-speakers",
      "audiobook",
      "local-api",
      "history",
    ]);
    expect(navMarkerBox({ left: 10, top: 100, width: 200, height: 36 })).toEqual({ left: 5, top: 96, width: 210, height: 44 });
  });
});
