import { onFirstUse } from "../shell/lazy-view";
import { registerTabView } from "../shell/tab-views";

// The editor, grid and their libraries load with the first database tab, not with the first screen.
// Kept mounted while hidden: the explorer's connection and the sub-tabs' views survive tab switches.
registerTabView("db-client", onFirstUse(() => import("./DbClientView").then((m) => m.DbClientView)));
