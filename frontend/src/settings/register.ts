import { lazy } from "react";
import { registerTabView } from "../shell/tab-views";
import { AccountPage } from "./account/AccountPage";
import { McpPage } from "./pages/McpPage";
import { AppearancePage, GeneralPage } from "./pages/GeneralPages";
import { ConnectionPage, DatabasePage, FileTransferPage, TerminalPage } from "./pages/SessionPages";
import { ShortcutsPage } from "./pages/ShortcutsPage";
import { registerSettingsPage } from "./settings-pages";
import { SettingsView } from "./SettingsView";
import { MasterPasswordPage } from "./vault/MasterPasswordPage";

registerTabView("settings", SettingsView);
registerSettingsPage({ id: "account", view: AccountPage });
registerSettingsPage({ id: "general", view: GeneralPage });
registerSettingsPage({ id: "appearance", view: AppearancePage });
registerSettingsPage({ id: "shortcuts", view: ShortcutsPage });
registerSettingsPage({ id: "terminal", view: TerminalPage });
registerSettingsPage({ id: "connection", view: ConnectionPage });
registerSettingsPage({ id: "fileTransfer", view: FileTransferPage });
registerSettingsPage({ id: "database", view: DatabasePage });
registerSettingsPage({ id: "mcp", view: McpPage });
registerSettingsPage({ id: "vault", view: MasterPasswordPage });
// The two larger pages load on first use, each as a chunk of its own.
registerSettingsPage({ id: "groups", view: lazy(() => import("./groups/GroupOrderingPage")) });
registerSettingsPage({ id: "configFile", view: lazy(() => import("./config-file/RawConfigPage")) });
