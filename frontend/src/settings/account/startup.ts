// What the page's root starts for this module: the account store once the configuration is loaded,
// the update check at once and every four hours. Mounted by the shell from the start; draws nothing.
import { useEffect } from "react";
import { useConfigStore } from "../../core/config-store";
import { useAccountStore } from "./account-store";
import { startUpdateChecks } from "./update-store";

export function AccountAndUpdates(): null {
  const isLoaded = useConfigStore((s) => s.isLoaded);
  useEffect(() => startUpdateChecks(), []);
  useEffect(() => {
    if (isLoaded) useAccountStore.getState().init();
  }, [isLoaded]);
  return null;
}
