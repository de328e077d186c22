import { onFirstUse } from "../shell/lazy-view";
import { registerShellPart, registerTabView } from "../shell/tab-views";
import { NotificationsButton } from "./account/Notifications";
import { AccountAndUpdates } from "./account/startup";
import { registerSettingsPage } from "./settings-pages";
import { VaultScreens } from "./vault/VaultScreens";

// The account and update checks run from the start; the lock and setup screens lie over the window.
registerShellPart("background", AccountAndUpdates);
registerShellPart("header", NotificationsButton);
registerShellPart("screens", VaultScreens);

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
