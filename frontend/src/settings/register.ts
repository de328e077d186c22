import { onFirstUse } from "../shell/lazy-view";
import { registerTabView } from "../shell/tab-views";
import { registerSettingsPage } from "./settings-pages";

// The settings view and its pages load with their first use: the page starts without them.
registerTabView(
  "settings",
  onFirstUse(() => import("./SettingsView").then((m) => m.SettingsView)),
);
registerSettingsPage({ id: "account", view: onFirstUse(() => import("./account/AccountPage").then((m) => m.AccountPage)) });
registerSettingsPage({ id: "general", view: onFirstUse(() => import("./pages/GeneralPages").then((m) => m.GeneralPage)) });
registerSettingsPage({ id: "appearance", view: onFirstUse(() => import("./pages/GeneralPages").then((m) => m.AppearancePage)) });
registerSettingsPage({ id: "shortcuts", view: onFirstUse(() => import("./pages/ShortcutsPage").then((m) => m.ShortcutsPage)) });
registerSettingsPage({ id: "terminal", view: onFirstUse(() => import("./pages/SessionPages").then((m) => m.TerminalPage)) });
registerSettingsPage({ id: "connection", view: onFirstUse(() => import("./pages/SessionPages").then((m) => m.ConnectionPage)) });
registerSettingsPage({ id: "fileTransfer", view: onFirstUse(() => import("./pages/SessionPages").then((m) => m.FileTransferPage)) });
registerSettingsPage({ id: "database", view: onFirstUse(() => import("./pages/SessionPages").then((m) => m.DatabasePage)) });
registerSettingsPage({ id: "mcp", view: onFirstUse(() => import("./pages/McpPage").then((m) => m.McpPage)) });
registerSettingsPage({ id: "vault", view: onFirstUse(() => import("./vault/MasterPasswordPage").then((m) => m.MasterPasswordPage)) });
registerSettingsPage({ id: "groups", view: onFirstUse(() => import("./groups/GroupOrderingPage").then((m) => m.default)) });
registerSettingsPage({ id: "configFile", view: onFirstUse(() => import("./config-file/RawConfigPage").then((m) => m.default)) });
