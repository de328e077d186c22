// General and Appearance. Every change sends the whole section with the one field changed.
import { useState } from "react";
import { useConfigStore } from "../../core/config-store";
import { toastFailure } from "../../shell/toasts";
import { isMac } from "../../core/platform";
import { listThemes } from "../../theme/registry";
import { ThemePicker } from "../../theme/ThemePicker";
import { PageHeader, Row, Rows, Select, Switch } from "./controls";

/** A failed save leaves the store as it was, so the control shows the stored value again. */
/** A settings change that did not reach the file says so; the control shows the saved value again. */
export const reportSaveFailure = (p: Promise<unknown>) => void p.catch(toastFailure("Failed to save settings"));

export function GeneralPage() {
  const general = useConfigStore((s) => s.config.generalSettings);
  const update = useConfigStore((s) => s.updateGeneralSettings);
  const [diagnostics, setDiagnostics] = useState(false);
  const change = (field: string, value: unknown) => reportSaveFailure(update({ ...(general ?? {}), [field]: value }));
  return (
    <div>
      <PageHeader title="General" subtitle="Defaults applied to new sessions and the workspace." />
      <Rows>
        <Row label="Startup view" description="What opens when Zorvyn launches">
          <Select
            label="Startup view"
            value={general?.startupView ?? "home"}
            onChange={(v) => change("startupView", v)}
            options={[
              ["home", "Vault (Home)"],
              ["local", "Local terminal"],
            ]}
          />
        </Row>
        <Row label="Confirm before disconnect" description="Ask before closing an active session">
          <Switch
            label="Confirm before disconnect"
            checked={general?.confirmBeforeDisconnect ?? true}
            onChange={(on) => change("confirmBeforeDisconnect", on)}
          />
        </Row>
        <Row label="Send anonymous diagnostics" description="Help improve Zorvyn">
          {/* Nothing is collected or sent: the switch is not stored. */}
          <Switch label="Send anonymous diagnostics" checked={diagnostics} onChange={setDiagnostics} />
        </Row>
      </Rows>
    </div>
  );
}

export const ZOOM_LEVELS = [80, 90, 100, 110, 120, 130, 140, 150, 175, 200] as const;

export function AppearancePage() {
  const appearance = useConfigStore((s) => s.config.appearanceSettings);
  const update = useConfigStore((s) => s.updateAppearanceSettings);
  // The registry as it stood when the page opened.
  const [themes] = useState(listThemes);
  const change = (field: string, value: unknown) => reportSaveFailure(update({ ...(appearance ?? {}), [field]: value }));
  return (
    <div>
      <PageHeader title="Appearance" subtitle="Theme and visual density for the console." />
      <Rows>
        <div className="px-4 py-3" data-setting="Theme">
          <div className="text-sm font-medium text-text">Theme</div>
          <div className="mt-0.5 mb-3 text-xs text-text-muted">
            Choose a color scheme — each theme carries its own dark or light mode
          </div>
          <ThemePicker themes={themes} activeId={appearance?.themeId || "zorvyn-dark"} onSelect={(id) => change("themeId", id)} />
        </div>
        <Row label="UI Zoom" description={`Scale the entire interface (${isMac() ? "Cmd+= / Cmd+-" : "Ctrl+Shift+= / Ctrl+Shift+-"})`}>
          <Select
            label="UI Zoom"
            value={String(appearance?.appZoomLevel ?? 100)}
            onChange={(v) => change("appZoomLevel", Number(v))}
            options={ZOOM_LEVELS.map((z) => [String(z), `${z}%`] as const)}
          />
        </Row>
      </Rows>
    </div>
  );
}
