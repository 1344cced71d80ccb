import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeFetch } from "../../test-support/fakeFetch";
import { LocalApiPage } from "./LocalApiPage";

const base = "http://127.0.0.1:8765";
const requests = Array.from({ length: 10 }, (_, index) => ({
  id: index,
  method: "POST",
  path: `/v1/audio/speech?n=${index}`,
  status: index === 0 ? 404 : 200,
  duration_ms: 10 + index,
}));

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("LocalApiPage", () => {
  it("shows a reachable server with the first 8 logged requests and sends the port field's digits", async () => {
    const sent = installFakeFetch((request) =>
      request.path === "/health" ? { json: { status: "ok" } } : { json: { data: requests } },
    );
    const onApplyPort = vi.fn();
    render(<LocalApiPage onStatus={vi.fn()} baseUrl={base} models={[]} voices={[]} onApplyPort={onApplyPort} />);
    expect(await screen.findByText("Loopback API is reachable on 127.0.0.1.")).toBeTruthy();
    expect(screen.getByTestId("local-api-status").textContent).toBe("Running");
    const rows = document.querySelectorAll(".local-api-request");
    expect(rows).toHaveLength(8);
    expect(rows[0].querySelector(".is-error")?.textContent).toBe("404");
    expect(rows[1].querySelector(".is-error")).toBeNull();
    expect(sent.every((request) => request.headers["x-quenari-client"] === "quenari-windows")).toBe(true);

    const port = screen.getByLabelText("Port") as HTMLInputElement;
    expect(port.value).toBe("8765");
    fireEvent.change(port, { target: { value: "90a91" } });
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    expect(onApplyPort).toHaveBeenCalledWith("9091");
  });

  it("a failed health check shows the engine's message and flips both status words", async () => {
    installFakeFetch((request) =>
      request.path === "/health" ? new Response("engine is warming up", { status: 503 }) : { json: {} },
    );
    render(<LocalApiPage onStatus={vi.fn()} baseUrl={base} models={[]} voices={[]} onApplyPort={vi.fn()} />);
    expect(await screen.findByText("engine is warming up")).toBeTruthy();
    expect(screen.getByTestId("local-api-status").textContent).toBe("Stopped");
    expect(screen.getByText(/No API requests yet/)).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: /MCP Server/ }));
    expect(screen.getByText("Offline")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Start Server" })).toBeTruthy();
  });

  it("the served-models dialog falls back to the studio's engines when the engine's list fails", async () => {
    installFakeFetch((request) => (request.path === "/v1/models" ? new TypeError("Failed to fetch") : { json: {} }));
    render(
      <LocalApiPage
        onStatus={vi.fn()}
        baseUrl={base}
        models={[{ id: "kokoro", available: true }]}
        voices={[{ id: "af", engine: "kokoro" }]}
        onApplyPort={vi.fn()}
      />,
    );
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Served Models" }));
    });
    expect(await screen.findByText("kokoro · 1 voice")).toBeTruthy();
    expect(screen.getByText("Kokoro")).toBeTruthy();
  });
});

describe("LocalApiPage request log", () => {
  afterEach(() => vi.useRealTimers());

  it("reads an unchanged log less and less often, every 2 s while it changes, and at once when the window comes to the front", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    let log = requests.slice(0, 2);
    const sent = installFakeFetch((request) => (request.path === "/health" ? { json: { status: "ok" } } : { json: { data: log } }));
    const reads = () => sent.filter((request) => request.path === "/v1/api-requests").length;
    render(<LocalApiPage onStatus={vi.fn()} baseUrl={base} models={[]} voices={[]} onApplyPort={vi.fn()} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(reads()).toBe(1);
    const firstRow = document.querySelector(".local-api-request");
    expect(firstRow).not.toBeNull();

    // Unchanged: 2 s, 4 s, 8 s, then every 10 s; the rows drawn are kept.
    await act(() => vi.advanceTimersByTimeAsync(2000 + 4000 + 8000 + 10_000));
    expect(reads()).toBe(5);
    expect(document.querySelector(".local-api-request")).toBe(firstRow);

    // A new request shows at the next read, and the pace is back to 2 s.
    log = requests.slice(0, 3);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(document.querySelectorAll(".local-api-request")).toHaveLength(3);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(reads()).toBe(7);

    // The user comes back to the window: read at once, not at the next turn.
    await act(() => vi.advanceTimersByTimeAsync(4000 + 8000));
    const before = reads();
    act(() => void window.dispatchEvent(new Event("focus")));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(reads()).toBe(before + 1);
  });
});
