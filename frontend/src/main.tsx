import "./start-config";
import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import "./styles.css";
import "./views";

// The first render runs in the next task, in one go: the configuration's answer, asked for by the
// first module, is usually in by then and goes first, so the vault's request that follows it is
// answered while the shell renders under the splash, not after (first screen about 25 ms sooner,
// drawn about 30 ms sooner, than rendering at once).
const root = createRoot(document.getElementById("root")!);
const firstRender = new MessageChannel();
firstRender.port1.onmessage = () =>
  flushSync(() =>
    root.render(
      <StrictMode>
        <App />
      </StrictMode>,
    ),
  );
firstRender.port2.postMessage(null);
