// The state a workspace tab carries in the tab store. Nothing of it is saved.
import type { PaneNode } from "./pane-tree";

export type FileKind = "text" | "image" | "svg" | "binary";

export interface FileTab {
  id: string;
  filePath: string;
  /** The last part of the path. */
  title: string;
  /** Place in the inner tab strip (page-wide counter). */
  order: number;
  fileKind: FileKind;
  /** The text as loaded or last saved; null while loading and for other kinds. */
  content: string | null;
  /** Unsaved editor text kept while the editor is unmounted. */
  liveContent?: string;
  isDirty: boolean;
  loadError: string | null;
  /** The encoding the back end reported; sent back on save so the bytes keep their form. */
  encoding?: string;
  /** A 1-based line to show once. */
  pendingRevealLine?: number;
  /** The file was deleted from the explorer: a save asks where to write it. */
  isDeleted?: boolean;
}

/** A diff inner tab; its contents belong to the git views. */
export interface DiffTab {
  id: string;
  title: string;
  order: number;
  staged?: boolean;
  [extra: string]: unknown;
}

export type SidebarView = "explorer" | "search" | "source-control";

export interface ExplorerState {
  open: boolean;
  /** Empty while no folder is set. */
  rootPath: string;
  sidebarView: SidebarView;
}

export interface WorkspaceState {
  tree: PaneNode | null;
  fullscreenPaneId: string | null;
  fileTabs: FileTab[];
  activeInnerTabId: string | null;
  diffTabs: DiffTab[];
  activeDiffTabId: string | null;
  gitGraphOpen: boolean;
  gitGraphActive: boolean;
  gitGraphOrder: number | null;
  /** Absent until the sidebar is first opened. */
  explorerState?: ExplorerState;
}

export type InnerView = { type: "terminal" } | { type: "file" | "diff"; id: string } | { type: "graph" };

export function newWorkspace(tree: PaneNode): WorkspaceState {
  return {
    tree,
    fullscreenPaneId: null,
    fileTabs: [],
    activeInnerTabId: null,
    diffTabs: [],
    activeDiffTabId: null,
    gitGraphOpen: false,
    gitGraphActive: false,
    gitGraphOrder: null,
  };
}

declare module "../shell/tab-store" {
  interface TabViewState {
    /** Panes, file tabs and sidebar of a workspace tab. */
    workspace?: WorkspaceState;
  }
}
