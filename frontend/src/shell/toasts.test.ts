import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { TOAST_LIMIT, toast, useToasts } from "./toasts";

beforeEach(() => {
  vi.useFakeTimers();
  useToasts.setState({ toasts: [], paused: false });
});
afterEach(() => vi.useRealTimers());

const texts = () => useToasts.getState().toasts.map((t) => t.text);

it("a success stays 2 s, an error 4 s, and hovering pauses the clocks where they stand", () => {
  toast.success("saved");
  toast.error("failed");
  vi.advanceTimersByTime(1999);
  expect(texts()).toEqual(["saved", "failed"]);
  vi.advanceTimersByTime(1);
  expect(texts()).toEqual(["failed"]);
  vi.advanceTimersByTime(1000);
  useToasts.getState().setPaused(true);
  vi.advanceTimersByTime(60_000);
  expect(texts()).toEqual(["failed"]);
  useToasts.getState().setPaused(false);
  vi.advanceTimersByTime(999);
  expect(texts()).toEqual(["failed"]);
  vi.advanceTimersByTime(1);
  expect(texts()).toEqual([]);
});

it(`keeps at most ${TOAST_LIMIT}, dropping the oldest`, () => {
  for (let i = 0; i < TOAST_LIMIT + 3; i++) toast(`n${i}`);
  expect(texts()).toHaveLength(TOAST_LIMIT);
  expect(texts()[0]).toBe("n3");
});
