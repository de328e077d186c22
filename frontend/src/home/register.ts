// The home tab's view, and the settings pages this module owns (loaded with their first use).
import { onFirstUse } from "../shell/lazy-view";
import { registerTabView } from "../shell/tab-views";
import { registerSettingsPage } from "../settings/settings-pages";
import { HomeView } from "./home-view";

// Kept mounted while hidden: its section, path, search and selection survive tab switches.
registerTabView("home", HomeView, { keepMounted: true });
// Last entry of the settings navigation (fourteen pages, ten apart).
registerSettingsPage({
  id: "connections",
  label: "Raw Data",
  order: 140,
  view: onFirstUse(() => import("./raw-data-page").then((m) => m.RawDataPage)),
});
registerSettingsPage({ id: "audit", view: onFirstUse(() => import("./audit/AuditSettingsPage").then((m) => m.AuditSettingsPage)) });
