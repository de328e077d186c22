// Web addresses in terminal lines; Shift+click opens them.
export interface FoundLink {
  /** 1-based first and last column on the row. */
  start: number;
  end: number;
  url: string;
}

const RUN = /https?:\/\/[^\s"'<>]+/g;

export function findLinks(line: string): FoundLink[] {
  const out: FoundLink[] = [];
  for (const m of line.matchAll(RUN)) {
    const url = m[0].replace(/[.,;:!?]+$/, "").replace(/[\])}]+$/, "");
    if (!url || /^https?:\/\/$/.test(url)) continue;
    const start = (m.index ?? 0) + 1;
    out.push({ start, end: start + url.length - 1, url });
  }
  return out;
}
