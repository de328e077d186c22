// What the page's root starts for this module: the account store once the configuration is loaded,
// the update check at once and every four hours.
import { useEffect } from "react";
import { useAccountStore } from "./account-store";
import { startUpdateChecks } from "./update-store";

export function useAccountAndUpdates(isLoaded: boolean): void {
  useEffect(() => startUpdateChecks(), []);
  useEffect(() => {
    if (isLoaded) useAccountStore.getState().init();
  }, [isLoaded]);
}
