import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { languageOptionsFor } from "../lib/languages";
import type { LanguageOption } from "../lib/omniVoiceLanguages";
import { LanguageSelect } from "./LanguageSelect";

afterEach(cleanup);

function Harness({ initial, options, omni = false, onChange }: { initial: string; options: readonly LanguageOption[]; omni?: boolean; onChange?: (value: string) => void }) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <LanguageSelect
        value={value}
        options={options}
        omniVoiceBrowser={omni}
        onChange={(next) => {
          setValue(next);
          onChange?.(next);
        }}
      />
      <p>outside</p>
    </>
  );
}

const menuLabels = () => screen.getAllByRole("option").map((option) => option.textContent);
const button = () => screen.getByRole("button", { expanded: false });

describe("LanguageSelect", () => {
  it("labels the selection from the options, else from the language tables", () => {
    render(<Harness initial="zh" options={[{ value: "en", label: "English" }]} />);
    expect(button().textContent).toBe("Mandarin Chinese");
    expect(button().querySelector(".language-flag")!.className).toBe("language-flag flag-cn");
    cleanup();
    render(<Harness initial="fil" options={[]} omni />);
    expect(button().textContent).toBe("Filipino");
  });

  it("shows the option's own label for the selected \"auto\" and Auto-detect in the menu", () => {
    render(<Harness initial="auto" options={languageOptionsFor("audio8_tts")} />);
    expect(button().textContent).toBe("Auto");
    fireEvent.click(button());
    expect(menuLabels()[0]).toBe("Auto-detect");
  });

  it("lists the first option, the browser entry, the current value and the rest in OmniVoice mode", () => {
    render(<Harness initial="rup" options={languageOptionsFor("omnivoice").slice(0, 3)} omni />);
    fireEvent.click(button());
    expect(menuLabels()).toEqual(["Auto-detect", "Other Languages", "Macedo-Romanian", "English", "Chinese"]);
  });

  it("shows only the browser entry and the current value for an empty list", () => {
    render(<Harness initial="fil" options={[]} omni />);
    fireEvent.click(button());
    expect(menuLabels()).toEqual(["Other Languages", "Filipino"]);
  });

  it("leaves out the flag of \"All\" when asked to", () => {
    render(
      <LanguageSelect value="All" options={[{ value: "All", label: "All" }, { value: "fr", label: "French" }]} hideFlagForAll onChange={() => undefined} />,
    );
    expect(button().querySelector(".language-flag")).toBeNull();
    fireEvent.click(button());
    const flags = screen.getAllByRole("option").map((option) => option.querySelector(".language-flag")!.className);
    expect(flags).toEqual(["language-flag flag-none", "language-flag flag-fr"]);
  });

  it("reports a chosen entry and closes on outside presses", () => {
    const onChange = vi.fn();
    render(<Harness initial="na" options={languageOptionsFor("supertonic")} onChange={onChange} />);
    fireEvent.click(button());
    fireEvent.click(screen.getByRole("option", { name: /French/ }));
    expect(onChange).toHaveBeenCalledWith("fr");
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.click(button());
    fireEvent.pointerDown(screen.getByText("outside"));
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("browses, searches and chooses OmniVoice languages", () => {
    const onChange = vi.fn();
    render(<Harness initial="auto" options={languageOptionsFor("omnivoice")} omni onChange={onChange} />);
    fireEvent.click(button());
    fireEvent.click(screen.getByRole("option", { name: /Other Languages/ }));

    const dialog = screen.getByRole("dialog", { name: "OmniVoice Languages" });
    const search = within(dialog).getByPlaceholderText("Search language or code...");
    expect(document.activeElement).toBe(search);
    // Role queries over all 646 cards are slow in jsdom: the whole grid is read by its class.
    expect(dialog.querySelector("button.omni-language-auto")?.className).toContain("is-active");

    const cards = () => Array.from(dialog.querySelectorAll("button.omni-language-card"), (card) => card.textContent);
    expect(cards()).toHaveLength(646);
    expect(cards().slice(0, 2)).toEqual(["#1EnglishCore☆", "#2ChineseCore☆"]);
    fireEvent.change(search, { target: { value: " YUE " } });
    expect(cards()).toEqual(["#9CantoneseCore☆"]);
    fireEvent.change(search, { target: { value: "por" } });
    expect(cards()).toEqual(["#8PortugueseCore☆"]);
    fireEvent.change(search, { target: { value: "macedo-rom" } });
    expect(cards()).toEqual(["#646Macedo-RomanianExtended☆"]);

    fireEvent.click(within(dialog).getByRole("button", { name: /Macedo-Romanian/ }));
    expect(onChange).toHaveBeenCalledWith("rup");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(button().textContent).toBe("Macedo-Romanian");

    fireEvent.click(button());
    fireEvent.click(screen.getByRole("option", { name: /Other Languages/ }));
    expect((screen.getByPlaceholderText("Search language or code...") as HTMLInputElement).value).toBe("");
  });
});
