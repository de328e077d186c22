// The home tab's view, and the settings page this module owns.
import { registerTabView } from "../shell/tab-views";
import { registerSettingsPage } from "../settings/settings-pages";
import { HomeView } from "./home-view";
import { RawDataPage } from "./raw-data-page";
import { AuditSettingsPage } from "./audit/AuditSettingsPage";

// Kept mounted while hidden: its section, path, search and selection survive tab switches.
registerTabView("home", HomeView, { keepMounted: true });
// Last entry of the settings navigation (fourteen pages, ten apart).
registerSettingsPage({ id: "connections", label: "Raw Data", order: 140, view: RawDataPage });
registerSettingsPage({ id: "audit", view: AuditSettingsPage });
