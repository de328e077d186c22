import { beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, type MockBridge, type MockHandlers } from "./bridge";
import {
  CHANGE_DROPPED,
  CHANGED_ON_DISK,
  CONFLICT_TEXT,
  legacyThemeId,
  loadConfigAtStartup,
  NOT_LOADED,
  RELOADED_NOTICE,
  REMEMBER_VAULT_MS,
  requestConfigEarly,
  resetConfigQueue,
  useConfigStore,
  VAULT_RELOCKED_NOTICE,
} from "./config-store";
import { emptyConfig, type ZorvynConfig } from "./config-types";

const initial = useConfigStore.getState();

function start(status: "unlocked" | "locked" | "default_password", config: ZorvynConfig = emptyConfig()) {
  useConfigStore.setState({ ...initial, config, vaultStatus: status, isLoaded: true, vaultEntries: [] }, true);
}

/** A back end that records every saved configuration and seals entries by echoing them back. */
function backend(extra: MockHandlers = {}): MockBridge & { saved: ZorvynConfig[] } {
  const saved: ZorvynConfig[] = [];
  const bridge = installMockBridge({
    config_save: (a) => {
      saved.push(a.config as ZorvynConfig);
      return null;
    },
    vault_set_entries: (a) => ({ ...(a.config as ZorvynConfig), vault: { salt: "s", nonce: "n", ciphertext: JSON.stringify(a.entries) } }),
    theme_list_custom: () => [],
    ...extra,
  });
  return Object.assign(bridge, { saved });
}

beforeEach(() => resetConfigQueue());

describe("save discipline", () => {
  it("commits only after the save resolved, and keeps the old state when it rejects", async () => {
    start("unlocked");
    let release!: () => void;
    const b = backend({ config_save: () => new Promise<null>((r) => (release = () => r(null))) });
    const p = useConfigStore.getState().updateMcpSettings({ enabled: true });
    await vi.waitFor(() => expect(b.calls.length).toBe(1));
    expect(useConfigStore.getState().config.mcpSettings).toBeUndefined();
    release();
    await p;
    expect(useConfigStore.getState().config.mcpSettings).toEqual({ enabled: true });

    b.fail("config_save", "failed to write config file: disk full");
    await expect(useConfigStore.getState().updateMcpSettings({ enabled: false })).rejects.toBe(
      "failed to write config file: disk full",
    );
    expect(useConfigStore.getState().config.mcpSettings).toEqual({ enabled: true });
  });

  it("two quick changes of different sections both reach the file", async () => {
    start("unlocked");
    const b = backend({ config_save: (a) => new Promise((r) => setTimeout(() => r((b.saved.push(a.config as ZorvynConfig), null)), 5)) });
    const s = useConfigStore.getState();
    await Promise.all([s.updateMcpSettings({ enabled: true }), s.updateTerminalSettings({ fontSize: 16 })]);
    const last = b.saved[b.saved.length - 1];
    expect(last.mcpSettings).toEqual({ enabled: true });
    expect(last.terminalSettings).toEqual({ fontSize: 16 });
    expect(useConfigStore.getState().config).toEqual(last);
  });
  it("a trusted host key survives a save that was already on its way and one queued after it", async () => {
    start("unlocked");
    let release!: () => void;
    const b = backend({
      config_save: (a) => new Promise<null>((r) => (release = () => r((b.saved.push(a.config as ZorvynConfig), null)))),
      ssh_accept_fingerprint: () => null,
    });
    const s = useConfigStore.getState();
    const before = s.updateMcpSettings({ enabled: true });
    await vi.waitFor(() => expect(b.calls.length).toBe(1));
    const trusted = s.acceptHostKey("t1", "10.0.0.5", 22, "SHA256:abc");
    const after = s.addSnippet({ label: "x", command: "ls", tags: [] });
    // The mock answers within the same turn: a trust sent past the queue would show by now.
    await new Promise((r) => setTimeout(r, 0));
    expect(b.calls.length).toBe(1);
    release();
    await before;
    await vi.waitFor(() => expect(b.calls.map((c) => c.cmd)).toContain("ssh_accept_fingerprint"));
    await trusted;
    await vi.waitFor(() => expect(b.calls.length).toBe(3));
    release();
    await after;
    // The trust went to the back end only after the earlier save landed, and the later save carries it.
    expect(b.calls.map((c) => c.cmd)).toEqual(["config_save", "ssh_accept_fingerprint", "config_save"]);
    expect(b.saved[1].knownHosts).toEqual([{ host: "10.0.0.5", port: 22, fingerprint: "SHA256:abc" }]);
    expect(useConfigStore.getState().config.knownHosts).toEqual(b.saved[1].knownHosts);
  });
});

describe("unlock and remember", () => {
  it.each([
    { remember: true, isRemembered: true, before: undefined, saves: true, rememberVault: true },
    { remember: false, isRemembered: false, before: undefined, saves: true, rememberVault: false },
    { remember: false, isRemembered: false, before: { rememberVault: false }, saves: false, rememberVault: false },
    { remember: true, isRemembered: false, before: { rememberVault: false }, saves: false, rememberVault: false },
  ])("remember $remember, store answers $isRemembered, general settings $before", async (c) => {
    start("locked", { ...emptyConfig(), generalSettings: c.before });
    const b = backend({ vault_unlock: () => ({ entries: [{ id: "e", name: "n", secret: "s" }], isRemembered: c.isRemembered }) });
    const now = Date.now();
    await useConfigStore.getState().unlockVault("pw", c.remember);
    expect(b.calls[0]).toEqual({ cmd: "vault_unlock", args: { config: expect.anything(), password: "pw", rememberVault: c.remember } });
    expect(b.saved.length).toBe(c.saves ? 1 : 0);
    const s = useConfigStore.getState();
    expect(s.vaultStatus).toBe("unlocked");
    expect(s.vaultEntries).toHaveLength(1);
    if (c.saves) {
      expect(s.config.generalSettings?.rememberVault).toBe(c.rememberVault);
      const until = s.config.generalSettings?.rememberVaultDuration;
      if (c.rememberVault) expect(until).toBeGreaterThanOrEqual(now + REMEMBER_VAULT_MS);
      else expect(until).toBeUndefined();
    }
  });

  it("a wrong password leaves the vault locked", async () => {
    start("locked");
    const b = backend();
    b.fail("vault_unlock", "wrong_password");
    await expect(useConfigStore.getState().unlockVault("nope", false)).rejects.toBe("wrong_password");
    expect(useConfigStore.getState().vaultStatus).toBe("locked");
  });
});

describe("start-up load", () => {
  it.each([
    [{ theme: "light", colorScheme: "one-dark-pro" }, "atom-one-light"],
    [{ theme: "dark", colorScheme: "one-dark-pro" }, "one-dark-pro"],
    [{ colorScheme: "one-dark-pro" }, "one-dark-pro"],
    [{ theme: "system" }, "zorvyn-dark"],
    [{ theme: "light" }, "zorvyn-light"],
    [{}, "zorvyn-dark"],
  ])("legacy appearance %j gives %s", (appearance, id) => {
    expect(legacyThemeId(appearance)).toBe(id);
  });

  it("derives the legacy theme id in memory, decides the vault status, and writes nothing", async () => {
    useConfigStore.setState({ ...initial }, true);
    const config = { ...emptyConfig(), appearanceSettings: { theme: "light", colorScheme: "one-dark-pro" } };
    const b = backend({
      config_load_with_first_run_flag: () => ({ config, isFirstRun: false }),
      vault_auto_unlock: () => ({ entries: [], isDefaultPassword: false, isRemembered: true }),
    });
    await useConfigStore.getState().loadConfig();
    const s = useConfigStore.getState();
    expect([s.isLoaded, s.vaultStatus, s.config.appearanceSettings?.themeId]).toEqual([true, "unlocked", "atom-one-light"]);
    expect(localStorage.getItem("zorvyn-theme-id")).toBe("atom-one-light");
    // A hand-written file keeps its comments and unknown keys until the user changes something.
    await new Promise((r) => setTimeout(r, 10));
    expect(b.saved).toHaveLength(0);
  });

  it("a first run writes nothing until the user acts", async () => {
    useConfigStore.setState({ ...initial }, true);
    const b = backend({
      config_load_with_first_run_flag: () => ({ config: { ...emptyConfig(), appearanceSettings: {} }, isFirstRun: true }),
      vault_auto_unlock: () => ({ entries: [], isDefaultPassword: true, isRemembered: false }),
    });
    await useConfigStore.getState().loadConfig();
    const s = useConfigStore.getState();
    expect([s.vaultStatus, s.isFirstRun]).toEqual(["default_password", true]);
    expect(b.saved).toHaveLength(0);
  });

  it.each([
    { kind: "config", failing: "config_load_with_first_run_flag", error: "failed to parse config file: found character that cannot start any token at line 11 column 1" },
    { kind: "vault", failing: "vault_auto_unlock", error: "invalid vault salt: invalid character '!' at offset 3" },
  ])("a failed load ($kind) takes its own screen and no action can save over the file", async ({ kind, failing, error }) => {
    useConfigStore.setState({ ...initial }, true);
    let broken = true;
    const answers: Record<string, unknown> = {
      config_load_with_first_run_flag: { config: { ...emptyConfig(), groups: [{ id: "g", name: "kept" }] }, isFirstRun: false },
      vault_auto_unlock: { entries: [], isDefaultPassword: true, isRemembered: false },
    };
    const answer = (cmd: string) => () => {
      if (broken && cmd === failing) throw error;
      return answers[cmd];
    };
    const b = backend({
      config_load_with_first_run_flag: answer("config_load_with_first_run_flag"),
      vault_auto_unlock: answer("vault_auto_unlock"),
      config_move_aside: () => "/home/u/.config/zorvyn/config.yaml.damaged-20261216T070356Z",
    });
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await useConfigStore.getState().loadConfig();
    let s = useConfigStore.getState();
    expect(s.loadError).toEqual({ kind, message: error });
    expect([s.isLoaded, s.vaultStatus, s.isFirstRun, s.config]).toEqual([true, "locked", false, emptyConfig()]);

    const attempts: Array<() => Promise<unknown>> = [
      () => s.addGroup("New group"),
      () => s.updateMcpSettings({ enabled: true }),
      () => s.addConnection({ name: "web", host: "h", port: 22, user: "u", securityType: "password", password: "pw" }),
      () => s.removeConnection("c"),
      () => s.addSnippet({ name: "n", command: "ls" } as never),
      () => s.dismissFirstRun(),
      () => s.completeFirstRun("password1"),
      () => s.setVaultPassword("password1"),
      () => s.unlockVault("pw", true),
      () => s.importTabbyConfig([{ id: "g2", name: "x" }], []),
    ];
    for (const attempt of attempts) await expect(attempt()).rejects.toBe(NOT_LOADED);
    const writers = ["config_save", "vault_set_entries", "vault_change_password", "vault_unlock", "config_save_raw"];
    expect(b.calls.filter((c) => writers.includes(c.cmd))).toEqual([]);

    // Moving aside is the way out; the next load decides everything afresh and saves work again.
    await expect(s.moveDamagedAside()).resolves.toBe("/home/u/.config/zorvyn/config.yaml.damaged-20261216T070356Z");
    broken = false;
    await useConfigStore.getState().loadConfig();
    s = useConfigStore.getState();
    expect([s.loadError, s.vaultStatus, s.config.groups]).toEqual([null, "default_password", [{ id: "g", name: "kept" }]]);
    await s.addGroup("New group");
    expect(b.saved).toHaveLength(1);
  });

  it("the early requests go out at once and the start-up load takes them over; a failed one is the load's failure", async () => {
    useConfigStore.setState({ ...initial }, true);
    let fail = false;
    const b = backend({
      config_load_with_first_run_flag: () => {
        if (fail) throw "failed to read config file: permission denied";
        return { config: { ...emptyConfig(), groups: [{ id: "g", name: "kept" }] }, isFirstRun: false };
      },
      vault_auto_unlock: () => ({ entries: [], isDefaultPassword: false, isRemembered: true }),
    });
    requestConfigEarly();
    // Sent before any microtask: the rest of the page's code has not run yet.
    expect(b.calls.map((c) => c.cmd).sort()).toEqual(["config_load_with_first_run_flag", "theme_list_custom"]);
    requestConfigEarly();
    await loadConfigAtStartup();
    const s = useConfigStore.getState();
    expect([s.isLoaded, s.vaultStatus, s.config.groups]).toEqual([true, "unlocked", [{ id: "g", name: "kept" }]]);
    expect(b.calls.filter((c) => c.cmd === "config_load_with_first_run_flag")).toHaveLength(1);
    // Later loads ask afresh.
    await useConfigStore.getState().loadConfig();
    expect(b.calls.filter((c) => c.cmd === "config_load_with_first_run_flag")).toHaveLength(2);

    resetConfigQueue();
    useConfigStore.setState({ ...initial }, true);
    fail = true;
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    requestConfigEarly();
    // The failure waits for the load (no unhandled rejection meanwhile).
    await new Promise((r) => setTimeout(r, 10));
    await loadConfigAtStartup();
    expect(useConfigStore.getState().loadError).toEqual({ kind: "config", message: "failed to read config file: permission denied" });
  });

  it("a database password kept in the clear moves into the vault once it is open, and stays while locked", async () => {
    useConfigStore.setState({ ...initial }, true);
    const db = { id: "d", name: "orders", driver: "postgres", host: "h", port: 5432, user: "u", password: "legacy-pw" };
    const config = { ...emptyConfig(), dbConnections: [db] };
    let remembered = false;
    const b = backend({
      config_load_with_first_run_flag: () => ({ config, isFirstRun: false }),
      vault_auto_unlock: () => ({ entries: [], isDefaultPassword: false, isRemembered: remembered }),
      vault_unlock: () => ({ entries: [], isRemembered: false }),
    });
    await useConfigStore.getState().loadConfig();
    expect(useConfigStore.getState().vaultStatus).toBe("locked");
    expect(b.saved).toHaveLength(0);
    expect(useConfigStore.getState().config.dbConnections?.[0].password).toBe("legacy-pw");

    await useConfigStore.getState().unlockVault("pw");
    const s = useConfigStore.getState();
    const [moved] = s.config.dbConnections ?? [];
    expect(moved.password).toBeUndefined();
    expect(s.vaultEntries).toEqual([{ id: moved.vaultId, name: "orders", secret: "legacy-pw" }]);
    expect(b.saved).toHaveLength(1);
    expect(JSON.stringify(b.saved[0].dbConnections)).not.toContain("legacy-pw");

    // A remembered vault opens at load: the move happens there.
    useConfigStore.setState({ ...initial }, true);
    remembered = true;
    b.saved.length = 0;
    await useConfigStore.getState().loadConfig();
    expect(useConfigStore.getState().config.dbConnections?.[0].vaultId).toBeTruthy();
    expect(b.saved).toHaveLength(1);
  });

  it("a reload keeps an open vault open", async () => {
    start("unlocked");
    useConfigStore.setState({ vaultEntries: [{ id: "a", name: "n", secret: "s" }] });
    const b = backend({ config_load_with_first_run_flag: () => ({ config: emptyConfig(), isFirstRun: false }) });
    await useConfigStore.getState().loadConfig();
    expect(b.calls.some((c) => c.cmd === "vault_auto_unlock")).toBe(false);
    expect(useConfigStore.getState().vaultStatus).toBe("unlocked");
    expect(useConfigStore.getState().vaultEntries).toHaveLength(1);
  });
});

describe("secrets go to the vault", () => {
  const input = { name: "web", host: "h", port: 22, user: "u", securityType: "password", password: "hunter2" };

  it.each([
    { status: "unlocked" as const, stored: true, dialog: false },
    { status: "default_password" as const, stored: true, dialog: true },
    { status: "locked" as const, stored: false, dialog: false },
  ])("adding a connection while $status", async ({ status, stored, dialog }) => {
    start(status);
    const b = backend();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const record = await useConfigStore.getState().addConnection(input);
    const s = useConfigStore.getState();
    const saved = b.saved[b.saved.length - 1];
    expect(JSON.stringify(saved.connections)).not.toContain("hunter2");
    expect(saved.connections[0]).toEqual(record);
    expect(Boolean(record.vaultId)).toBe(stored);
    expect(s.vaultEntries.map((e) => e.secret)).toEqual(stored ? ["hunter2"] : []);
    if (stored) expect(s.vaultEntries[0]).toMatchObject({ id: record.vaultId, name: "web" });
    else expect(warn).toHaveBeenCalledWith("[vault] vault locked; connection saved without stored secret");
    expect(s.showSetPasswordDialog).toBe(dialog);
  });

  it("vault actions refuse while locked before sending anything", async () => {
    start("locked");
    const b = backend();
    await expect(useConfigStore.getState().addVaultEntry({ id: "x", name: "x", secret: "x" })).rejects.toBe("vault is locked");
    expect(b.calls).toHaveLength(0);
  });

  it("updating and removing a connection keeps its entry in step", async () => {
    start("unlocked");
    backend();
    const rec = await useConfigStore.getState().addConnection(input);
    await useConfigStore.getState().updateConnection(rec.id, { name: "web2" }, "new-secret");
    let s = useConfigStore.getState();
    expect(s.vaultEntries).toEqual([{ id: rec.vaultId, name: "web2", secret: "new-secret" }]);
    await useConfigStore.getState().removeConnection(rec.id);
    s = useConfigStore.getState();
    expect([s.config.connections.length, s.vaultEntries.length]).toEqual([0, 0]);
  });

  it("an update keeps the editor's input-only fields out of the record", async () => {
    start("unlocked");
    const b = backend();
    const rec = await useConfigStore.getState().addConnection(input);
    const typed = { name: "web2", password: "pw-typed", keyValue: "KEY-TEXT", passphrase: "pp", keyPassphrase: "kp", configId: "tab-1" };
    await useConfigStore.getState().updateConnection(rec.id, typed, "pw-typed");
    const saved = b.saved[b.saved.length - 1].connections[0];
    expect(saved).toEqual({ ...rec, name: "web2" });
    expect(useConfigStore.getState().config.connections[0]).toEqual(saved);
  });

  // Both kinds of record follow one rule: a new secret rewrites the record's own entry in place, but an
  // entry another record shares is left to it and the edited record gets an entry of its own.
  const kinds = [
    {
      kind: "SSH connection",
      add: () => useConfigStore.getState().addConnection(input),
      update: (id: string, secret: string) => useConfigStore.getState().updateConnection(id, { name: "renamed" }, secret),
      list: "connections" as const,
      locked: "[vault] vault locked; connection saved without stored secret",
    },
    {
      kind: "database connection",
      add: () => useConfigStore.getState().addDbConnection({ name: "web", driver: "postgres", host: "h", port: 5432, user: "u", password: "hunter2" }),
      update: (id: string, secret: string) => useConfigStore.getState().updateDbConnection(id, { name: "renamed" }, secret),
      list: "dbConnections" as const,
      locked: "[vault] vault locked; db password update skipped",
    },
  ];

  it.each(kinds)("$kind: a new secret replaces its own entry and leaves a shared one alone", async ({ add, update, list, locked }) => {
    start("unlocked");
    const b = backend();
    const rec = await add();
    await update(rec.id, "second");
    expect(useConfigStore.getState().vaultEntries).toEqual([{ id: rec.vaultId, name: "renamed", secret: "second" }]);

    const twin = { ...useConfigStore.getState().config[list]![0], id: "twin" };
    useConfigStore.setState((s) => ({ config: { ...s.config, [list]: [...s.config[list]!, twin] } }));
    await update(rec.id, "third");
    let s = useConfigStore.getState();
    const edited = s.config[list]!.find((c) => c.id === rec.id)!;
    expect(edited.vaultId).not.toBe(rec.vaultId);
    expect(s.config[list]!.find((c) => c.id === "twin")!.vaultId).toBe(rec.vaultId);
    expect(s.vaultEntries).toEqual([
      { id: rec.vaultId, name: "renamed", secret: "second" },
      { id: edited.vaultId, name: "renamed", secret: "third" },
    ]);
    expect(JSON.stringify(b.saved[b.saved.length - 1][list])).not.toMatch(/second|third/);

    useConfigStore.setState({ vaultStatus: "locked" });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await update(rec.id, "fourth");
    s = useConfigStore.getState();
    expect(warn).toHaveBeenCalledWith(locked);
    expect(s.config[list]!.find((c) => c.id === rec.id)!.vaultId).toBe(edited.vaultId);
    expect(JSON.stringify(s.config)).not.toContain("fourth");
  });

  it("an entry another record still uses survives the deletion of one of them", async () => {
    start("unlocked");
    backend();
    const a = await useConfigStore.getState().addConnection(input);
    const shared = { ...useConfigStore.getState().config.connections[0], id: "b", name: "web copy" };
    const db = { id: "d", name: "db", host: "h", port: 5432, dbType: "postgres", vaultId: a.vaultId } as never;
    useConfigStore.setState((s) => ({ config: { ...s.config, connections: [...s.config.connections, shared], dbConnections: [db] } }));
    await useConfigStore.getState().removeConnection(a.id);
    expect(useConfigStore.getState().vaultEntries.map((e) => e.id)).toEqual([a.vaultId]);
    await useConfigStore.getState().removeConnection("b");
    expect(useConfigStore.getState().vaultEntries.map((e) => e.id)).toEqual([a.vaultId]);
    await useConfigStore.getState().removeDbConnection("d");
    expect(useConfigStore.getState().vaultEntries).toEqual([]);
  });
});

describe("the file changed on disk behind the window", () => {
  const seal = (entries: unknown[]) => ({ salt: "s", nonce: "n", ciphertext: JSON.stringify(entries) });
  const e1 = { id: "e1", name: "one", secret: "s1" };
  const e2 = { id: "e2", name: "two", secret: "s2" };
  const web = { id: "c1", name: "web", host: "h", port: 22, user: "u", securityType: "password" };

  /**
   * A back end over one file: it refuses a save while the file differs from what this page last
   * loaded or saved, as the real one does. `behind` is another program's save.
   */
  function disk(start: ZorvynConfig, opts: { vaultOpens?: boolean } = {}) {
    let file = structuredClone(start);
    let revision = 0;
    let seen = 0;
    const refuse = () => {
      if (seen !== revision) throw `${CHANGED_ON_DISK}: /home/u/.config/zorvyn/config.yaml`;
    };
    const write = (c: ZorvynConfig) => {
      file = structuredClone(c);
      seen = ++revision;
    };
    const bridge = installMockBridge({
      config_load_with_first_run_flag: () => ((seen = revision), { config: structuredClone(file), isFirstRun: false }),
      config_save: (a) => (refuse(), write(a.config as ZorvynConfig), null),
      vault_set_entries: (a) => {
        refuse();
        const c = { ...(a.config as ZorvynConfig), vault: seal(a.entries as unknown[]) };
        write(c);
        return c;
      },
      vault_auto_unlock: (a) => {
        const v = (a.config as ZorvynConfig).vault;
        const opens = opts.vaultOpens !== false;
        return { entries: opens && v ? JSON.parse(v.ciphertext) : [], isDefaultPassword: false, isRemembered: opens };
      },
      theme_list_custom: () => [],
    });
    return {
      bridge,
      file: () => file,
      behind: (change: (c: ZorvynConfig) => ZorvynConfig) => ((file = change(structuredClone(file))), revision++),
    };
  }

  const base = (): ZorvynConfig => ({ ...emptyConfig(), connections: [web], vault: seal([e1]) });
  function startOn(config: ZorvynConfig) {
    useConfigStore.setState({ ...initial, config: structuredClone(config), vaultStatus: "unlocked", isLoaded: true, vaultEntries: [e1] }, true);
  }

  it.each([
    {
      name: "a settings change while another window added a connection",
      theirs: (c: ZorvynConfig) => ({ ...c, connections: [...c.connections, { ...web, id: "c2", name: "theirs" }] }),
      mine: () => useConfigStore.getState().updateTerminalSettings({ fontSize: 19 }),
      check: (f: ZorvynConfig) => {
        expect(f.terminalSettings).toEqual({ fontSize: 19 });
        expect(f.connections.map((c) => c.name)).toEqual(["web", "theirs"]);
      },
    },
    {
      name: "a connection with a password while another window added a vault entry",
      theirs: (c: ZorvynConfig) => ({ ...c, vault: seal([e1, e2]) }),
      mine: () => useConfigStore.getState().addConnection({ name: "mine", host: "m", port: 22, user: "u", securityType: "password", password: "pw" }),
      check: (f: ZorvynConfig) => {
        const entries = JSON.parse(f.vault!.ciphertext) as { id: string; secret: string }[];
        expect(entries.map((e) => e.secret)).toEqual(["s1", "s2", "pw"]);
        expect(f.connections.map((c) => c.name)).toEqual(["web", "mine"]);
        expect(f.connections[1].vaultId).toBe(entries[2].id);
      },
    },
    {
      name: "an edit of one connection while another window changed a setting",
      theirs: (c: ZorvynConfig) => ({ ...c, mcpSettings: { enabled: true } }),
      mine: () => useConfigStore.getState().updateConnection("c1", { name: "renamed" }),
      check: (f: ZorvynConfig) => {
        expect(f.mcpSettings).toEqual({ enabled: true });
        expect(f.connections[0].name).toBe("renamed");
      },
    },
  ])("$name: reloaded, the change made again on it, nothing of either side lost", async (c) => {
    const d = disk(base());
    startOn(base());
    await useConfigStore.getState().loadConfig();
    d.behind(c.theirs);
    await c.mine();
    c.check(d.file());
    const s = useConfigStore.getState();
    expect(s.config).toEqual(d.file());
    expect(s.notice?.text).toBe(RELOADED_NOTICE);
    expect(s.conflict).toBeNull();
  });

  it.each([{ keep: true }, { keep: false }])("a change to what the other side changed too waits for the user (keep: $keep)", async ({ keep }) => {
    const d = disk(base());
    startOn(base());
    await useConfigStore.getState().loadConfig();
    d.behind((f) => ({ ...f, terminalSettings: { fontSize: 12, fontFamily: "Mono" }, snippets: [{ id: "x", label: "x", command: "ls", tags: [] }] }));
    const saving = useConfigStore.getState().updateTerminalSettings({ fontSize: 19 });
    await vi.waitFor(() => expect(useConfigStore.getState().conflict?.message).toBe(CONFLICT_TEXT));
    // Meanwhile the window shows the file as it is, and nothing more was written.
    expect(useConfigStore.getState().config.terminalSettings).toEqual({ fontSize: 12, fontFamily: "Mono" });
    useConfigStore.getState().resolveConflict(keep);
    if (keep) await saving;
    else await expect(saving).rejects.toBe(CHANGE_DROPPED);
    expect(d.file().terminalSettings).toEqual(keep ? { fontSize: 19 } : { fontSize: 12, fontFamily: "Mono" });
    expect(d.file().snippets).toHaveLength(1);
    expect(useConfigStore.getState().conflict).toBeNull();
  });

  it.each([{ opens: true }, { opens: false }])("a reload that finds the vault sealed elsewhere opens it afresh or locks it (opens: $opens)", async ({ opens }) => {
    const d = disk(base(), { vaultOpens: opens });
    startOn(base());
    d.behind((f) => ({ ...f, vault: seal([e1, e2]) }));
    await useConfigStore.getState().loadConfig();
    const s = useConfigStore.getState();
    expect(s.vaultStatus).toBe(opens ? "unlocked" : "locked");
    // Never the old entries under the new vault: sealing them again would drop the new one.
    expect(s.vaultEntries).toEqual(opens ? [e1, e2] : []);
    expect(s.notice?.text ?? null).toBe(opens ? null : VAULT_RELOCKED_NOTICE);
  });
});
