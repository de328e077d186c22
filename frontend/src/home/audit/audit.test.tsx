// The audit log view: relative times, filters, badge colours, retention and the CSV export as
// tables; the section's model and the settings page on the mock bridge.
import { act, createElement } from "react";
import Papa from "papaparse";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, type MockBridge } from "../../core/bridge";
import { resetConfigQueue, useConfigStore } from "../../core/config-store";
import type { ZorvynConfig } from "../../core/config-types";
import { byText, click, flush, keyDown, mount, typeInto, unmount } from "../../settings/test-dom";
import { createAuditLogStore, READ_LIMIT } from "./audit-model";
import { AuditLogSection } from "./AuditLogSection";
import { AuditSettingsPage } from "./AuditSettingsPage";
import {
  auditCsv,
  clampRetention,
  csvFileName,
  eventTone,
  filterEvents,
  indexEvents,
  localDateTime,
  relativeTime,
  type AuditEvent,
  type Category,
} from "./audit-rules";

vi.setConfig({ testTimeout: 20_000 });

const NOW = Date.UTC(2025, 2, 10, 12, 0, 0);
const S = 1000;
const M = 60 * S;
const H = 60 * M;
const D = 24 * H;

describe("relative time", () => {
  it.each([
    [0, "just now"],
    [4999, "just now"],
    [-30 * S, "just now"],
    [5 * S, "5s ago"],
    [59.9 * S, "59s ago"],
    [90 * S, "1 min ago"],
    [59 * M + 59 * S, "59 min ago"],
    [H, "1 hr ago"],
    [23.99 * H, "23 hr ago"],
    [D, "yesterday"],
    [36 * H, "yesterday"],
    [2 * D, "2 days ago"],
    [29.9 * D, "29 days ago"],
  ])("%d ms ago reads %s", (ago, text) => {
    expect(relativeTime(NOW - ago, NOW)).toBe(text);
  });

  it("30 days and more is the short date in the user's locale", () => {
    const ts = NOW - 40 * D;
    expect(relativeTime(ts, NOW, "en-GB")).toBe(new Date(ts).toLocaleDateString("en-GB", { dateStyle: "short" }));
    expect(relativeTime(ts, NOW, "en-GB")).toMatch(/^\d\d\/\d\d\/\d{4}$/);
  });

  it("the full local time reads as toLocaleString; a time no date can hold gives no text and no throw", () => {
    expect(localDateTime(NOW - 40 * D)).toBe(new Date(NOW - 40 * D).toLocaleString());
    expect(localDateTime(NOW, "de-DE")).toBe(new Date(NOW).toLocaleString("de-DE"));
    expect(localDateTime(-1e17)).toBe("");
    expect(relativeTime(-1e17, NOW)).toBe("\u2014");
  });
});

const ev = (event: string, user = "zt", host = "web.lan", detail = "-", ts = NOW): AuditEvent => ({ ts, event, user, host, detail });
const all = indexEvents([
  ev("connect"),
  ev("disconnect"),
  ev("auth_fail", "root", "db.lan"),
  ev("key_add"),
  ev("key_change"),
  ev("tunnel", "zt", "bastion", "Postgres via web.lan"),
  ev("mcp_list_connections", "-", "-", "MCP listed 3 connection(s)"),
  ev("mcp_run_command", "zt", "web.lan", "uptime"),
  ev("mcp_run_command_error"),
  ev("mcp_command_denied", "zt", "db.lan", "root password in detail"),
]);

describe("filters", () => {
  it.each<[Category, string, string[]]>([
    ["all events", "", all.map((e) => e.event)],
    ["connect", "", ["connect", "disconnect"]],
    ["auth", "", ["auth_fail", "key_add", "key_change"]],
    ["error", "", ["auth_fail", "mcp_run_command_error", "mcp_command_denied"]],
    ["mcp", "", ["mcp_list_connections", "mcp_run_command", "mcp_run_command_error", "mcp_command_denied"]],
    ["all events", "DB.LAN", ["auth_fail", "mcp_command_denied"]],
    ["all events", "root", ["auth_fail"]],
    ["all events", "KEY_", ["key_add", "key_change"]],
    ["error", "db", ["auth_fail", "mcp_command_denied"]],
    // The detail is not searched, and the search never runs across two fields.
    ["all events", "password", []],
    ["all events", "lanzt", []],
  ])("%s + %j", (category, text, events) => {
    expect(filterEvents(all, category, text).map((e) => e.event)).toEqual(events);
  });

  it("badge colours", () => {
    expect(all.map((e) => [e.event, eventTone(e.event)])).toEqual([
      ["connect", "teal"],
      ["disconnect", "indigo"],
      ["auth_fail", "danger"],
      ["key_add", "indigo"],
      ["key_change", "warning"],
      ["tunnel", "indigo"],
      ["mcp_list_connections", "indigo"],
      ["mcp_run_command", "teal"],
      ["mcp_run_command_error", "danger"],
      ["mcp_command_denied", "danger"],
    ]);
    expect(eventTone("something_new")).toBe("indigo");
  });

  // A few ms each on a quiet machine; the bound holds under a loaded one and still catches a
  // filter that grows with the square of the records.
  it("50,000 records filter fast enough per keystroke", () => {
    const many = indexEvents(
      Array.from({ length: 50_000 }, (_, i) =>
        ev(i % 7 === 0 ? "auth_fail" : "connect", `user${i % 311}`, `host-${i % 997}.example.net`, `detail ${i}`, NOW - i * S),
      ),
    );
    const started = performance.now();
    let found = 0;
    for (const q of ["h", "ho", "hos", "host-9", "host-99", "host-996"]) found = filterEvents(many, "error", q).length;
    const perQuery = (performance.now() - started) / 6;
    expect(found).toBeGreaterThan(0);
    expect(perQuery).toBeLessThan(250);
  });
});

const parse = (csv: string) => Papa.parse<string[]>(csv, { newline: "\n" }).data;

describe("CSV export", () => {
  it("header, UTC times unquoted, every other field quoted, quotes doubled, no final line feed", () => {
    const csv = auditCsv([
      ev("connect", "zt", "web.lan", 'said "hi", then left', Date.UTC(2025, 0, 2, 3, 4, 5, 678)),
      ev("disconnect", "-", "-", "-", Date.UTC(1999, 11, 31, 23, 59, 59)),
    ]);
    expect(csv).toBe(
      [
        "Time,Event,User,Host,Detail",
        '2025-01-02 03:04:05,"connect","zt","web.lan","said ""hi"", then left"',
        '1999-12-31 23:59:59,"disconnect","-","-","-"',
      ].join("\n"),
    );
    expect(parse(csv)[1][4]).toBe('said "hi", then left');
  });

  it.each([
    ["=HYPERLINK(\"http://x\")", "'=HYPERLINK(\"http://x\")"],
    ["+1+2", "'+1+2"],
    ["-2+3", "'-2+3"],
    ["@SUM(A1)", "'@SUM(A1)"],
    ["\tcmd", "'\tcmd"],
    ["\rcmd", "'\rcmd"],
    ["\u0001x", "'\u0001x"],
    // A formula on a first line is caught although more lines follow.
    ["=1+1\nsecond line", "'=1+1\nsecond line"],
    // The writers' "-" for "none", and text that only holds those characters later, stay as they are.
    ["-", "-"],
    ["a=b", "a=b"],
    ["uptime -p", "uptime -p"],
    ["", ""],
  ])("cell %j is exported as %j", (detail, exported) => {
    const csv = auditCsv([ev("mcp_run_command", detail, detail, detail)]);
    expect(parse(csv)[1].slice(2)).toEqual([exported, exported, exported]);
  });

  it("no rows gives the header alone; a time no date can hold stays empty", () => {
    expect(auditCsv([])).toBe("Time,Event,User,Host,Detail");
    expect(auditCsv([ev("connect", "a", "b", "c", 8.64e15 + 1)])).toBe('Time,Event,User,Host,Detail\n,"connect","a","b","c"');
  });

  it("the file is named after today's UTC date", () => {
    expect(csvFileName(Date.UTC(2025, 0, 5, 23, 30))).toBe("zorvyn-audit-2025-01-05.csv");
  });
});

describe("retention", () => {
  it.each([
    ["5000", 5000],
    ["70000", 50000],
    ["50", 100],
    ["", 100],
    ["-3", 100],
    ["2500.7", 2500],
    ["abc", 100],
  ])("%j stores %d", (typed, stored) => {
    expect(clampRetention(typed)).toBe(stored);
  });
});

// ---- mounted ----------------------------------------------------------------------------------

let bridge: MockBridge;
let saved: ZorvynConfig[];
let log: AuditEvent[];
const initialConfig = useConfigStore.getState();

beforeEach(() => {
  resetConfigQueue();
  saved = [];
  log = [ev("connect", "zt", "web.lan", "ok", NOW), ev("auth_fail", "root", "db.lan", "-", NOW)];
  bridge = installMockBridge({
    audit_log_read: (a) => log.slice(0, a.limit as number),
    audit_log_clear: () => ((log = []), null),
    config_save: (a) => (saved.push(a.config as ZorvynConfig), null),
  });
  useConfigStore.setState(
    { ...initialConfig, config: { version: 2, groups: [], connections: [], auditSettings: { other: 1 } }, isLoaded: true, vaultStatus: "unlocked" },
    true,
  );
});
afterEach(() => unmount());

describe("audit log section", () => {
  it("reads the newest 2000 once per build; a failed read shows an empty, loaded list", async () => {
    const m = createAuditLogStore();
    expect(m.getState().loaded).toBe(false);
    await m.getState().load();
    expect(bridge.calls.filter((c) => c.cmd === "audit_log_read").map((c) => c.args)).toEqual([{ limit: READ_LIMIT }]);
    expect(m.getState().events.map((e) => e.event)).toEqual(["connect", "auth_fail"]);
    m.getState().setCategory("error");
    const { events, category, text } = m.getState();
    expect(filterEvents(events, category, text).map((e) => e.event)).toEqual(["auth_fail"]);

    bridge.fail("audit_log_read", "failed to read audit log");
    const failed = createAuditLogStore();
    await failed.getState().load();
    expect(failed.getState()).toMatchObject({ events: [], loaded: true });
  });

  it("Export CSV downloads what the filters let through, through the page's download helper", async () => {
    const blobs: Blob[] = [];
    const names: string[] = [];
    const made = vi.spyOn(URL, "createObjectURL").mockImplementation((b) => (blobs.push(b as Blob), "blob:zorvyn/1"));
    const clicked = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download);
    });
    try {
      await mount(createElement(AuditLogSection));
      await vi.waitFor(() => expect(document.body.textContent).toContain("2 entries"));
      await click(byText("error"));
      await click(document.querySelector('[data-testid="audit-export"]')!);
      expect(names).toEqual([csvFileName(Date.now())]);
      expect(blobs[0].type).toBe("text/csv");
      expect(await blobs[0].text()).toBe('Time,Event,User,Host,Detail\n2025-03-10 12:00:00,"auth_fail","root","db.lan","-"');
    } finally {
      made.mockRestore();
      clicked.mockRestore();
    }
  });

  it("the count follows both filters", async () => {
    await mount(createElement(AuditLogSection));
    await vi.waitFor(() => expect(document.body.textContent).toContain("2 entries"));
    await click(byText("auth"));
    expect(document.body.textContent).toContain("1 entries");
    await typeInto(document.querySelector("input")!, "web");
    await vi.waitFor(() => expect(document.body.textContent).toContain("No log entries matching your filter."));
    expect(document.body.textContent).toContain("0 entries");
  });
});

describe("audit settings page", () => {
  const field = () => document.querySelector('input[aria-label="Max audit log lines"]') as HTMLInputElement;

  it("shows 5000 when unset and saves the clamped value only once the field is left", async () => {
    await mount(createElement(AuditSettingsPage));
    expect(field().value).toBe("5000");
    await act(async () => field().focus());
    await typeInto(field(), "7");
    await typeInto(field(), "70");
    await typeInto(field(), "70000");
    // Half-typed values would make the back end trim the log at its next write: nothing is saved yet.
    expect(saved).toHaveLength(0);
    await keyDown(field(), { key: "Enter" });
    await vi.waitFor(() => expect(saved).toHaveLength(1));
    expect(saved[0].auditSettings).toEqual({ other: 1, maxAuditLogLines: 50000 });
    await flush();
    expect(field().value).toBe("50000");
    await typeInto(field(), "");
    await keyDown(field(), { key: "Enter" });
    await vi.waitFor(() => expect(saved).toHaveLength(2));
    expect(saved[1].auditSettings!.maxAuditLogLines).toBe(100);
  });

  it("clearing asks first; Cancel clears nothing, Clear Log clears and says so", async () => {
    await mount(createElement(AuditSettingsPage));
    await click(byText("Clear Log"));
    expect(document.body.textContent).toContain("Clear audit log?");
    await click(byText("Cancel"));
    expect(bridge.calls.some((c) => c.cmd === "audit_log_clear")).toBe(false);
    await click(byText("Clear Log"));
    const confirm = [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent === "Clear Log")!;
    await click(confirm);
    await vi.waitFor(() => expect(document.body.textContent).toContain("Log cleared."));
    expect(bridge.calls.filter((c) => c.cmd === "audit_log_clear")).toHaveLength(1);
    expect(log).toEqual([]);
  });
});
