// The configuration as the back end exchanges it (camelCase JSON). Only the fields the page reads are
// typed; every record keeps unknown members so a save never drops what an older or newer build wrote.

export type SecurityType = "password" | "key";

export interface ConfigGroup {
  id: string;
  name: string;
  parent?: string | null;
}

export interface ConfigConnection {
  id: string;
  name: string;
  host: string;
  port: number;
  user: string;
  securityType: SecurityType | string;
  groupId?: string | null;
  keyPath?: string | null;
  vaultId?: string | null;
  keepAliveIntervalMs?: number | null;
  maxKeepAliveCount?: number | null;
  readyTimeoutMs?: number | null;
  detectedOsCode?: string | null;
  connectionType?: "ssh" | "s3" | "ftp" | string | null;
  s3Endpoint?: string | null;
  s3Region?: string | null;
  s3Subtype?: string | null;
  s3AccessKey?: string | null;
  s3Bucket?: string | null;
  ftpHost?: string | null;
  ftpPort?: number | null;
  ftpUser?: string | null;
  allowMcpHeadless?: boolean | null;
  [extra: string]: unknown;
}

/** What `terminal_create` and the tab model carry for an SSH connection; secrets included, never saved. */
export interface ConnectionInput {
  id?: string;
  name?: string;
  host: string;
  port: number;
  user: string;
  securityType: SecurityType | string;
  password?: string;
  keyPath?: string;
  keyValue?: string;
  keyPassphrase?: string;
  vaultId?: string;
  keepAliveIntervalMs?: number;
  maxKeepAliveCount?: number;
  readyTimeoutMs?: number;
  allowMcpHeadless?: boolean;
  configId?: string;
  [extra: string]: unknown;
}

export interface KnownHost {
  host: string;
  port: number;
  fingerprint: string;
}

export interface AppShortcut {
  action: string;
  keys: string[];
}

export interface Snippet {
  id: string;
  label: string;
  description?: string | null;
  tags: string[];
  command: string;
}

export interface PortForwardConfig {
  id: string;
  label: string;
  description?: string | null;
  connectionId: string;
  kind: "local" | "remote" | "dynamic";
  listenHost?: string | null;
  listenPort?: number | null;
  remoteHost?: string | null;
  remotePort?: number | null;
  enabled?: boolean | null;
}

export interface ConfigDbConnection {
  id: string;
  name: string;
  driver: string;
  host: string;
  port: number;
  user: string;
  database?: string | null;
  ssl?: string | null;
  vaultId?: string | null;
  /** Only an older configuration holds it; it moves into the vault on the next unlocked save. */
  password?: string | null;
}

export interface VaultBlob {
  salt: string;
  nonce: string;
  ciphertext: string;
}

export interface VaultEntry {
  id: string;
  name: string;
  secret: string;
}

export interface GeneralSettings {
  startupView?: "home" | "local" | string;
  confirmBeforeDisconnect?: boolean;
  rememberVault?: boolean;
  rememberVaultDuration?: number | null;
  [extra: string]: unknown;
}

export interface ConnectionSettings {
  duplicateTabBehavior?: "reuse" | "ask" | "new-tab" | string | null;
  keepAliveIntervalMs?: number;
  connectionTimeoutMs?: number;
  autoReconnect?: boolean;
  compression?: boolean;
  [extra: string]: unknown;
}

export interface TerminalSettings {
  enableWebgl?: boolean;
  localShell?: string | null;
  fontFamily?: string | null;
  fontSize?: number | null;
  cursorStyle?: "block" | "bar" | "underline" | string | null;
  scrollbackLines?: number | null;
  audibleBell?: boolean | null;
  [extra: string]: unknown;
}

export interface AppearanceSettings {
  themeId?: string | null;
  theme?: string | null;
  colorScheme?: string | null;
  appZoomLevel?: number | null;
  /** Read by the code editor (default 14); the page never writes it. */
  editorFontSize?: number | null;
  [extra: string]: unknown;
}

export type Section = Record<string, unknown>;

export interface ZorvynConfig {
  version: number;
  groups: ConfigGroup[];
  connections: ConfigConnection[];
  vault?: VaultBlob | null;
  knownHosts?: KnownHost[];
  shortcuts?: AppShortcut[];
  terminalSettings?: TerminalSettings;
  fileTransferSettings?: Section;
  snippets?: Snippet[];
  appearanceSettings?: AppearanceSettings;
  portForwards?: PortForwardConfig[];
  auditSettings?: Section | null;
  connectionSettings?: ConnectionSettings;
  mcpSettings?: Section;
  dbConnections?: ConfigDbConnection[];
  dbClientSettings?: Section;
  generalSettings?: GeneralSettings | null;
  /** The linked account; the back end keeps it opaque. */
  account?: unknown;
  [extra: string]: unknown;
}

export type VaultStatus = "loading" | "locked" | "default_password" | "unlocked";

export interface ConfigLoadResult {
  config: ZorvynConfig;
  isFirstRun: boolean;
}

export interface VaultAutoUnlockResult {
  entries: VaultEntry[];
  isDefaultPassword: boolean;
  isRemembered: boolean;
}

export interface VaultUnlockResult {
  entries: VaultEntry[];
  isRemembered: boolean;
}

export const emptyConfig = (): ZorvynConfig => ({ version: 2, groups: [], connections: [] });
