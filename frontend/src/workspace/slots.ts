// Places in the workspace that other views fill: the git panel in the sidebar's "source-control"
// view, and the diff and git graph inner tabs. An empty place says so.
import type { ComponentType } from "react";

export interface SidebarSlotProps {
  tabId: string;
  rootPath: string;
}

export interface InnerSlotProps {
  tabId: string;
  /** The diff tab's id ("git-graph" for the graph). */
  id: string;
  visible: boolean;
}

interface Slots {
  sourceControl?: ComponentType<SidebarSlotProps>;
  diff?: ComponentType<InnerSlotProps>;
  graph?: ComponentType<InnerSlotProps>;
}

const slots: Slots = {};

export function registerWorkspaceSlot<K extends keyof Slots>(name: K, view: NonNullable<Slots[K]>): void {
  slots[name] = view;
}

export const workspaceSlot = <K extends keyof Slots>(name: K): Slots[K] => slots[name];
