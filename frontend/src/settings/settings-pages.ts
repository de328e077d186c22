// Pages of the settings view. A module adds its page with registerSettingsPage; the navigation lists
// them in the order given by `order`.
import type { ComponentType } from "react";

export interface SettingsPage {
  id: string;
  label: string;
  order: number;
  view: ComponentType;
}

const pages = new Map<string, SettingsPage>();

export function registerSettingsPage(page: SettingsPage): void {
  pages.set(page.id, page);
}

export function settingsPages(): SettingsPage[] {
  return [...pages.values()].sort((a, b) => a.order - b.order);
}
