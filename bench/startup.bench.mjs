// Start-up in the real window: first paint of the splash and the time until the first screen (the
// configuration loaded, the vault decided, the splash fading), from the page's time origin. Each
// sample is a fresh program. Run by scripts/bench under Xvfb.
import { test } from "node:test";
import { openSession } from "../tests/e2e/session.mjs";

const RUNS = 7;

test("splash first paint and first screen", { timeout: 600000 }, async () => {
  const paint = [];
  const screen = [];
  for (let i = 0; i < RUNS; i++) {
    const started = performance.now();
    const browser = await openSession();
    try {
      await browser.waitUntil(() => browser.execute(() => typeof window.__zorvynFirstScreen === "number"), {
        timeout: 30000,
      });
      const t = await browser.execute(() => {
        const fp = performance.getEntriesByType("paint").find((e) => e.name === "first-paint" || e.name === "first-contentful-paint");
        return { fp: fp ? fp.startTime : null, screen: window.__zorvynFirstScreen };
      });
      if (t.fp !== null) paint.push(t.fp);
      screen.push(t.screen);
      if (i === 0) console.log(`startup: session to first screen (driver included) ${(performance.now() - started).toFixed(0)} ms`);
    } finally {
      await browser.deleteSession().catch(() => {});
    }
  }
  const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
  console.log(
    `startup: splash first paint median ${paint.length ? median(paint).toFixed(0) + " ms" : "not reported by the webview"}, ` +
      `first screen median ${median(screen).toFixed(0)} ms (page time origin, ${RUNS} starts)`,
  );
});
