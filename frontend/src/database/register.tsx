import { onFirstUse } from "../shell/lazy-view";
import { registerTabHooks, registerTabView } from "../shell/tab-views";

// The editor, grid and their libraries load with the first database tab, not with the first screen.
// Kept mounted while hidden: the explorer's connection and the sub-tabs' views survive tab switches.
registerTabView("db-client", onFirstUse(() => import("./DbClientView").then((m) => m.DbClientView)));
// The explorer that holds the connections loads with the view, not with the first screen.
registerTabHooks(["db-client"], {
  release: (tab) =>
    import("./explorer")
      .then((m) => m.disconnectDatabases(tab.dbWorkspace?.connectionIds ?? []))
      .catch(() => undefined),
});
