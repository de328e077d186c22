// The registry between the shell and the views: which view each tab kind shows, what a view module
// adds to tabs of its kinds (menu items, closing, focus), and the parts it puts into the window. A
// view module registers itself once at start-up (see views.ts); the shell reads only this registry,
// so it never imports a view. Kinds without a view show an honest placeholder.
import type { ComponentType } from "react";
import type { MenuItem } from "./components/ContextMenu";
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

/** What a view module adds to tabs of its kinds beyond their view; every hook is optional. */
export interface TabHooks {
  /** Items of the tab's menu after "New Tab", in the order the modules registered. */
  menuItems?(tab: Tab): MenuItem[];
  /** Closes what the tab shows inside it (a workspace's file view) in place of the tab; true when it did. */
  closeInner?(tab: Tab): boolean;
  /** Titles of unsaved files the tab holds, asked about before it closes and on quit. */
  unsavedTitles?(tab: Tab): string[];
  /** Ends the tab's sessions as it closes; it never rejects. */
  release?(tab: Tab): Promise<void>;
  /** Gives the keyboard back to the tab's terminal, when it shows one. */
  focusTerminal?(tab: Tab): void;
  /** The terminal session of the tab whose folder a new terminal starts in. */
  folderSession?(tab: Tab): string | undefined;
  /**
   * The tab with its terminal `sessionId` (one of its panes) retitled; the tab itself when that
   * session keeps its title, null when the tab holds no such session.
   */
  retitleSession?(tab: Tab, sessionId: string, title: string): Tab | null;
}

const hooks = new Map<TabMode, TabHooks[]>();

export function registerTabHooks(modes: readonly TabMode[], h: TabHooks): void {
  for (const mode of modes) hooks.set(mode, [...(hooks.get(mode) ?? []), h]);
}

export function tabHooks(mode: TabMode): readonly TabHooks[] {
  return hooks.get(mode) ?? [];
}

/** A place that takes tabs dragged off the strip (a workspace's terminals). */
export interface TabDropTarget {
  /** The drag is at (x, y): show where the tab would go. */
  track(tabId: string, x: number, y: number): void;
  /** The tab was let go at (x, y); true when the target took it. */
  drop(tabId: string, x: number, y: number): boolean;
}

const dropTargets: TabDropTarget[] = [];

export function registerTabDropTarget(t: TabDropTarget): void {
  dropTargets.push(t);
}

export const trackTabDrag = (tabId: string, x: number, y: number) => dropTargets.forEach((t) => t.track(tabId, x, y));
export const dropTab = (tabId: string, x: number, y: number) => dropTargets.some((t) => t.drop(tabId, x, y));

/**
 * Where a module's part of the window goes: "header" among the title bar's buttons, "screens" over
 * the window (lock and setup screens), "background" mounted from the start, before the
 * configuration is loaded, for parts that draw nothing.
 */
export type ShellPlace = "header" | "screens" | "background";

const parts: Record<ShellPlace, ComponentType[]> = { header: [], screens: [], background: [] };

export function registerShellPart(place: ShellPlace, part: ComponentType): void {
  parts[place].push(part);
}

export const shellParts = (place: ShellPlace): readonly ComponentType[] => parts[place];
