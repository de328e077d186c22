// Snippets and known hosts: the line-joining rule, tags and the filter as tables; the section,
// dialog, sidebar and known hosts list mounted on the real stores over the mock bridge.
import { createElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, type MockBridge } from "../../core/bridge";
import { resetConfigQueue, useConfigStore } from "../../core/config-store";
import type { KnownHost, Snippet, ZorvynConfig } from "../../core/config-types";
import { byText, click, flush, keyDown, mount, typeInto, unmount } from "../../settings/test-dom";
import { REFIT_EVENT, useShellUi } from "../../shell/shell-ui";
import { useToasts } from "../../shell/toasts";
import { registerLiveTerminal, unregisterLiveTerminal } from "../../terminal/sessions";
import { KnownHostsSection } from "./KnownHostsSection";
import { SnippetSidebar } from "./SnippetSidebar";
import { SnippetsSection } from "./SnippetsSection";
import { addTag, ALL_TAGS, filterSnippets, joinSnippetLines, snippetInput, tagList } from "./snippet-rules";

vi.setConfig({ testTimeout: 20_000 });

describe("one line for the shell", () => {
  it.each([
    ["two commands", "cd /srv\nls -la", "cd /srv; ls -la"],
    ["&& carries on with a space, then '; '", "apt update &&\napt upgrade -y\nreboot", "apt update && apt upgrade -y; reboot"],
    ["a trailing backslash joins the indented next line", "make \\\n    install", "make install"],
    ["backslash with blanks before it", "tar -czf a.tgz   \\\n  dir", "tar -czf a.tgz dir"],
    ["pipes and ||", "cat log |\ngrep err ||\necho none", "cat log | grep err || echo none"],
    ["blank and white-space lines are dropped, CRLF endings too", "\r\n  echo a  \r\n\t \r\n\necho b\r\n", "echo a; echo b"],
    ["nothing but blanks", " \n\t\n", ""],
    ["empty", "", ""],
    ["one line is trimmed", "   uptime   ", "uptime"],
    ["a line already ending its command gets no second ';'", "cd /srv;\nls", "cd /srv; ls"],
    ["a background job stays one", "sleep 5 &\necho started", "sleep 5 & echo started"],
    ["a loop's body follows its 'do'", "for f in *.log; do\n  gzip \"$f\"\ndone", 'for f in *.log; do gzip "$f"; done'],
    ["if / then / else / fi", "if [ -f x ]\nthen\necho yes\nelse\necho no\nfi", "if [ -f x ]; then echo yes; else echo no; fi"],
    ["a function body follows '{'", "greet() {\necho hi\n}", "greet() { echo hi; }"],
    ["'do' as a plain word still ends its command", "echo what to do\nls", "echo what to do; ls"],
    ["whole-line comments are dropped", "#!/bin/sh\n# show disks\ndf -h\n  # done", "df -h"],
  ])("%s", (_name, command, line) => {
    expect(joinSnippetLines(command)).toBe(line);
  });

  it("Run sends the line with one line feed, and an empty command as the line feed alone", () => {
    expect(snippetInput("cd /srv\nls -la")).toBe("cd /srv; ls -la\n");
    expect(snippetInput("  \n")).toBe("\n");
  });
});

describe("tags", () => {
  it.each([
    ["Prod, ' prod ' and PROD are one tag", [], ["Prod", "  prod ", "PROD"], ["prod"]],
    ["blank input adds nothing", ["db"], ["", "   "], ["db"]],
    ["order of first entry is kept", [], ["web", "DB", "Web", "cache"], ["web", "db", "cache"]],
  ])("%s", (_name, start, typed, result) => {
    let tags: string[] = start as string[];
    for (const t of typed as string[]) tags = addTag(tags, t);
    expect(tags).toEqual(result);
  });

  it("the tag list is 'all' then the distinct tags in code-unit order", () => {
    const s = (tags: string[]) => ({ id: "x", label: "x", tags, command: "x" });
    expect(tagList([])).toEqual([ALL_TAGS]);
    expect(tagList([s(["web", "Zeta"]), s(["db", "web"]), s(["äb"])])).toEqual(["all", "Zeta", "db", "web", "äb"]);
  });

  it("tag filter and search together; search covers label, description and command", () => {
    const list: Snippet[] = [
      { id: "1", label: "Backup db", tags: ["db"], command: "pg_dump app" },
      { id: "2", label: "Vacuum", tags: ["db"], command: "vacuumdb" },
      { id: "3", label: "Home backup", tags: ["files"], command: "rsync ~ /mnt" },
      { id: "4", label: "Dump", description: "nightly BACKUP", tags: ["db"], command: "x" },
      { id: "5", label: "Run", tags: ["db"], command: "backup.sh" },
    ];
    expect(filterSnippets(list, "db", "backup").map((s) => s.id)).toEqual(["1", "4", "5"]);
    expect(filterSnippets(list, ALL_TAGS, "backup").map((s) => s.id)).toEqual(["1", "3", "4", "5"]);
    expect(filterSnippets(list, "db", "").map((s) => s.id)).toEqual(["1", "2", "4", "5"]);
  });
});

// ---- mounted views --------------------------------------------------------------------------

let bridge: MockBridge;
let saved: ZorvynConfig[];
let failSave: string | null;
const initialConfig = useConfigStore.getState();

function load(config: Partial<ZorvynConfig>) {
  useConfigStore.setState(
    { ...initialConfig, config: { version: 2, groups: [], connections: [], ...config }, isLoaded: true, vaultStatus: "unlocked" },
    true,
  );
}

beforeEach(() => {
  resetConfigQueue();
  saved = [];
  failSave = null;
  bridge = installMockBridge({
    config_save: (a) => {
      if (failSave) throw failSave;
      saved.push(a.config as ZorvynConfig);
      return null;
    },
    terminal_input: () => null,
  });
});
afterEach(() => unmount());

const input = (sel: string) => document.querySelector(sel) as HTMLInputElement;

describe("snippets section", () => {
  it("the dialog stores tags normalised and once, and the record trimmed", async () => {
    load({ snippets: [] });
    await mount(createElement(SnippetsSection));
    expect(document.body.textContent).toContain("No snippets yet");
    await click(byText("New snippet"));
    await typeInto(input("#snippet-label"), "  Disk usage  ");
    for (const t of ["Prod", "  prod ", "PROD", "Web"]) {
      await typeInto(input("#snippet-tag"), t);
      await keyDown(input("#snippet-tag"), { key: "Enter" });
    }
    expect(input("#snippet-tag").value).toBe("");
    expect(document.querySelector('[data-testid="dialog-tags"]')!.textContent).toBe("prod×web×");
    await typeInto(input("#snippet-command"), "\n  df -h  \n");
    // Enter in the tag field added tags; it did not save the dialog.
    expect(saved).toHaveLength(0);
    await click(byText("Create Snippet"));
    await vi.waitFor(() => expect(saved).toHaveLength(1));
    const [s] = saved[0].snippets!;
    expect(s).toMatchObject({ label: "Disk usage", tags: ["prod", "web"], command: "df -h" });
    expect("description" in JSON.parse(JSON.stringify(s))).toBe(false);
    await flush();
    expect(document.querySelector('[data-testid="snippet-dialog"]')).toBeNull();
    // One tag exists now: the chips "all" and each tag.
    const chips = [...document.querySelectorAll('[aria-label="Tags"] button')].map((b) => b.textContent);
    expect(chips).toEqual(["all", "prod", "web"]);
  });

  it("a failed save keeps the dialog open with its text and the cause", async () => {
    load({ snippets: [] });
    await mount(createElement(SnippetsSection));
    await click(byText("New snippet"));
    await typeInto(input("#snippet-label"), "uptime");
    await typeInto(input("#snippet-command"), "uptime");
    failSave = "failed to write config tmp file: No space left on device";
    await click(byText("Create Snippet"));
    await vi.waitFor(() => expect(document.querySelector('[role="alert"]')?.textContent).toContain("No space left on device"));
    expect(input("#snippet-label").value).toBe("uptime");
    expect(useConfigStore.getState().config.snippets).toEqual([]);
  });

  it("editing clears a description that was emptied; deleting asks first", async () => {
    load({ snippets: [{ id: "s1", label: "Logs", description: "tail the log", tags: [], command: "tail -f x" }] });
    await mount(createElement(SnippetsSection));
    expect(document.body.textContent).toContain("No tags");
    await click(byText("Edit"));
    await typeInto(input("#snippet-description"), "   ");
    await click(byText("Save Changes"));
    await vi.waitFor(() => expect(saved).toHaveLength(1));
    expect(JSON.parse(JSON.stringify(saved[0].snippets))).toEqual([{ id: "s1", label: "Logs", tags: [], command: "tail -f x" }]);
    await flush();
    await click(byText("Delete"));
    expect(document.body.textContent).toContain("Delete snippet?");
    expect(document.body.textContent).toContain("This will permanently remove Logs.");
    expect(saved).toHaveLength(1);
    await click([...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent === "Delete")!);
    await vi.waitFor(() => expect(saved.at(-1)!.snippets).toEqual([]));
  });

  it("search with no match names the search text", async () => {
    load({ snippets: [{ id: "s1", label: "Logs", tags: ["ops"], command: "tail" }] });
    await mount(createElement(SnippetsSection));
    await typeInto(document.querySelector('input[placeholder="Search snippets…"]')!, "zzz");
    expect(document.body.textContent).toContain('No snippets matching "zzz"');
    expect(document.body.textContent).toContain("0 saved");
  });
});

describe("snippet sidebar", () => {
  it("Run sends the joined command to the tab's own terminal session", async () => {
    load({ snippets: [{ id: "s1", label: "Update", tags: ["a", "b", "c"], command: "apt update &&\napt upgrade -y\nreboot" }] });
    await mount(createElement(SnippetSidebar, { sessionId: "pane-7" }));
    // At most two tags per row.
    expect(document.querySelector('[data-snippet-id="s1"]')!.textContent).not.toContain("c");
    const focused: string[] = [];
    const terminal = (id: string) => ({ dispose() {}, focus: () => focused.push(id) });
    const [mine, other] = [terminal("pane-7"), terminal("pane-8")];
    registerLiveTerminal("pane-7", mine);
    registerLiveTerminal("pane-8", other);
    await click(byText("Run"));
    unregisterLiveTerminal("pane-7", mine);
    unregisterLiveTerminal("pane-8", other);
    expect(bridge.calls.filter((c) => c.cmd === "terminal_input").map((c) => c.args)).toEqual([
      { sessionId: "pane-7", data: "apt update && apt upgrade -y; reboot\n" },
    ]);
    // The terminal it ran in has the keyboard again.
    expect(focused).toEqual(["pane-7"]);
    await typeInto(document.querySelector('input[placeholder="Filter snippets…"]')!, "nothing");
    expect(document.body.textContent).toContain("No matching snippets");
  });

  it("opened by its toggle it takes the keyboard on its filter, once; mounted otherwise it leaves the focus alone", async () => {
    load({ snippets: [{ id: "s1", label: "Uptime", tags: [], command: "uptime" }] });
    useShellUi.setState({ snippetsOpen: false, snippetsWantFocus: false });
    // The toggle asks the terminals to refit a moment later; waited for, so it cannot land after
    // the file's page has gone.
    const refitted = new Promise((resolve) => window.addEventListener(REFIT_EVENT, resolve, { once: true }));
    useShellUi.getState().toggleSnippets();
    await mount(createElement(SnippetSidebar, { sessionId: "pane-1" }));
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Filter snippets");
    unmount();
    // A tab opened while the sidebar is shown: the sidebar it brings does not take the keyboard.
    await mount(createElement(SnippetSidebar, { sessionId: "pane-2" }));
    expect(document.activeElement).toBe(document.body);
    await refitted;
  });

  it("a Run the terminal refuses says so", async () => {
    installMockBridge({
      terminal_input: () => {
        throw "terminal session not found";
      },
    });
    load({ snippets: [{ id: "s1", label: "Uptime", tags: [], command: "uptime" }] });
    await mount(createElement(SnippetSidebar, { sessionId: "gone" }));
    useToasts.getState().toasts.forEach((t) => useToasts.getState().dismiss(t.id));
    await click(byText("Run"));
    await flush();
    expect(useToasts.getState().toasts.map((t) => t.text)).toEqual(["Failed to run snippet: terminal session not found"]);
  });
});

describe("known hosts", () => {
  const hosts: KnownHost[] = [
    { host: "10.0.0.5", port: 22, fingerprint: "abcdefgh" },
    { host: "git.lan", port: 2222, fingerprint: "Qm9vdHN0cmFwcGVkIGZpbmdlcnByaW50IGJ5dGVzIGhlcmU=" },
    { host: "git.lan", port: 22, fingerprint: "OTHER" },
  ];

  it("shows short fingerprints whole, long ones cut at 32 characters, and no invented key type", async () => {
    load({ knownHosts: hosts });
    await mount(createElement(KnownHostsSection));
    const shown = [...document.querySelectorAll('[data-testid="fingerprint-text"]')].map((e) => e.textContent);
    expect(shown).toEqual(["SHA256:abcdefgh…", "SHA256:Qm9vdHN0cmFwcGVkIGZpbmdlcnByaW50…", "SHA256:OTHER…"]);
    expect(document.body.textContent).not.toMatch(/ED25519|RSA|ECDSA/);
    expect(document.body.textContent).toContain("3 of 3 entries");
    await typeInto(document.querySelector("input")!, "GIT.LAN");
    expect(document.body.textContent).toContain("2 of 3 entries");
    await typeInto(document.querySelector("input")!, "nope");
    expect(document.body.textContent).toContain('No entries matching "nope"');
  });

  it("Remove drops only that host and port and saves", async () => {
    load({ knownHosts: hosts });
    await mount(createElement(KnownHostsSection));
    await click(document.querySelector('[data-known-host="git.lan:2222"] button')!);
    await vi.waitFor(() => expect(saved).toHaveLength(1));
    expect(saved[0].knownHosts!.map((k) => `${k.host}:${k.port}`)).toEqual(["10.0.0.5:22", "git.lan:22"]);
  });
});
