import { describe, expect, it } from "vitest";
import { FlowControl, reconnectDelayMs, shouldAutoReconnect } from "./flow";
import { findLinks } from "./links";
import { detectOsCode } from "./os-detect";
import { terminalPalette } from "./palette";
import { osc7Path, titleFromPath } from "./tracking";
import { acquireGpuSlot, MAX_GPU_SLOTS, releaseGpuSlot } from "./gpu-slots";

describe("links", () => {
  it.each([
    ["see (https://example.com/a).", ["https://example.com/a"]],
    ["x https://example.com/a.) y", ["https://example.com/a."]],
    ['"http://h/p?q=1",', ["http://h/p?q=1"]],
    ["a <https://x.y/z> b https://q.r", ["https://x.y/z", "https://q.r"]],
    ["https:// nothing", []],
  ])("%j", (line, urls) => expect(findLinks(line).map((l) => l.url)).toEqual(urls));

  it("covers the run's columns", () => {
    expect(findLinks("ab https://x.io!")).toEqual([{ start: 4, end: 15, url: "https://x.io" }]);
  });
});

describe("titles and folders", () => {
  it.each([
    ["~/src/app", "app"],
    ["/home/me/", "me"],
    ["C:\\Users\\me", "me"],
    ["/", "/"],
    ["me@box: ~/work", "work"],
    ["host:D:\\", "D:"],
    ["  vim  ", "vim"],
  ])("%j gives %j", (text, title) => expect(titleFromPath(text)).toBe(title));

  it.each([
    ["file:///home/me/src", "/home/me/src"],
    ["file://box/home/me/my%20dir", "/home/me/my dir"],
    ["http://x/y", null],
    ["not a url", null],
  ])("OSC 7 %j", (p, path) => expect(osc7Path(p)).toBe(path));
});

describe("OS detection", () => {
  it.each([
    ['Linux\nNAME="Ubuntu"\nVERSION="22.04"', "UBT"],
    ["Linux\nNAME=Kubuntu", "KBT"],
    ['Linux\nPRETTY_NAME="x"\nNAME="Pop!_OS"', "UBT"],
    ["Linux\nID=arch", "ARL"],
    ["Linux", "LIN"],
    ["Darwin", "MAC"],
    ["  FreeBSD \n", "BSD"],
    ["Plan9", null],
  ])("%j gives %s", (probe, code) => expect(detectOsCode(probe)).toBe(code));
});

describe("flow control and reconnects", () => {
  it("the 11th waiting chunk blocks once; falling to 5 resumes once", () => {
    const sent: boolean[] = [];
    const f = new FlowControl((b) => sent.push(b));
    for (let i = 0; i < 15; i++) f.queued();
    expect(sent).toEqual([true]);
    for (let i = 0; i < 9; i++) f.processed();
    expect(sent).toEqual([true]);
    f.processed();
    expect(sent).toEqual([true, false]);
    f.release();
    expect(sent).toEqual([true, false]);
  });

  it("a view going away while blocked resumes the session", () => {
    const sent: boolean[] = [];
    const f = new FlowControl((b) => sent.push(b));
    for (let i = 0; i < 11; i++) f.queued();
    f.release();
    expect(sent).toEqual([true, false]);
  });

  it("backs off 2, 4, 8, 16 s then 30 s for ever", () => {
    expect([1, 2, 3, 4, 5, 6, 20].map(reconnectDelayMs)).toEqual([2000, 4000, 8000, 16000, 30000, 30000, 30000]);
  });

  it.each([
    ["failed to connect to h:22 within 20s", true],
    ["Authentication failed. Check your username and password.", false],
    ["vault is locked", false],
    ["Connection canceled", false],
    ["Host key verification rejected", false],
  ])("%j retried: %s", (m, retry) => expect(shouldAutoReconnect(m)).toBe(retry));
});

it("palette: theme keys first, fixed values for unknown themes", () => {
  expect(terminalPalette("zorvyn-light")).toMatchObject({ background: "#FFFFFF", foreground: "#383A42", red: "#E45649" });
  expect(terminalPalette("gone")).toMatchObject({ background: "#06080D", cursor: "#22D3B7", green: "#22D3B7" });
});

it("GPU slots: at most twelve, freed by release", () => {
  const ids = Array.from({ length: MAX_GPU_SLOTS + 1 }, (_, i) => `s${i}`);
  const got = ids.map(acquireGpuSlot);
  expect(got.filter(Boolean)).toHaveLength(MAX_GPU_SLOTS);
  expect(got[MAX_GPU_SLOTS]).toBe(false);
  releaseGpuSlot("s0");
  expect(acquireGpuSlot(ids[MAX_GPU_SLOTS])).toBe(true);
  ids.forEach(releaseGpuSlot);
});
