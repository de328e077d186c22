import { describe, expect, it, vi } from "vitest";
import {
  INPUT_HOLD_MS,
  MAX_HOLD_MS,
  notePointerInput,
  OutputStream,
  SLICE_CHARS,
  TURN_BUDGET_MS,
  type OutputSink,
} from "./output-pump";

const busy = (ms: number) => {
  const end = performance.now() + ms;
  while (performance.now() < end) {
    // parsing
  }
};

/** Parses like the terminal widget: queued writes run in a task of their own, each reported when done. */
class Widget implements OutputSink {
  readonly got: string[] = [];
  private queue: [string, () => void][] = [];
  private scheduled = false;
  constructor(
    private readonly costMs: number,
    private readonly log?: { at: number; widget: Widget | "input" }[],
  ) {}
  write(data: string, done: () => void): void {
    this.queue.push([data, done]);
    if (this.scheduled) return;
    this.scheduled = true;
    setTimeout(() => {
      this.scheduled = false;
      while (this.queue.length) {
        const [d, cb] = this.queue.shift()!;
        busy(this.costMs);
        this.got.push(d);
        this.log?.push({ at: performance.now(), widget: this });
        cb();
      }
    });
  }
}

describe("output pump", () => {
  it("hands a chunk over in slices, in order, never between the halves of a character, done after the last", async () => {
    const w = new Widget(0);
    const s = new OutputStream(w);
    const big = "a".repeat(SLICE_CHARS - 1) + "😀" + "b".repeat(2 * SLICE_CHARS);
    const done: string[] = [];
    await new Promise<void>((resolve) => {
      s.push(big, () => done.push("big"));
      s.push("tail", () => {
        done.push("tail");
        resolve();
      });
    });
    expect(w.got.join("")).toBe(big + "tail");
    expect(w.got.every((p) => p.length <= SLICE_CHARS)).toBe(true);
    expect(w.got[0].endsWith("a")).toBe(true);
    expect(w.got[1].startsWith("😀")).toBe(true);
    expect(done).toEqual(["big", "tail"]);
  });

  it("three flooded terminals share one budget per turn; each turn is a task of its own", async () => {
    // The pump's turns, seen from its message channel: a turn starts when its message arrives.
    const log: { at: number; widget: Widget | "turn" }[] = [];
    const Real = MessageChannel;
    class LoggedChannel {
      readonly port1: { onmessage: ((e: MessageEvent) => void) | null };
      readonly port2: MessagePort;
      constructor() {
        const inner = new Real();
        this.port2 = inner.port2;
        this.port1 = {
          set onmessage(handler: ((e: MessageEvent) => void) | null) {
            inner.port1.onmessage = (e) => {
              log.push({ at: performance.now(), widget: "turn" });
              handler?.(e);
            };
          },
          get onmessage() {
            return null;
          },
        };
      }
    }
    vi.stubGlobal("MessageChannel", LoggedChannel);
    vi.resetModules();
    const pump = await import("./output-pump");
    vi.unstubAllGlobals();
    const widgets = [0, 1, 2].map(() => new Widget(2, log as { at: number; widget: Widget | "input" }[]));
    const finished = widgets.map(
      (w) =>
        new Promise<void>((resolve) => {
          const s = new pump.OutputStream(w);
          for (let i = 0; i < 15; i++) s.push("x".repeat(pump.SLICE_CHARS), () => undefined);
          s.push("", resolve);
        }),
    );
    await Promise.all(finished);
    // Parsing between two turns: the budget, and at most one slice per terminal that crossed it.
    let run = 0;
    let longest = 0;
    for (const e of log) {
      run = e.widget === "turn" ? 0 : run + 2;
      longest = Math.max(longest, run);
    }
    expect(log.filter((e) => e.widget === "turn").length).toBeGreaterThan(3);
    expect(longest).toBeLessThanOrEqual(pump.TURN_BUDGET_MS + 3 * 2);
    // Each widget got its turn early, not one after the other.
    const parsed = log.filter((e) => e.widget !== "turn");
    const firstOf = widgets.map((w) => parsed.findIndex((e) => e.widget === w));
    expect(Math.max(...firstOf)).toBeLessThan(parsed.length / 3);
  });

  it("pointer input holds the next turn back; a pointer that keeps moving still lets turns through", async () => {
    const flood = async (during: () => void, afterFirst?: () => void) => {
      const at: number[] = [];
      const w: OutputSink = {
        write: (_data, done) =>
          setTimeout(() => {
            busy(at.length === 0 && afterFirst ? TURN_BUDGET_MS + 40 : 1);
            at.push(performance.now());
            if (at.length === 1) afterFirst?.();
            done();
          }),
      };
      const s = new OutputStream(w);
      await new Promise<void>((resolve) => {
        for (let i = 0; i < 20; i++) s.push("x".repeat(SLICE_CHARS), () => undefined);
        s.push("", resolve);
        during();
      });
      return { at, longestGap: Math.max(...at.slice(1).map((t, i) => t - at[i])) };
    };
    try {
      // One press: the turn under way stops, the next one waits out the hold.
      let pressed = 0;
      const once = await flood(() => setTimeout(() => notePointerInput((pressed = performance.now())), 5));
      expect(once.at).toHaveLength(21);
      // Within the hold nothing finishes but the slice the widget already had (a loaded machine
      // may finish that one late).
      expect(once.at.filter((t) => t > pressed && t < pressed + INPUT_HOLD_MS - 1).length).toBeLessThanOrEqual(1);

      // A slice that ran far past the turn's budget, as on a loaded machine, with a press noted
      // as it ended: the hold still runs its full length from the press.
      const late = await flood(() => undefined, () => notePointerInput((pressed = performance.now())));
      expect(late.at).toHaveLength(21);
      expect(late.at.filter((t) => t > pressed && t < pressed + INPUT_HOLD_MS - 1)).toEqual([]);

      // A pointer moving all the time: output goes on, a turn at least every MAX_HOLD_MS.
      let moving: ReturnType<typeof setInterval> | undefined;
      const all = await flood(() => (moving = setInterval(() => notePointerInput(), 5)));
      clearInterval(moving);
      expect(all.at).toHaveLength(21);
      // Bounded (never starved; a hold that every move renews never lets the flood finish), with
      // room for timers that run late on a loaded machine: 203 ms was seen at load 30.
      expect(all.longestGap).toBeLessThan(4 * MAX_HOLD_MS);
    } finally {
      notePointerInput(-Infinity);
    }
  });

  it("a closed stream hands nothing more over and reports nothing", async () => {
    const w = new Widget(0);
    const s = new OutputStream(w);
    let reported = false;
    s.push("x".repeat(3 * SLICE_CHARS), () => (reported = true));
    s.close();
    s.push("later", () => (reported = true));
    await new Promise((r) => setTimeout(r, 50));
    expect(w.got.join("").length).toBeLessThanOrEqual(SLICE_CHARS);
    expect(reported).toBe(false);
  });
});
