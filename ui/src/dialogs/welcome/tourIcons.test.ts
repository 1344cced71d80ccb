import { expect, it } from "vitest";
import { featureTourSteps } from "../../lib/tour/featureTour";
import * as tourIcons from "./tourIcons";

it("has an icon for every tour step, so none falls back to the default", () => {
  const missing = featureTourSteps.filter((step) => !(step.icon in tourIcons)).map((step) => `${step.id}: ${step.icon}`);
  expect(missing).toEqual([]);
});
