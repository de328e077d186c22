// Imported first by the entry: the configuration and the custom themes are asked for before the rest
// of the page's code is evaluated, so their round trips to the back end overlap that evaluation and
// the first render instead of following them.
import { loadConfigAtStartup, requestConfigEarly } from "./core/config-store";

requestConfigEarly();
void loadConfigAtStartup();
