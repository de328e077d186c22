// The vault's screens over the shell: lock screen, "Protect Your Vault", first-run setup, and the
// screen of a configuration that did not load.
import { useConfigStore } from "../../core/config-store";
import { ConfigErrorScreen } from "./ConfigErrorScreen";
import { FirstRunSetup } from "./FirstRunSetup";
import { LockScreen } from "./LockScreen";
import { ProtectVaultDialog } from "./ProtectVaultDialog";

export function VaultScreens() {
  const status = useConfigStore((s) => s.vaultStatus);
  const isLoaded = useConfigStore((s) => s.isLoaded);
  const isFirstRun = useConfigStore((s) => s.isFirstRun);
  const failed = useConfigStore((s) => s.loadError !== null);
  // A configuration that cannot be used is its own screen, never the lock screen: no password helps.
  if (failed) return <ConfigErrorScreen />;
  return (
    <>
      {status === "locked" && <LockScreen />}
      <ProtectVaultDialog />
      {isLoaded && isFirstRun && <FirstRunSetup />}
    </>
  );
}
