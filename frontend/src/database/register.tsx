import { lazy, Suspense } from "react";
import { registerTabView, type TabViewProps } from "../shell/tab-views";

// The editor, grid and their libraries load with the first database tab, not with the first screen.
const DbClientView = lazy(() => import("./DbClientView").then((m) => ({ default: m.DbClientView })));

function DbClientTab(props: TabViewProps) {
  return (
    <Suspense fallback={null}>
      <DbClientView {...props} />
    </Suspense>
  );
}

// Kept mounted while hidden: the explorer's connection and the sub-tabs' views survive tab switches.
registerTabView("db-client", DbClientTab);
