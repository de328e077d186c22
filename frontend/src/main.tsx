import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { loadConfigAtStartup } from "./core/config-store";
import "./styles.css";
import "./views";

// The configuration loads while the first render runs (the root joins this load when it mounts).
void loadConfigAtStartup();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
