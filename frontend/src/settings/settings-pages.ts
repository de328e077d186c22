// The settings navigation and the pages behind it. The navigation is fixed; a module that owns a
// page registers its view by page id (the home module registers "Raw Data", for example). A page
// without a registered view shows an honest placeholder.
import type { ComponentType } from "react";

export interface SettingsNavEntry {
  section: string;
  label: string;
  id: string;
}

export const SETTINGS_NAV: readonly SettingsNavEntry[] = [
  { section: "General", label: "Account", id: "account" },
  { section: "General", label: "General", id: "general" },
  { section: "General", label: "Appearance", id: "appearance" },
  { section: "General", label: "Shortcuts", id: "shortcuts" },
  { section: "Sessions", label: "Terminal", id: "terminal" },
  { section: "Sessions", label: "SSH Connection", id: "connection" },
  { section: "Sessions", label: "File Transfer", id: "fileTransfer" },
  { section: "Sessions", label: "Database", id: "database" },
  { section: "Sessions", label: "MCP Server", id: "mcp" },
  { section: "Security & Advanced", label: "Master Password", id: "vault" },
  { section: "Security & Advanced", label: "Audit Log", id: "audit" },
  { section: "Security & Advanced", label: "Group Ordering", id: "groups" },
  { section: "Security & Advanced", label: "Config File", id: "configFile" },
  { section: "Security & Advanced", label: "Raw Data", id: "connections" },
];

export interface SettingsPage {
  id: string;
  view: ComponentType;
  /** Older registrations name their place; the navigation above decides it now. */
  label?: string;
  order?: number;
}

const pages = new Map<string, ComponentType>();

export function registerSettingsPage(page: SettingsPage): void {
  pages.set(page.id, page.view);
}

export function settingsPageView(id: string): ComponentType | undefined {
  return pages.get(id);
}
