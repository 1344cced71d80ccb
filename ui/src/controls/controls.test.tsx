import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createRef, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createTextStore } from "../lib/text/textStore";
import { CheckboxControlRow } from "./CheckboxControlRow";
import { HelpTip } from "./HelpTip";
import { OperationProgressCard } from "./OperationProgressCard";
import { ParameterKnob } from "./ParameterKnob";
import { ParameterSlider } from "./ParameterSlider";
import { ProgressBar } from "./ProgressBar";
import { ScriptEditor, useScriptCaret, type SelectionRange } from "./ScriptEditor";
import { TagRow } from "./TagRow";

afterEach(cleanup);

function wheel(target: Element, deltaY: number) {
  const event = new WheelEvent("wheel", { deltaY, bubbles: true, cancelable: true });
  act(() => void target.dispatchEvent(event));
  return event;
}

describe("ParameterKnob", () => {
  function Knob({ initial, min = 0, max = 1, step = 0.05 }: { initial: number; min?: number; max?: number; step?: number }) {
    const [value, setValue] = useState(initial);
    return <ParameterKnob label="CFG" value={value} min={min} max={max} step={step} display={String(value)} onChange={setValue} />;
  }

  it.each([
    [1, -100, "1"],
    [0.5, 100, "0.45"],
    [0.5, -100, "0.55"],
    [0, 100, "0"],
  ])("at %s a wheel delta of %s gives %s and the page does not scroll", (initial, delta, shown) => {
    const { container } = render(<Knob initial={initial} />);
    const event = wheel(container.querySelector(".parameter-knob-dial")!, delta);
    expect(event.defaultPrevented).toBe(true);
    expect(screen.getByText(shown, { selector: ".parameter-knob-value" })).toBeTruthy();
  });

  it("keeps a seed knob at 9999 and snaps typed values onto the step grid", () => {
    const { container } = render(<Knob initial={9999} min={0} max={9999} step={1} />);
    wheel(container.querySelector(".parameter-knob-dial")!, -100);
    expect(container.querySelector(".parameter-knob-value")!.textContent).toBe("9999");
    fireEvent.change(screen.getByRole("slider", { name: "CFG" }), { target: { value: "41.6" } });
    expect(container.querySelector(".parameter-knob-value")!.textContent).toBe("42");
  });

  it("turns its pointer through a 270-degree sweep and offers the standard help", () => {
    const { container } = render(
      <ParameterKnob label="Temp" value={1.5} min={0} max={2} display="1.50" onChange={() => undefined} />,
    );
    expect((container.querySelector(".parameter-knob-pointer") as HTMLElement).style.transform).toBe("rotate(67.5deg)");
    expect(screen.getByRole("button", { name: "Temp help" })).toBeTruthy();
  });
});

describe("ParameterSlider and CheckboxControlRow", () => {
  it("pass the new value on unchanged", () => {
    const onSlide = vi.fn();
    const onCheck = vi.fn();
    render(
      <>
        <ParameterSlider label="Seed" min={0} max={9999} step={1} value={5} display="5" onChange={onSlide} />
        <CheckboxControlRow label="Remove silence" checked={false} onChange={onCheck} helpText="Trims long pauses." />
      </>,
    );
    fireEvent.change(screen.getByRole("slider", { name: "Seed" }), { target: { value: "77" } });
    fireEvent.click(screen.getByRole("checkbox", { name: "Remove silence" }));
    expect(onSlide).toHaveBeenCalledWith(77);
    expect(onCheck).toHaveBeenCalledWith(true);
    expect(screen.getByRole("button", { name: "Remove silence help" })).toBeTruthy();
  });
});

describe("HelpTip", () => {
  function placeButton(button: HTMLElement, left: number, top: number) {
    button.getBoundingClientRect = () => ({ left, top, width: 16, height: 16, right: left + 16, bottom: top + 16, x: left, y: top, toJSON: () => ({}) });
  }
  function sizeCards() {
    vi.spyOn(HTMLDivElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLDivElement) {
      return this.classList.contains("help-tip-card")
        ? ({ left: 0, top: 0, width: 200, height: 80, right: 200, bottom: 80, x: 0, y: 0, toJSON: () => ({}) } as DOMRect)
        : ({ left: 0, top: 0, width: 0, height: 0, right: 0, bottom: 0, x: 0, y: 0, toJSON: () => ({}) } as DOMRect);
    });
  }

  afterEach(() => vi.restoreAllMocks());

  it("opens beside its button inside the window and closes on Escape and outside presses", () => {
    sizeCards();
    render(
      <>
        <HelpTip>{"Line one\nLine two"}</HelpTip>
        <p>elsewhere</p>
      </>,
    );
    const button = screen.getByRole("button", { name: "Show help" });
    placeButton(button, window.innerWidth - 30, window.innerHeight - 20);

    fireEvent.click(button);
    const card = screen.getByRole("tooltip");
    expect(button.getAttribute("aria-expanded")).toBe("true");
    expect(card.parentElement).toBe(document.body);
    expect(card.style.visibility).toBe("visible");
    expect(card.style.left).toBe(`${window.innerWidth - 30 - 200 - 8}px`);
    expect(card.style.top).toBe(`${window.innerHeight - 80 - 12}px`);

    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("tooltip")).toBeNull();

    fireEvent.click(button);
    fireEvent.pointerDown(screen.getByRole("tooltip"));
    expect(screen.queryByRole("tooltip")).not.toBeNull();
    fireEvent.pointerDown(screen.getByText("elsewhere"));
    expect(screen.queryByRole("tooltip")).toBeNull();
    expect(button.getAttribute("aria-expanded")).toBe("false");
  });
});

describe("ProgressBar and OperationProgressCard", () => {
  it.each([
    [42.4, false, "42", "42%"],
    [140, false, "100", "100%"],
    [undefined, false, "0", "0%"],
    [50, true, null, null],
  ])("value %s (indeterminate %s)", (value, indeterminate, now, label) => {
    const { container } = render(<ProgressBar value={value} indeterminate={indeterminate} />);
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe(now);
    expect(container.querySelector(".progress-bar-label")?.textContent ?? null).toBe(label);
  });

  it("shows a loading-model state without percent and waits for an estimate", () => {
    render(<OperationProgressCard status="Loading Whisper model" progress={0.3} elapsedSeconds={75} etaSeconds={null} />);
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBeNull();
    expect(screen.getByText("1:15")).toBeTruthy();
    expect(screen.getByText("Calculating")).toBeTruthy();
    expect(screen.queryByText("Progress")).toBeNull();
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
  });

  it("shows progress, a clamped estimate and a cancel button", () => {
    const onCancel = vi.fn();
    render(<OperationProgressCard status="" progress={0.426} elapsedSeconds={5} etaSeconds={-3} onCancel={onCancel} />);
    expect(screen.getByText("Transcribing locally...")).toBeTruthy();
    expect(screen.getByText("0:00")).toBeTruthy();
    expect(screen.getByText("Progress").nextElementSibling?.textContent).toBe("43%");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onCancel).toHaveBeenCalledOnce();
  });
});

describe("ScriptEditor", () => {
  it.each([
    [9_999, true],
    [10_000, false],
  ])("a script of %s characters is spell-checked: %s", (length, checked) => {
    render(<ScriptEditor value={"a".repeat(length)} onChange={() => undefined} />);
    expect(screen.getByRole("textbox").getAttribute("spellcheck")).toBe(String(checked));
  });

  it("with a text store: tells it of edits, shows its other changes and spell-checks by its length", () => {
    const store = createTextStore("a".repeat(9_999));
    render(<ScriptEditor text={store} />);
    const area = screen.getByRole<HTMLTextAreaElement>("textbox");
    expect(area.value).toHaveLength(9_999);
    expect(area.getAttribute("spellcheck")).toBe("true");

    fireEvent.change(area, { target: { value: "a".repeat(10_000) } });
    expect(store.get()).toHaveLength(10_000);
    expect(area.getAttribute("spellcheck")).toBe("false");

    act(() => store.set("Short again"));
    expect(area.value).toBe("Short again");
    expect(area.getAttribute("spellcheck")).toBe("true");
  });

  it("clamps a selection beyond a shortened text and reports selections", () => {
    const ref = createRef<HTMLTextAreaElement>();
    const reported: SelectionRange[] = [];
    const { rerender } = render(
      <ScriptEditor ref={ref} value="Hello world" onChange={() => undefined} className="speech-script" selectionRange={{ start: 6, end: 11 }} onSelectionRangeChange={(range) => reported.push(range)} />,
    );
    expect([ref.current!.selectionStart, ref.current!.selectionEnd]).toEqual([6, 11]);
    expect(ref.current!.className).toBe("mac-text-editor speech-script");

    rerender(
      <ScriptEditor ref={ref} value="Hi" onChange={() => undefined} selectionRange={{ start: 8, end: 40 }} onSelectionRangeChange={(range) => reported.push(range)} />,
    );
    expect([ref.current!.selectionStart, ref.current!.selectionEnd]).toEqual([2, 2]);

    ref.current!.setSelectionRange(0, 1);
    fireEvent.select(ref.current!);
    expect(reported.at(-1)).toEqual({ start: 0, end: 1 });
  });

  it("puts a tag in at the selection with the caret after it, and a new script with the caret at its end", () => {
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => callback(0));
    function Script() {
      const [script, setScript] = useState("Hello world");
      const caret = useScriptCaret(script, setScript, { startAtEnd: false });
      return (
        <>
          <ScriptEditor value={script} onChange={setScript} {...caret.editorProps} />
          <TagRow label="Pauses:" tags={["<1s>"]} onInsert={caret.insert} />
          <button type="button" onClick={() => caret.replace("New text")}>
            Replace
          </button>
        </>
      );
    }
    render(<Script />);
    const area = screen.getByRole<HTMLTextAreaElement>("textbox");
    area.setSelectionRange(5, 5);
    fireEvent.select(area);
    fireEvent.click(screen.getByRole("button", { name: "<1s>" }));
    expect(area.value).toBe("Hello <1s> world");
    expect([area.selectionStart, area.selectionEnd]).toEqual([10, 10]);

    fireEvent.click(screen.getByRole("button", { name: "Replace" }));
    expect(area.value).toBe("New text");
    expect([area.selectionStart, area.selectionEnd]).toEqual([8, 8]);
    vi.unstubAllGlobals();
  });

  it("focuses the text area when autoFocus turns on", () => {
    const { rerender } = render(<ScriptEditor value="" onChange={() => undefined} autoFocus={false} />);
    expect(document.activeElement).not.toBe(screen.getByRole("textbox"));
    rerender(<ScriptEditor value="" onChange={() => undefined} autoFocus />);
    expect(document.activeElement).toBe(screen.getByRole("textbox"));
  });
});
