// Local path helpers shared by the views. Paths may use either separator ("/" or "\").

/** The last part of a path split on "/" or "\". */
export const baseName = (path: string) => path.split(/[/\\]/).pop() ?? path;

/** Text after the last dot of the name, lower-cased; "" for none. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

/** The folder part of a path: what stands before its last "/" or "\" ("/" for a top-level entry). */
export function parentOf(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  if (i < 0) return "";
  return i === 0 ? path.slice(0, 1) : path.slice(0, i);
}

/** `path` is `folder` itself or lies inside it, with either separator. */
export function isUnder(path: string, folder: string): boolean {
  if (path === folder) return true;
  return ["/", "\\"].some((sep) => path.startsWith(folder.endsWith(sep) ? folder : `${folder}${sep}`));
}

/** The new path of `path` (`from` itself or inside it) when `from` becomes `to`. */
export function movedPath(path: string, from: string, to: string): string {
  return path === from ? to : `${to}${path.slice(from.length)}`;
}
