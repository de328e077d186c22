import { lazy, Suspense } from "react";
import { registerTabView, type TabViewProps } from "../shell/tab-views";

// The transfer views (and the code editor of their text dialog) load when a transfer tab opens.
const TransferView = lazy(() => import("./TransferView").then((m) => ({ default: m.TransferView })));

function TransferTab(props: TabViewProps) {
  return (
    <Suspense fallback={null}>
      <TransferView {...props} />
    </Suspense>
  );
}

for (const mode of ["transfer-local", "transfer-sftp", "transfer-s3", "transfer-ftp"] as const) registerTabView(mode, TransferTab);
