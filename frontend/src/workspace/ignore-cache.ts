// Which paths git ignores, remembered so a folder listed again asks nothing. Bounded: when the
// answers would pass the limit, the older half (by insertion) is forgotten first.
export const IGNORE_CACHE_LIMIT = 10000;

export class IgnoreCache {
  private readonly known = new Map<string, boolean>();

  constructor(private readonly limit = IGNORE_CACHE_LIMIT) {}

  get size(): number {
    return this.known.size;
  }

  /** true / false when known, undefined when never asked. */
  get(path: string): boolean | undefined {
    return this.known.get(path);
  }

  /** The paths not yet asked about, each once. */
  unknown(paths: readonly string[]): string[] {
    return [...new Set(paths)].filter((p) => !this.known.has(p));
  }

  /** Stores the answer for every asked path not yet known: ignored when it is in `ignored`. */
  store(asked: readonly string[], ignored: readonly string[]): void {
    const fresh = this.unknown(asked);
    if (this.known.size + fresh.length > this.limit) {
      // The older half goes; a batch larger than what is left pushes out more, oldest first.
      let drop = Math.max(Math.floor(this.known.size / 2), this.known.size + fresh.length - this.limit);
      for (const key of this.known.keys()) {
        if (drop-- <= 0) break;
        this.known.delete(key);
      }
    }
    const set = new Set(ignored);
    // A batch larger than the whole cache keeps its last answers.
    for (const p of fresh.slice(-this.limit)) this.known.set(p, set.has(p));
  }

  clear(): void {
    this.known.clear();
  }
}
