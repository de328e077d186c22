// Which view each tab kind shows. A view module registers itself once at start-up (see main.tsx);
// kinds without a view show an honest placeholder.
import type { ComponentType } from "react";
import type { Tab, TabMode } from "./tab-store";

export interface TabViewProps {
  tab: Tab;
  /** The tab is in front and its view should take the keyboard. */
  active: boolean;
}

interface Registration {
  view: ComponentType<TabViewProps>;
  /** Kept mounted while hidden (terminals, transfers, databases keep their sessions). */
  keepMounted: boolean;
}

const views = new Map<TabMode, Registration>();

export function registerTabView(
  mode: TabMode,
  view: ComponentType<TabViewProps>,
  options: { keepMounted?: boolean } = {},
): void {
  views.set(mode, { view, keepMounted: options.keepMounted ?? (mode !== "home" && mode !== "settings") });
}

export function tabView(mode: TabMode): Registration | undefined {
  return views.get(mode);
}
