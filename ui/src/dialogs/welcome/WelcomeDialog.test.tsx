import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultAppSettings } from "../../lib/appSettings";
import { WelcomeDialog } from "./WelcomeDialog";

afterEach(cleanup);

describe("WelcomeDialog", () => {
  it("tells the truth of this build on its slides: the platform, and the default model that waits for its download", () => {
    const onClose = vi.fn();
    render(<WelcomeDialog onClose={onClose} />);
    expect(screen.getByText("Zazud Arori DI for Linux")).toBeTruthy();
    for (let slide = 0; slide < 3; slide += 1) fireEvent.click(screen.getByRole("button", { name: /Next/ }));
    expect(defaultAppSettings().selectedModel).toBe("pocket_tts");
    expect(screen.getByText("Quenari starts with the default Pocket TTS model: download it before your first generation.")).toBeTruthy();
    expect(screen.queryByText(/download the default Kokoro model on first generation/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Get Started/ }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
