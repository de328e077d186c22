// Local path helpers shared by the views. Paths may use either separator ("/" or "\").

/** The last part of a path split on "/" or "\". */
export const baseName = (path: string) => path.split(/[/\\]/).pop() ?? path;

/** Text after the last dot of the name, lower-cased; "" for none. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}
