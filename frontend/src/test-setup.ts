// Run before every test file: views are drawn inside act(), and each test starts from the config
// and tab stores as the page creates them, whatever the test before it left there.
import { afterEach } from "vitest";
import { useConfigStore } from "./core/config-store";
import { useTabStore } from "./shell/tab-store";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const initialConfig = useConfigStore.getState();
const initialTabs = useTabStore.getState();
// Registered first, so it runs after each file's own clean-up, once its views are unmounted.
afterEach(() => {
  useConfigStore.setState(initialConfig, true);
  useTabStore.setState(initialTabs, true);
});
