// The vault's screens over the shell: lock screen, "Protect Your Vault", first-run setup.
import { useConfigStore } from "../../core/config-store";
import { FirstRunSetup } from "./FirstRunSetup";
import { LockScreen } from "./LockScreen";
import { ProtectVaultDialog } from "./ProtectVaultDialog";

export function VaultScreens() {
  const status = useConfigStore((s) => s.vaultStatus);
  const isLoaded = useConfigStore((s) => s.isLoaded);
  const isFirstRun = useConfigStore((s) => s.isFirstRun);
  return (
    <>
      {status === "locked" && <LockScreen />}
      <ProtectVaultDialog />
      {isLoaded && isFirstRun && <FirstRunSetup />}
    </>
  );
}
