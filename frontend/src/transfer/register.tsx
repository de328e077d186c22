import { onFirstUse } from "../shell/lazy-view";
import { registerTabHooks, registerTabView } from "../shell/tab-views";

// The transfer views (and the code editor of their text dialog) load when a transfer tab opens.
const TransferTab = onFirstUse(() => import("./TransferView").then((m) => m.TransferView));

for (const mode of ["transfer-local", "transfer-sftp", "transfer-s3", "transfer-ftp"] as const) registerTabView(mode, TransferTab);
// Closing a tab ends its session through the adapter of its protocol, loaded with the view's code.
registerTabHooks(["transfer-sftp", "transfer-ftp"], {
  release: (tab) =>
    import("./sides")
      .then((m) => m.releaseTransferTab(tab))
      .catch(() => undefined),
});
