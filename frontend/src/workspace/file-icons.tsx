// The icon of a file by its extension; shared by the explorer, the inner tab strip and the git rows.
import {
  FileArchive,
  FileBraces,
  FileCode,
  FileCog,
  FileDigit,
  FileImage,
  FileKey,
  FileLock,
  FileSymlink,
  FileText,
  FileType,
  Folder,
  FolderOpen,
  FolderSymlink,
  type LucideIcon,
} from "lucide-react";

export type FileIconKind = "code" | "settings" | "json" | "lock" | "media" | "text" | "pdf" | "archive" | "binary" | "key";

const KINDS: [FileIconKind, string][] = [
  [
    "code",
    "ts tsx js jsx mjs cjs go py rb php java c cpp h hpp cs swift kt scala ex exs erl hrl lua r sql vue svelte sh bash zsh fish bat ps1 css scss less styl html htm xml graphql gql prisma md mdx",
  ],
  ["settings", "rs yaml yml toml ini cfg conf env properties editorconfig eslintrc prettierrc babelrc"],
  ["json", "json"],
  ["lock", "lock"],
  ["media", "svg png jpg jpeg gif webp ico bmp mp4 mp3 wav ogg webm mov avi flac"],
  ["text", "txt csv log"],
  ["pdf", "pdf"],
  ["archive", "zip tar gz bz2 xz 7z rar"],
  ["binary", "bin exe dll so dylib wasm o class"],
  ["key", "pem pub ppk ssh"],
];
const BY_EXTENSION = new Map(KINDS.flatMap(([kind, list]) => list.split(" ").map((ext) => [ext, kind] as const)));

/** The icon kind of a file name: a name without a dot, or whose only dot starts it, is text. */
export function fileIconKind(name: string): FileIconKind {
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return "text";
  return BY_EXTENSION.get(name.slice(dot + 1).toLowerCase()) ?? "text";
}

const ICONS: Record<FileIconKind, LucideIcon> = {
  code: FileCode,
  settings: FileCog,
  json: FileBraces,
  lock: FileLock,
  media: FileImage,
  text: FileText,
  pdf: FileType,
  archive: FileArchive,
  binary: FileDigit,
  key: FileKey,
};

export function FileIcon({ name, size = 14, className }: { name: string; size?: number; className?: string }) {
  const Icon = ICONS[fileIconKind(name)];
  return <Icon size={size} className={className} />;
}

export function EntryIcon({
  name,
  isDir,
  isSymlink,
  open,
  size = 14,
}: {
  name: string;
  isDir: boolean;
  isSymlink: boolean;
  open?: boolean;
  size?: number;
}) {
  if (isDir) {
    const Icon = isSymlink ? FolderSymlink : open ? FolderOpen : Folder;
    return <Icon size={size} className="shrink-0 text-text-muted" />;
  }
  if (isSymlink) return <FileSymlink size={size} className="shrink-0 text-text-muted" />;
  return <FileIcon name={name} size={size} className="shrink-0 text-text-muted" />;
}
