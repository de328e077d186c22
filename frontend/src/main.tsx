import "./start-config";
import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import "./styles.css";
import "./views";

// The first render runs now, before the page's first frame: the window's first style and layout are
// done once, with the shell under the splash, not once for the splash alone and again for the shell
// in a later task (about 50 ms at start).
const root = createRoot(document.getElementById("root")!);
flushSync(() =>
  root.render(
    <StrictMode>
      <App />
    </StrictMode>,
  ),
);
