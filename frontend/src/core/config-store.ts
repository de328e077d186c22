// The page's copy of the configuration and the open vault. Every change goes through an action here:
// the action builds the next whole configuration, saves it, and only then commits it to the store.
import { create } from "zustand";
import { invoke, type Command } from "./bridge";
import type {
  AppShortcut,
  AppearanceSettings,
  ConfigConnection,
  ConfigDbConnection,
  ConfigGroup,
  ConfigLoadResult,
  ConnectionSettings,
  GeneralSettings,
  PortForwardConfig,
  Section,
  Snippet,
  TerminalSettings,
  VaultAutoUnlockResult,
  VaultEntry,
  VaultStatus,
  VaultUnlockResult,
  ZorvynConfig,
} from "./config-types";
import { emptyConfig } from "./config-types";
import { errorText } from "./error-text";
import { moveGroupInList } from "./group-order";
import { newId } from "./ids";
import { applyThemeById } from "../theme/apply-theme";
import { setCustomThemes } from "../theme/registry";
import { sameValue } from "./values";

export const REMEMBER_VAULT_MS = 3_600_000;
export const VAULT_LOCKED = "vault is locked";
/** Refusal of every saving action while the file on disk did not load (the back end refuses too). */
export const NOT_LOADED = "the configuration file did not load; nothing is saved until it is moved aside";
/** How the back end's refusal begins: the file changed on disk since this page loaded or saved it. */
export const CHANGED_ON_DISK = "configuration not saved: the file changed on disk since it was loaded";
export const RELOADED_NOTICE =
  "The configuration changed on disk (another window, an editor or a sync tool): reloaded it, and your change was saved on top.";
export const VAULT_RELOCKED_NOTICE = "The vault changed on disk: unlock it again to use its secrets.";
/** The rejection of a change the user chose to drop after the file changed under it. */
export const CHANGE_DROPPED = "change not saved: the configuration changed on disk and the change was dropped";
export const CHANGE_FAILED_NOTICE = "Your change was not saved: the configuration changed on disk again. Try it once more.";

const changedOnDisk = (e: unknown) => errorText(e).startsWith(CHANGED_ON_DISK);

/** A change the file on disk also changed: the user decides whether it goes over the reloaded file. */
export interface ChangeConflict {
  message: string;
}

/** A line for the shell's toasts; `seq` moves with every new one. */
export interface ConfigNotice {
  seq: number;
  text: string;
  kind: "info" | "error";
}

/**
 * Why the configuration could not be used: the file did not load, or it loaded but its vault is
 * damaged. Either way the file stays exactly as it is until the user moves it aside.
 */
export interface LoadError {
  kind: "config" | "vault";
  message: string;
}

/** Fields of the connection editor's input that are secrets or belong to the tab, never to the record. */
const INPUT_ONLY_KEYS = ["password", "keyValue", "passphrase", "keyPassphrase", "configId"] as const;

export type ConnectionFields = Partial<ConfigConnection> & {
  password?: string;
  keyValue?: string;
  passphrase?: string;
  keyPassphrase?: string;
};
export type DbConnectionFields = Partial<ConfigDbConnection>;

export interface TabbyImportResult {
  importedGroups: number;
  importedConnections: number;
  skippedGroups: number;
  skippedConnections: number;
}

export interface ConfigState {
  config: ZorvynConfig;
  vaultEntries: VaultEntry[];
  vaultStatus: VaultStatus;
  isLoaded: boolean;
  showSetPasswordDialog: boolean;
  isFirstRun: boolean;
  loadError: LoadError | null;
  conflict: ChangeConflict | null;
  notice: ConfigNotice | null;

  loadConfig(): Promise<void>;
  /** The user's answer to `conflict`: true puts the change over the reloaded file, false drops it. */
  resolveConflict(keep: boolean): void;
  /** Renames the file that did not load to a dated copy beside it; answers the copy's path. */
  moveDamagedAside(): Promise<string>;
  completeFirstRun(password: string): Promise<void>;
  dismissFirstRun(): Promise<void>;
  setAppearanceInMemory(appearance: AppearanceSettings): void;
  unlockVault(password: string, remember?: boolean): Promise<void>;
  setVaultPassword(newPassword: string, currentPassword?: string): Promise<void>;
  dismissSetPasswordDialog(): void;
  addVaultEntry(entry: VaultEntry): Promise<void>;
  removeVaultEntry(id: string): Promise<void>;
  updateVaultEntry(id: string, changes: Partial<Omit<VaultEntry, "id">>): Promise<void>;
  getSecret(vaultId: string | null | undefined): string | undefined;

  updateGeneralSettings(s: GeneralSettings): Promise<void>;
  updateTerminalSettings(s: TerminalSettings): Promise<void>;
  updateFileTransferSettings(s: Section): Promise<void>;
  updateAppearanceSettings(s: AppearanceSettings): Promise<void>;
  updateConnectionSettings(s: ConnectionSettings): Promise<void>;
  updateAuditSettings(s: Section): Promise<void>;
  updateMcpSettings(s: Section): Promise<void>;
  updateDbClientSettings(s: Section): Promise<void>;
  updateShortcuts(list: AppShortcut[]): Promise<void>;
  updateAccountInfo(account: unknown): Promise<void>;

  addGroup(name: string, parent?: string): Promise<ConfigGroup>;
  renameGroup(id: string, name: string): Promise<void>;
  removeGroup(id: string): Promise<void>;
  /** Re-parents group `id` (none: a root) and places it before group `before` (none: at the end). */
  moveGroup(id: string, parent: string | null | undefined, before: string | null | undefined): Promise<void>;
  addConnection(input: ConnectionFields): Promise<ConfigConnection>;
  updateConnection(id: string, changes: Partial<ConfigConnection>, secret?: string): Promise<void>;
  removeConnection(id: string): Promise<void>;
  setDetectedOsCode(id: string, code: string): Promise<void>;
  removeKnownHost(host: string, port: number): Promise<void>;
  acceptHostKey(sessionId: string, host: string, port: number, fingerprint: string): Promise<void>;
  addSnippet(fields: Omit<Snippet, "id">): Promise<void>;
  updateSnippet(id: string, changes: Partial<Omit<Snippet, "id">>): Promise<void>;
  removeSnippet(id: string): Promise<void>;
  addPortForward(fields: Omit<PortForwardConfig, "id">): Promise<void>;
  updatePortForward(id: string, changes: Partial<Omit<PortForwardConfig, "id">>): Promise<void>;
  removePortForward(id: string): Promise<void>;
  addDbConnection(input: DbConnectionFields): Promise<ConfigDbConnection>;
  updateDbConnection(id: string, changes: DbConnectionFields, password?: string): Promise<void>;
  removeDbConnection(id: string): Promise<void>;
  importTabbyConfig(groups: ConfigGroup[], connections: ConfigConnection[]): Promise<TabbyImportResult>;
}

// Mutating actions run one after another: each builds on the state the one before it committed, so two
// quick changes of different fields both reach the file (a shared start state would drop the first).
let queue: Promise<unknown> = Promise.resolve();
function serial<T>(work: () => Promise<T>): Promise<T> {
  const run = queue.then(work, work);
  queue = run.catch(() => undefined);
  return run;
}

let startupLoad: Promise<void> | null = null;

/** The theme list beside the built-in themes; a failed listing leaves only the built-in ones. */
const loadThemes = (): Promise<void> =>
  invoke("theme_list_custom").then(setCustomThemes, () => setCustomThemes([]));

/** The start-up load's first two requests, sent before the page's code has finished evaluating. */
let early: { loaded: Promise<ConfigLoadResult>; themes: Promise<void> } | null = null;

/**
 * Sends the start-up load's requests at once (not on a later microtask as `loadConfigAtStartup`
 * does): called first by the entry, so their round trips overlap the evaluation of the rest of the
 * page's code. The first load takes them over.
 */
export function requestConfigEarly(): void {
  if (early || startupLoad) return;
  early = { loaded: invoke<ConfigLoadResult>("config_load_with_first_run_flag"), themes: loadThemes() };
  // Awaited by the load later: a failure is reported there, not as an unhandled rejection now.
  early.loaded.catch(() => undefined);
}

/**
 * The start-up load, started once: the page starts it before its first render, so the configuration
 * is on its way while React builds the window; the root's mount then joins the same load.
 */
export function loadConfigAtStartup(): Promise<void> {
  return (startupLoad ??= useConfigStore.getState().loadConfig());
}

/** Lets tests start from a fresh queue (and a page that has not loaded yet). */
export function resetConfigQueue(): void {
  queue = Promise.resolve();
  startupLoad = null;
  early = null;
}

/** Every command that writes the configuration goes through here. */
function saving<T>(cmd: Command, args: Record<string, unknown>): Promise<T> {
  if (useConfigStore.getState().loadError) return Promise.reject(NOT_LOADED);
  return invoke<T>(cmd, args);
}
const saveConfig = (config: ZorvynConfig) => saving("config_save", { config });
const sealEntries = (config: ZorvynConfig, entries: VaultEntry[]) =>
  saving<ZorvynConfig>("vault_set_entries", { config, entries });

/** The theme id an older configuration meant with its `theme` and `colorScheme` fields. */
export function legacyThemeId(appearance: AppearanceSettings): string {
  const dark = appearance.theme === "dark" || appearance.theme === "system" || appearance.theme == null;
  if (appearance.colorScheme === "one-dark-pro") return dark ? "one-dark-pro" : "atom-one-light";
  return dark ? "zorvyn-dark" : "zorvyn-light";
}

function stripInput<T extends Record<string, unknown>>(input: T): T {
  const out = { ...input };
  for (const k of INPUT_ONLY_KEYS) delete out[k];
  return out;
}

const nonEmpty = (s: string | undefined | null): s is string => typeof s === "string" && s.length > 0;

/** Whether a change built on the state `before` may be made again on the reloaded `after` unasked. */
type Mergeable = (before: ConfigState, after: ConfigState) => boolean;
type RecordList = "connections" | "dbConnections" | "groups" | "snippets" | "portForwards";

const always: Mergeable = () => true;
const never: Mergeable = () => false;
const sameSection =
  (key: keyof ZorvynConfig): Mergeable =>
  (b, a) =>
    sameValue(b.config[key], a.config[key]);
const sameRecord = (list: RecordList, id: string): Mergeable => {
  const find = (s: ConfigState) => ((s.config[list] ?? []) as { id: string }[]).find((r) => r.id === id);
  return (b, a) => find(a) !== undefined && sameValue(find(b), find(a));
};
/** The vault is as open as it was: a reload that found it re-sealed elsewhere may have locked it. */
const vaultStill: Mergeable = (b, a) => b.vaultStatus === a.vaultStatus;
const sameVault: Mergeable = (b, a) => sameValue(b.config.vault, a.config.vault);
const sameEntry =
  (id: string): Mergeable =>
  (b, a) =>
    sameValue(
      b.vaultEntries.find((e) => e.id === id),
      a.vaultEntries.find((e) => e.id === id),
    );
const both =
  (...all: Mergeable[]): Mergeable =>
  (b, a) =>
    all.every((m) => m(b, a));

export const CONFLICT_TEXT =
  "The configuration file changed on disk (another window, an editor or a sync tool) since this window loaded it, " +
  "and the change touches what yours touches. The window now shows the file as it is on disk.";

export const useConfigStore = create<ConfigState>()((set, get) => {
  let answerConflict: ((keep: boolean) => void) | null = null;
  let noticeSeq = 0;
  const notify = (text: string, kind: ConfigNotice["kind"] = "info") => set({ notice: { seq: ++noticeSeq, text, kind } });

  /**
   * Runs `work` on the latest state. When the back end refuses a save because the file changed on
   * disk since this page read it, the file is reloaded and the change made again on what it holds
   * now: at once where the reload left what the change touches as it was (`mergeable`), otherwise
   * only when the user says so. Nothing the other side wrote is dropped unasked, nor the user's change.
   */
  const guarded = async <T>(work: (s: ConfigState) => Promise<T>, mergeable: Mergeable): Promise<T> => {
    const before = get();
    try {
      return await work(before);
    } catch (e) {
      if (!changedOnDisk(e)) throw e;
    }
    await load();
    const after = get();
    if (after.loadError) throw after.loadError.message;
    if (!mergeable(before, after)) {
      const keep = await new Promise<boolean>((resolve) => {
        answerConflict = resolve;
        set({ conflict: { message: CONFLICT_TEXT } });
      });
      if (!keep) throw CHANGE_DROPPED;
    }
    try {
      const done = await work(get());
      notify(RELOADED_NOTICE);
      return done;
    } catch (e) {
      notify(changedOnDisk(e) ? CHANGE_FAILED_NOTICE : `Your change was not saved: ${errorText(e)}`, "error");
      throw e;
    }
  };

  /** Saves the configuration `build` makes from the latest committed state; `null` means no change. */
  const mutate = (build: (s: ConfigState) => ZorvynConfig | null, mergeable: Mergeable) =>
    serial(() =>
      guarded(async (s) => {
        const next = build(s);
        if (!next) return;
        await saveConfig(next);
        set({ config: next });
      }, mergeable),
    );

  const section =
    <K extends keyof ZorvynConfig>(key: K) =>
    (value: ZorvynConfig[K]) =>
      mutate((s) => ({ ...s.config, [key]: value }), sameSection(key));

  const vaultAction = (work: (s: ConfigState) => Promise<void>, mergeable: Mergeable) =>
    serial(() =>
      guarded(async (s) => {
        if (s.vaultStatus === "locked") throw VAULT_LOCKED;
        await work(s);
      }, both(vaultStill, mergeable)),
    );

  const withEntries = async (s: ConfigState, entries: VaultEntry[], extra: Partial<ConfigState> = {}) => {
    const config = await sealEntries(s.config, entries);
    set({ config, vaultEntries: entries, ...extra });
  };

  /**
   * Moves database passwords an older configuration kept in the clear into vault entries, once the
   * vault is open (every save sends the whole configuration, so they would otherwise be written back
   * for ever). While it is locked they stay where they are, so nothing is lost.
   */
  const moveLegacyDbPasswords = async () => {
    const s = get();
    if (s.vaultStatus === "locked" || s.vaultStatus === "loading" || s.isFirstRun) return;
    const legacy = (s.config.dbConnections ?? []).filter((c) => nonEmpty(c.password));
    if (legacy.length === 0) return;
    let entries = s.vaultEntries;
    const moved = new Map<string, string>();
    for (const c of legacy) {
      const entry = { id: newId(), name: c.name || c.host, secret: c.password as string };
      entries = [...entries, entry];
      moved.set(c.id, entry.id);
    }
    let config = await sealEntries(s.config, entries);
    config = {
      ...config,
      dbConnections: (config.dbConnections ?? []).map((c) => {
        const vaultId = moved.get(c.id);
        if (!vaultId) return c;
        const { password: _moved, ...rest } = c;
        return { ...rest, vaultId };
      }),
    };
    await saveConfig(config);
    set({ config, vaultEntries: entries });
  };

  /** Whether a record other than `id` still points at the vault entry. */
  const entryShared = (config: ZorvynConfig, vaultId: string, id: string) =>
    [...config.connections, ...(config.dbConnections ?? [])].some((c) => c.id !== id && c.vaultId === vaultId);

  /**
   * The one vault rule for a secret typed into a record's editor: while the vault is open it is sealed
   * into the record's own entry (renamed to `name`), or into a fresh entry when the record has none or
   * shares its entry with another record (changing one connection's password must not change
   * another's). While locked the secret is dropped with `lockedWarning`. Answers the configuration and
   * entries to build on, the record's vault id and whether the secret was sealed.
   */
  const sealSecret = async (
    s: ConfigState,
    record: { id: string; vaultId?: string | null },
    name: string,
    secret: string | null | undefined,
    lockedWarning: string,
  ) => {
    let config = s.config;
    let entries = s.vaultEntries;
    let vaultId = record.vaultId ?? undefined;
    if (!nonEmpty(secret)) return { config, entries, vaultId, stored: false };
    if (s.vaultStatus === "locked") {
      console.warn(lockedWarning);
      return { config, entries, vaultId, stored: false };
    }
    const own = vaultId !== undefined && entries.some((e) => e.id === vaultId) && !entryShared(config, vaultId, record.id);
    if (own) {
      entries = entries.map((e) => (e.id === vaultId ? { ...e, name, secret } : e));
    } else {
      const entry = { id: newId(), name, secret };
      entries = [...entries, entry];
      vaultId = entry.id;
    }
    config = await sealEntries(config, entries);
    return { config, entries, vaultId, stored: true };
  };

  /**
   * Removes a record and, while the vault is open, its vault entry (a locked vault keeps the entry).
   * An entry another record still uses stays: deleting one connection must not take another's password.
   */
  const removeWithEntry = (list: "connections" | "dbConnections", id: string) =>
    serial(() => guarded(async (s) => {
      const old = (s.config[list] ?? []).find((c) => c.id === id);
      let config = s.config;
      let entries = s.vaultEntries;
      if (old?.vaultId && s.vaultStatus !== "locked" && !entryShared(config, old.vaultId, id)) {
        entries = entries.filter((e) => e.id !== old.vaultId);
        config = await sealEntries(config, entries);
      }
      config = { ...config, [list]: (config[list] ?? []).filter((c) => c.id !== id) };
      await saveConfig(config);
      set({ config, vaultEntries: entries });
    }, never));

  /**
   * The screen of its own takes over; the store keeps no configuration it could save (the empty
   * one would replace the user's file) and every saving action refuses until a load succeeds.
   */
  const failLoad = (kind: LoadError["kind"], e: unknown) => {
    console.error("[config] load failed", e);
    set({
      config: emptyConfig(),
      vaultEntries: [],
      vaultStatus: "locked",
      isLoaded: true,
      isFirstRun: false,
      showSetPasswordDialog: false,
      loadError: { kind, message: errorText(e) },
    });
  };

  /** Reads the file afresh (at start-up, after a raw edit, after a save refused as changed on disk). */
  const load = async (): Promise<void> => {
        const before = get();
        // A reload (after a host key was trusted, after a raw edit) keeps an open vault open, unless
        // the last load failed: then everything is decided afresh.
        let keepVault = before.isLoaded && before.vaultStatus === "unlocked" && !before.loadError;
        let loaded: ConfigLoadResult;
        let unlock: VaultAutoUnlockResult | null = null;
        // The theme list does not depend on the configuration: it comes meanwhile.
        const sent = early;
        early = null;
        const themes = sent?.themes ?? loadThemes();
        try {
          loaded = await (sent?.loaded ?? invoke<ConfigLoadResult>("config_load_with_first_run_flag"));
        } catch (e) {
          failLoad("config", e);
          return;
        }
        // A vault sealed anew elsewhere holds entries this page has not seen: its old entries, sealed
        // again by the next change, would drop them. It is opened afresh, or locked when it does not
        // open by itself.
        const relocked = keepVault && !sameValue(before.config.vault, loaded.config.vault);
        if (relocked) keepVault = false;
        try {
          if (!keepVault) unlock = await invoke<VaultAutoUnlockResult>("vault_auto_unlock", { config: loaded.config });
        } catch (e) {
          // Only a damaged vault fails here; a wrong password just leaves it locked.
          failLoad("vault", e);
          return;
        }
        await themes;
        let config = loaded.config;
        const appearance = config.appearanceSettings;
        // Derived in memory only: a load never writes, so a hand-written file keeps its comments,
        // anchors and unknown keys until the user changes something.
        if (appearance && !appearance.themeId)
          config = { ...config, appearanceSettings: { ...appearance, themeId: legacyThemeId(appearance) } };
        applyThemeById(config.appearanceSettings?.themeId || "zorvyn-dark");
        if (keepVault) {
          set({ config, isFirstRun: loaded.isFirstRun, loadError: null });
          await moveLegacyDbPasswords().catch((e) => console.error("[vault] moving database passwords failed", e));
          return;
        }
        const vaultStatus = unlock!.isDefaultPassword ? "default_password" : unlock!.isRemembered ? "unlocked" : "locked";
        set({
          config,
          vaultEntries: unlock!.entries,
          vaultStatus,
          isLoaded: true,
          isFirstRun: loaded.isFirstRun,
          loadError: null,
        });
        if (relocked && vaultStatus === "locked") notify(VAULT_RELOCKED_NOTICE);
        await moveLegacyDbPasswords().catch((e) => console.error("[vault] moving database passwords failed", e));
      };

  return {
    config: emptyConfig(),
    vaultEntries: [],
    vaultStatus: "loading",
    isLoaded: false,
    showSetPasswordDialog: false,
    isFirstRun: false,
    loadError: null,
    conflict: null,
    notice: null,

    loadConfig: () => serial(load),

    resolveConflict: (keep) => {
      const answer = answerConflict;
      answerConflict = null;
      set({ conflict: null });
      answer?.(keep);
    },

    moveDamagedAside: () => serial(() => invoke<string>("config_move_aside")),

    completeFirstRun: (password) =>
      serial(() => guarded(async (s) => {
        const config = await saving<ZorvynConfig>("vault_change_password", {
          config: s.config,
          currentPassword: null,
          newPassword: password,
        });
        await saveConfig(config);
        set({ config, vaultStatus: "unlocked", showSetPasswordDialog: false });
      }, both(vaultStill, sameVault))),

    dismissFirstRun: () =>
      serial(() => guarded(async (s) => {
        await saveConfig(s.config);
        set({ isFirstRun: false });
      }, always)),

    setAppearanceInMemory: (appearance) => set((s) => ({ config: { ...s.config, appearanceSettings: appearance } })),

    unlockVault: (password, remember) =>
      serial(() => guarded(async (s) => {
        const r = await saving<VaultUnlockResult>("vault_unlock", {
          config: s.config,
          password,
          rememberVault: remember === true,
        });
        const remembered = remember === true && r.isRemembered;
        let config = s.config;
        if (remember !== undefined && (remembered || config.generalSettings?.rememberVault !== remembered)) {
          const general: GeneralSettings = { ...(config.generalSettings ?? {}), rememberVault: remembered };
          if (remembered) general.rememberVaultDuration = Date.now() + REMEMBER_VAULT_MS;
          else delete general.rememberVaultDuration;
          config = { ...config, generalSettings: general };
          await saveConfig(config);
        }
        set({ config, vaultEntries: r.entries, vaultStatus: "unlocked" });
        await moveLegacyDbPasswords().catch((e) => console.error("[vault] moving database passwords failed", e));
      }, both(sameVault, sameSection("generalSettings")))),

    setVaultPassword: (newPassword, currentPassword) =>
      serial(() => guarded(async (s) => {
        const config = await saving<ZorvynConfig>("vault_change_password", {
          config: s.config,
          currentPassword: currentPassword ?? null,
          newPassword,
        });
        set({ config, vaultStatus: "unlocked", showSetPasswordDialog: false });
      }, both(vaultStill, sameVault))),

    dismissSetPasswordDialog: () => set({ showSetPasswordDialog: false }),

    addVaultEntry: (entry) =>
      vaultAction((s) =>
        withEntries(s, [...s.vaultEntries, entry], s.vaultStatus === "default_password" ? { showSetPasswordDialog: true } : {}), always,
      ),
    removeVaultEntry: (id) =>
      vaultAction((s) =>
        withEntries(
          s,
          s.vaultEntries.filter((e) => e.id !== id),
        ), never,
      ),
    updateVaultEntry: (id, changes) =>
      vaultAction((s) =>
        withEntries(
          s,
          s.vaultEntries.map((e) => (e.id === id ? { ...e, ...changes, id } : e)),
        ), sameEntry(id),
      ),
    getSecret: (vaultId) => (vaultId ? get().vaultEntries.find((e) => e.id === vaultId)?.secret : undefined),

    updateGeneralSettings: section("generalSettings"),
    updateTerminalSettings: section("terminalSettings"),
    updateFileTransferSettings: section("fileTransferSettings"),
    updateAppearanceSettings: section("appearanceSettings"),
    updateConnectionSettings: section("connectionSettings"),
    updateAuditSettings: section("auditSettings"),
    updateMcpSettings: section("mcpSettings"),
    updateDbClientSettings: section("dbClientSettings"),
    updateShortcuts: section("shortcuts"),
    updateAccountInfo: section("account"),

    addGroup: async (name, parent) => {
      const group: ConfigGroup = { id: newId(), name: name.trim(), ...(parent ? { parent } : {}) };
      await mutate((s) => ({ ...s.config, groups: [...s.config.groups, group] }), always);
      return group;
    },
    renameGroup: (id, name) =>
      mutate((s) => ({
        ...s.config,
        groups: s.config.groups.map((g) => (g.id === id ? { ...g, name: name.trim() } : g)),
      }), sameRecord("groups", id)),
    removeGroup: (id) =>
      mutate((s) => {
        const gone = new Set([id]);
        for (let grew = true; grew; ) {
          grew = false;
          for (const g of s.config.groups)
            if (g.parent && gone.has(g.parent) && !gone.has(g.id)) {
              gone.add(g.id);
              grew = true;
            }
        }
        return {
          ...s.config,
          groups: s.config.groups.filter((g) => !gone.has(g.id)),
          connections: s.config.connections.filter((c) => !(c.groupId && gone.has(c.groupId))),
        };
      }, never),

    moveGroup: (id, parent, before) =>
      mutate((s) => {
        const groups = moveGroupInList(s.config.groups, id, parent, before);
        return groups ? { ...s.config, groups } : null;
      }, sameSection("groups")),

    addConnection: (input) =>
      serial(() => guarded(async (s) => {
        const secret = input.securityType === "password" ? input.password : input.keyValue;
        const record = { ...stripInput(input as Record<string, unknown>), id: newId() } as ConfigConnection;
        delete record.vaultId;
        const sealed = await sealSecret(s, record, record.name, secret, "[vault] vault locked; connection saved without stored secret");
        const { entries } = sealed;
        if (sealed.vaultId) record.vaultId = sealed.vaultId;
        const config = { ...sealed.config, connections: [...sealed.config.connections, record] };
        await saveConfig(config);
        set({
          config,
          vaultEntries: entries,
          ...(nonEmpty(secret) && s.vaultStatus === "default_password" ? { showSetPasswordDialog: true } : {}),
        });
        return record;
      }, vaultStill)),

    updateConnection: (id, changes, secret) =>
      serial(() => guarded(async (s) => {
        const old = s.config.connections.find((c) => c.id === id);
        if (!old) return;
        const name = (changes.name as string | undefined) ?? old.name;
        const sealed = await sealSecret(s, old, name, secret, "[vault] vault locked; connection saved without stored secret");
        const { entries, vaultId } = sealed;
        const merged = { ...old, ...stripInput(changes as Record<string, unknown>), id } as ConfigConnection;
        if (vaultId) merged.vaultId = vaultId;
        const config = { ...sealed.config, connections: sealed.config.connections.map((c) => (c.id === id ? merged : c)) };
        await saveConfig(config);
        set({ config, vaultEntries: entries });
      }, both(vaultStill, sameRecord("connections", id)))),

    removeConnection: (id) => removeWithEntry("connections", id),

    setDetectedOsCode: (id, code) =>
      mutate((s) => {
        const c = s.config.connections.find((x) => x.id === id);
        if (!c || c.detectedOsCode === code) return null;
        return {
          ...s.config,
          connections: s.config.connections.map((x) => (x.id === id ? { ...x, detectedOsCode: code } : x)),
        };
      }, always),
    // The back end stores the trusted key in the file itself. In the queue, and into the state at
    // once: a save built before it, or queued after it from older state, would drop the key again.
    acceptHostKey: (sessionId, host, port, fingerprint) =>
      serial(async () => {
        await invoke("ssh_accept_fingerprint", { sessionId, accepted: true, host, port, fingerprint });
        const config = get().config;
        const others = (config.knownHosts ?? []).filter((k) => !(k.host === host && k.port === port));
        set({ config: { ...config, knownHosts: [...others, { host, port, fingerprint }] } });
      }),
    removeKnownHost: (host, port) =>
      mutate((s) => ({
        ...s.config,
        knownHosts: (s.config.knownHosts ?? []).filter((k) => !(k.host === host && k.port === port)),
      }), never),

    addSnippet: (fields) =>
      mutate((s) => ({ ...s.config, snippets: [...(s.config.snippets ?? []), { ...fields, id: newId() }] }), always),
    updateSnippet: (id, changes) =>
      mutate((s) => ({
        ...s.config,
        snippets: (s.config.snippets ?? []).map((x) => (x.id === id ? { ...x, ...changes, id } : x)),
      }), sameRecord("snippets", id)),
    removeSnippet: (id) =>
      mutate((s) => ({ ...s.config, snippets: (s.config.snippets ?? []).filter((x) => x.id !== id) }), never),
    addPortForward: (fields) =>
      mutate((s) => ({ ...s.config, portForwards: [...(s.config.portForwards ?? []), { ...fields, id: newId() }] }), always),
    updatePortForward: (id, changes) =>
      mutate((s) => ({
        ...s.config,
        portForwards: (s.config.portForwards ?? []).map((x) => (x.id === id ? { ...x, ...changes, id } : x)),
      }), sameRecord("portForwards", id)),
    removePortForward: (id) =>
      mutate((s) => ({ ...s.config, portForwards: (s.config.portForwards ?? []).filter((x) => x.id !== id) }), never),

    addDbConnection: (input) =>
      serial(() => guarded(async (s) => {
        const { password, ...rest } = input;
        const record = { ...rest, id: newId() } as ConfigDbConnection;
        delete record.vaultId;
        const sealed = await sealSecret(
          s,
          record,
          record.name || record.host,
          password,
          "[vault] vault locked; db connection saved without stored password",
        );
        const { entries } = sealed;
        if (sealed.vaultId) record.vaultId = sealed.vaultId;
        const config = { ...sealed.config, dbConnections: [...(sealed.config.dbConnections ?? []), record] };
        await saveConfig(config);
        set({
          config,
          vaultEntries: entries,
          ...(nonEmpty(password) && s.vaultStatus === "default_password" ? { showSetPasswordDialog: true } : {}),
        });
        return record;
      }, vaultStill)),

    updateDbConnection: (id, changes, password) =>
      serial(() => guarded(async (s) => {
        const list = s.config.dbConnections ?? [];
        const old = list.find((c) => c.id === id);
        if (!old) return;
        const { password: _ignored, ...rest } = changes;
        const merged = { ...old, ...rest, id } as ConfigDbConnection;
        const sealed = await sealSecret(s, old, merged.name || merged.host, password, "[vault] vault locked; db password update skipped");
        const { entries, vaultId } = sealed;
        if (vaultId) merged.vaultId = vaultId;
        // A password kept in the clear by an older file gives way to the sealed one.
        if (sealed.stored) delete merged.password;
        const config = {
          ...sealed.config,
          dbConnections: (sealed.config.dbConnections ?? []).map((c) => (c.id === id ? merged : c)),
        };
        await saveConfig(config);
        set({ config, vaultEntries: entries });
      }, both(vaultStill, sameRecord("dbConnections", id)))),

    removeDbConnection: (id) => removeWithEntry("dbConnections", id),

    importTabbyConfig: (groups, connections) =>
      serial(() => guarded(async (s) => {
        const groupIds = new Set(s.config.groups.map((g) => g.id));
        const newGroups = groups.filter((g) => !groupIds.has(g.id));
        const same = (a: ConfigConnection, b: ConfigConnection) => a.host === b.host && a.port === b.port && a.user === b.user;
        const newConnections = connections.filter((c) => !s.config.connections.some((x) => same(x, c)));
        const config = {
          ...s.config,
          groups: [...s.config.groups, ...newGroups],
          connections: [...s.config.connections, ...newConnections],
        };
        await saveConfig(config);
        set({ config });
        return {
          importedGroups: newGroups.length,
          importedConnections: newConnections.length,
          skippedGroups: groups.length - newGroups.length,
          skippedConnections: connections.length - newConnections.length,
        };
      }, always)),
  };
});

/**
 * Whether nothing may open a tab, a terminal or a connection now: while the configuration loads or
 * could not be used, while the vault is locked and while the first-run setup is open. Checked where
 * tabs are made, so no key, button or menu event gets past the screens in front.
 */
export function sessionsBlocked(): boolean {
  const s = useConfigStore.getState();
  return s.vaultStatus === "loading" || s.vaultStatus === "locked" || s.isFirstRun || s.loadError !== null;
}
