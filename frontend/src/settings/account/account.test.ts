import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createElement } from "react";
import { installMockBridge, type MockBridge } from "../../core/bridge";
import { resetConfigQueue, useConfigStore } from "../../core/config-store";
import { emptyConfig, type ZorvynConfig } from "../../core/config-types";
import { flush, mount, typeInto, unmount } from "../test-dom";
import { consoleAllowed, resetConsoleUrl, setConsoleFetch, stopAccountTimer, useAccountStore, type AccountInfo } from "./account-store";
import { AccountPage, codeDigits } from "./AccountPage";
import { NotificationsPopover } from "./Notifications";
import { downloadPercent, resetUpdateHandle, useUpdateStore } from "./update-store";

// Mounted views on a loaded machine (CI has two cores) take longer than the default 5 s.
vi.setConfig({ testTimeout: 20_000 });

const initialConfig = useConfigStore.getState();
const initialAccount = useAccountStore.getState();
const initialUpdate = useUpdateStore.getState();

/** The console's three paths, answered the way the web console does. */
function console_(opts: { meStatus?: number; user?: Record<string, unknown>; verify?: (code: string) => Response | null } = {}) {
  const calls: { url: string; init?: RequestInit }[] = [];
  setConsoleFetch(async (url, init) => {
    calls.push({ url, init });
    if (url.endsWith("/api/auth/verify-device-code")) {
      const { code } = JSON.parse(String(init?.body));
      const custom = opts.verify?.(code);
      if (custom) return custom;
      if (code !== "123456") return new Response(JSON.stringify({ error: "Code expired" }), { status: 400 });
      return Response.json({ token: "tok-1", user: { id: "u1", email: "ada@example.com", fullName: "Ada Lovelace", plan: "pro" } });
    }
    if (url.endsWith("/api/auth/me")) {
      if (opts.meStatus && opts.meStatus !== 200) return new Response("{}", { status: opts.meStatus });
      return Response.json({ user: opts.user ?? { id: "u1", email: "ada@new.example", username: "ada" } });
    }
    return new Response("not found", { status: 404 });
  });
  return calls;
}

let token: string | null;
let saved: ZorvynConfig[];
let bridge: MockBridge;

beforeEach(() => {
  resetConfigQueue();
  resetConsoleUrl();
  token = null;
  saved = [];
  useConfigStore.setState({ ...initialConfig, config: emptyConfig(), isLoaded: true, vaultStatus: "unlocked" }, true);
  useAccountStore.setState(initialAccount, true);
  bridge = installMockBridge({
    account_console_url: () => "https://console.test/",
    open_url: () => null,
    account_read_token: () => token,
    account_write_token: (a) => ((token = String(a.token)), null),
    account_delete_token: () => ((token = null), null),
    config_save: (a) => (saved.push(a.config as ZorvynConfig), null),
  });
});
afterEach(() => {
  stopAccountTimer();
  setConsoleFetch(null);
  unmount();
});

describe("account", () => {
  it.each([
    ["https://console.example.com", true],
    ["http://localhost:3000", true],
    ["http://127.0.0.1:9", true],
    ["http://console.example.com", false],
    ["http://localhost.evil.example", false],
    ["https://user:pw@console.example.com", false],
    ["javascript:alert(1)", false],
    ["", false],
  ])("console address %j allowed: %s", (url, ok) => {
    expect(consoleAllowed(url)).toBe(ok);
  });

  it("links with the 6-digit code: token to the back end, details into the configuration", async () => {
    const calls = console_();
    await useAccountStore.getState().openLinkFlow();
    expect(bridge.calls.find((c) => c.cmd === "open_url")?.args).toEqual({ url: "https://console.test/link-device" });
    expect(useAccountStore.getState().status).toBe("verifying");
    await useAccountStore.getState().submitCode("123456");
    const s = useAccountStore.getState();
    expect(s.status).toBe("linked");
    expect(s.account).toMatchObject({ userId: "u1", email: "ada@example.com", username: "", fullName: "Ada Lovelace", plan: "pro" });
    expect(Date.parse(s.account!.linkedAt)).toBeGreaterThan(Date.now() - 5000);
    expect(token).toBe("tok-1");
    expect(saved.at(-1)!.account).toEqual(s.account);
    expect(calls[0].init).toMatchObject({ method: "POST", headers: { "Content-Type": "application/json" }, body: '{"code":"123456"}' });
  });

  it.each([
    [new Response(JSON.stringify({ error: "Code expired" }), { status: 400 }), "Code expired"],
    [new Response("<html>", { status: 500 }), "Invalid code"],
    [new Response("{}", { status: 400 }), "Invalid code"],
  ])("a refused code leaves status error with %s", async (answer, message) => {
    console_({ verify: () => answer as Response });
    await useAccountStore.getState().submitCode("000000");
    expect(useAccountStore.getState()).toMatchObject({ status: "error", error: message, account: null });
    expect(token).toBeNull();
  });

  it("refresh merges the console's answer, a 401 unlinks and clears the details, an unreachable console changes nothing", async () => {
    const stored: AccountInfo = { userId: "u1", email: "old@x", username: "", fullName: "Ada", plan: "pro", linkedAt: "2024-01-01T00:00:00.000Z" };
    useConfigStore.setState({ config: { ...emptyConfig(), account: stored } });
    token = "tok-1";
    const calls = console_();
    useAccountStore.getState().init();
    await vi.waitFor(() => expect(useAccountStore.getState().account?.email).toBe("ada@new.example"));
    expect(useAccountStore.getState().account).toEqual({ ...stored, email: "ada@new.example", username: "ada" });
    expect(calls[0].init?.headers).toEqual({ Authorization: "Bearer tok-1" });

    setConsoleFetch(async () => {
      throw new TypeError("Load failed");
    });
    await useAccountStore.getState().refresh();
    expect(useAccountStore.getState().status).toBe("linked");

    console_({ meStatus: 500 });
    await useAccountStore.getState().refresh();
    expect(useAccountStore.getState().status).toBe("linked");

    console_({ meStatus: 401 });
    await useAccountStore.getState().refresh();
    expect(useAccountStore.getState()).toMatchObject({ status: "unlinked", account: null });
    expect(token).toBeNull();
    expect(saved.at(-1)!.account).toBeUndefined();
    expect(useConfigStore.getState().config.account).toBeUndefined();
  });

  it("without a token refresh says unlinked; after a reload without details the store starts unlinked", async () => {
    console_();
    useAccountStore.getState().init();
    expect(useAccountStore.getState().status).toBe("unlinked");
    useAccountStore.setState({ status: "linked" });
    await useAccountStore.getState().refresh();
    expect(useAccountStore.getState().status).toBe("unlinked");
  });

  it("a code pasted with a hyphen and a space keeps its six digits and is submitted once", async () => {
    const calls = console_();
    expect(codeDigits("12-34 56")).toBe("123456");
    expect(codeDigits("1234567")).toBe("123456");
    useAccountStore.setState({ status: "verifying" });
    await mount(createElement(AccountPage));
    const field = document.querySelector('input[aria-label="6-digit code"]') as HTMLInputElement;
    await typeInto(field, "12-34 56");
    expect(field.value).toBe("123456");
    await vi.waitFor(() => expect(useAccountStore.getState().status).toBe("linked"));
    expect(calls.filter((c) => c.url.endsWith("/verify-device-code")).map((c) => c.init?.body)).toEqual(['{"code":"123456"}']);
    expect(document.body.textContent).toContain("Ada Lovelace");
    expect(document.body.textContent).toContain("@");
  });
});

describe("updates", () => {
  beforeEach(() => {
    useUpdateStore.setState(initialUpdate, true);
    resetUpdateHandle();
  });

  function updater(opts: { update?: unknown; supported?: boolean | "fail"; events?: unknown[]; install?: "ok" | "fail" }) {
    const b: MockBridge = installMockBridge({
      "plugin:updater|check": () => opts.update ?? null,
      updater_supported: () => {
        if (opts.supported === "fail") throw "no";
        return opts.supported ?? true;
      },
      "plugin:event|listen": () => null,
      "plugin:updater|download_and_install": async (a) => {
        const id = (a.onEvent as { toJSON(): { __channel: string } }).toJSON().__channel;
        for (const e of opts.events ?? []) b.emit(`zorvyn://channel/${id}`, e);
        if (opts.install === "fail") throw "signature verification failed: the package does not match its signature";
        return null;
      },
      "plugin:process|restart": () => null,
    });
    return b;
  }

  it("walks idle, checking, available, downloading, ready; progress is the sum of the chunks", async () => {
    const seen: string[] = [];
    const off = useUpdateStore.subscribe((s) => seen.at(-1) !== s.status && seen.push(s.status));
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const b = installMockBridge({
      "plugin:updater|check": () => ({ rid: 7, version: "9.9.9", body: "Fixes" }),
      updater_supported: () => true,
      "plugin:updater|download_and_install": async (a) => {
        const id = (a.onEvent as { toJSON(): { __channel: string } }).toJSON().__channel;
        b.emit(`zorvyn://channel/${id}`, { event: "Started", data: { contentLength: 400 } });
        b.emit(`zorvyn://channel/${id}`, { event: "Progress", data: { chunkLength: 100 } });
        b.emit(`zorvyn://channel/${id}`, { event: "Progress", data: { chunkLength: 50 } });
        await gate;
        b.emit(`zorvyn://channel/${id}`, { event: "Finished" });
        return null;
      },
    });
    await mount(createElement(NotificationsPopover));
    expect(document.body.textContent).toContain("No notifications yet");
    await useUpdateStore.getState().checkForUpdates();
    await flush();
    expect(document.body.textContent).toContain("Update available — v9.9.9");
    expect(document.body.textContent).toContain("Fixes");
    const done = useUpdateStore.getState().downloadAndInstall();
    await vi.waitFor(() => expect(useUpdateStore.getState().downloaded).toBe(150));
    await flush();
    expect(document.querySelector('[data-testid="update-progress"]')!.textContent).toBe("Downloading… 38%");
    release();
    await done;
    await flush();
    expect(document.body.textContent).toContain("Update ready to install");
    expect(document.body.textContent).toContain("Restart & Update");
    expect(b.calls.find((c) => c.cmd === "plugin:updater|download_and_install")!.args.rid).toBe(7);
    off();
    expect(seen).toEqual(["checking", "available", "downloading", "ready"]);
  });

  it("a package that fails its check ends in error even after its Finished event", async () => {
    updater({ update: { rid: 1, version: "9.9.9" }, events: [{ event: "Started", data: {} }, { event: "Finished" }], install: "fail" });
    await useUpdateStore.getState().checkForUpdates();
    await useUpdateStore.getState().downloadAndInstall();
    expect(useUpdateStore.getState().status).toBe("error");
    await mount(createElement(NotificationsPopover));
    expect(document.body.textContent).toContain("Couldn't check for updates");
  });

  it("a Started event without a length hides the percentage while Downloading… shows", () => {
    expect(downloadPercent(1000, null)).toBeNull();
    expect(downloadPercent(1, 3)).toBe(33);
  });

  it.each([
    [true, true, "Download & Install"],
    [false, false, "Open download page"],
    ["fail", true, "Download & Install"],
  ] as const)("updater_supported %s: canAutoUpdate %s, offering %s", async (supported, can, action) => {
    updater({ update: { rid: 1, version: "2.0.0" }, supported });
    await useUpdateStore.getState().checkForUpdates();
    expect(useUpdateStore.getState()).toMatchObject({ status: "available", canAutoUpdate: can });
    await mount(createElement(NotificationsPopover));
    expect([...document.querySelectorAll("button")].map((b) => b.textContent)).toEqual([action]);
    expect(document.body.textContent!.includes("Installed from a .deb package — update via the download page.")).toBe(!can);
  });

  it("nothing newer: up to date; a failed check: error; no second check while one runs", async () => {
    const b = updater({});
    await useUpdateStore.getState().checkForUpdates();
    expect(useUpdateStore.getState()).toMatchObject({ status: "up-to-date", version: null });
    b.fail("plugin:updater|check", "Could not fetch a valid release JSON from the remote");
    await useUpdateStore.getState().checkForUpdates();
    expect(useUpdateStore.getState().status).toBe("error");
    useUpdateStore.setState({ status: "checking" });
    const before = b.calls.length;
    await useUpdateStore.getState().checkForUpdates();
    expect(b.calls.length).toBe(before);
  });
});
