import { registerTabView } from "../shell/tab-views";
import { registerSettingsPage } from "./settings-pages";
import { SettingsView } from "./SettingsView";
import { MasterPasswordPage } from "./vault/MasterPasswordPage";

registerTabView("settings", SettingsView);
registerSettingsPage({ id: "master-password", label: "Master Password", order: 90, view: MasterPasswordPage });
