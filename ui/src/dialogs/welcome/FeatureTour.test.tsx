import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FeatureTourProps } from "../../studio/contract";
import { FeatureTour } from "./FeatureTour";

// jsdom lays nothing out: an element placed by its inline style (left, top,
// width, height in px) reports that box, as a laid-out element would.
function placedRect(this: HTMLElement): DOMRect {
  const { left, top, width, height } = this.style;
  return new DOMRect(parseFloat(left) || 0, parseFloat(top) || 0, parseFloat(width) || 0, parseFloat(height) || 0);
}

function props(change: Partial<FeatureTourProps> = {}): FeatureTourProps {
  return { active: true, onNavigate: vi.fn(), onFinish: vi.fn(), onCloseModals: vi.fn(), ...change };
}

/** Puts the first step's target (the sidebar) on the page at a box, as a page that loads late would. */
function addSidebar(box: { left: number; top: number; width: number; height: number }): HTMLElement {
  const element = document.createElement("nav");
  element.dataset.tour = "navigation";
  place(element, box);
  document.body.appendChild(element);
  return element;
}

function place(element: HTMLElement, box: { left: number; top: number; width: number; height: number }) {
  Object.assign(element.style, {
    left: `${box.left}px`,
    top: `${box.top}px`,
    width: `${box.width}px`,
    height: `${box.height}px`,
  });
}

const spotlight = () => document.querySelector<HTMLElement>(".tour-spotlight");
const spotBox = () => {
  const style = spotlight()?.style;
  return style ? [style.left, style.top, style.width, style.height] : null;
};
/** Lets the 120 ms delay and a few animation frames pass. */
const settle = () => act(() => new Promise((done) => setTimeout(done, 250)));

beforeEach(() => {
  // jsdom has no CSS.escape; the targets here need no escaping.
  if (typeof CSS === "undefined") vi.stubGlobal("CSS", { escape: (value: string) => value });
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(placedRect);
  Element.prototype.scrollIntoView = vi.fn();
});

afterEach(() => {
  cleanup();
  document.body.innerHTML = "";
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("FeatureTour spotlight", () => {
  it("lands on a target that appears after the step began, and follows it when it moves", async () => {
    render(<FeatureTour {...props()} />);
    await settle();
    expect(spotlight()).toBeNull();
    expect(document.querySelector(".tour-dimmer.dark")).not.toBeNull();

    const sidebar = addSidebar({ left: 0, top: 40, width: 220, height: 600 });
    // Grown by 8 and kept 6 inside the window.
    await waitFor(() => expect(spotBox()).toEqual(["6px", "32px", "222px", "616px"]));
    expect(sidebar.scrollIntoView).toHaveBeenCalledTimes(1);
    expect(document.querySelector(".tour-dimmer.dark")).toBeNull();

    place(sidebar, { left: 100, top: 100, width: 200, height: 300 });
    await waitFor(() => expect(spotBox()).toEqual(["92px", "92px", "216px", "316px"]));

    sidebar.remove();
    await waitFor(() => expect(spotlight()).toBeNull());
  });

  it("stops watching when the tour ends, and does no work while nothing changes", async () => {
    const frames = vi.spyOn(window, "requestAnimationFrame");
    const view = render(<FeatureTour {...props()} />);
    const sidebar = addSidebar({ left: 0, top: 40, width: 220, height: 600 });
    await waitFor(() => expect(spotlight()).not.toBeNull());
    const afterFound = frames.mock.calls.length;
    await settle();
    expect(frames.mock.calls.length).toBe(afterFound);

    view.rerender(<FeatureTour {...props({ active: false })} />);
    expect(document.querySelector(".tour-layer")).toBeNull();
    const atEnd = frames.mock.calls.length;
    place(sidebar, { left: 10, top: 10, width: 100, height: 100 });
    document.body.appendChild(document.createElement("div"));
    await settle();
    expect(frames.mock.calls.length).toBe(atEnd);
  });
});
