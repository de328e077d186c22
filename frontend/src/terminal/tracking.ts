// A local shell's folder (OSC 7) and title, turned into tab titles.

/** The folder an OSC 7 payload names, or null when it is no file: URL. */
export function osc7Path(payload: string): string | null {
  let url: URL;
  try {
    url = new URL(payload);
  } catch {
    return null;
  }
  if (url.protocol !== "file:") return null;
  try {
    return decodeURIComponent(url.pathname);
  } catch {
    return null;
  }
}

export function titleFromPath(text: string): string {
  let t = text.trim();
  const colon = t.indexOf(":");
  if (colon >= 0) t = t.slice(colon + 1).trim();
  const stripped = t.replace(/[/\\]+$/, "");
  if (stripped === "") return t;
  if (/^[A-Za-z]:$/.test(stripped)) return stripped;
  const parts = stripped.split(/[/\\]/);
  const last = parts[parts.length - 1];
  return last === "" ? stripped : last;
}
