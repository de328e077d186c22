import { registerTabView } from "../shell/tab-views";
import { SettingsView } from "./SettingsView";

registerTabView("settings", SettingsView);
