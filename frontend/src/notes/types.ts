// Records of the notes commands, as the back end sends them.

export interface TreeNode {
  name: string;
  path: string;
  isDir: boolean;
  children: TreeNode[];
}

export interface NoteMeta {
  path: string;
  slug: string;
  title: string;
  size: number;
  createdAt: number;
  updatedAt: number;
  tags: string[];
  excerpt: string | null;
}

export interface NoteContent {
  path: string;
  content: string;
  meta: NoteMeta | null;
  /** A rename: the notes whose links to it were rewritten, and those that could not be. */
  relinked?: string[];
  relinkErrors?: string[];
}

export interface SearchResult {
  path: string;
  title: string;
  excerpt: string;
  rank: number;
}

export interface TagCount {
  name: string;
  count: number;
}

export interface ReindexResult {
  indexed: number;
  skipped: number;
  errors: string[];
}
