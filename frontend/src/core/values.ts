// Comparing plain JSON values.

/** Equal as saved configuration values: key order, and keys that are absent or null, do not count. */
export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (a == null || b == null) return a == b;
  if (typeof a !== "object" || typeof b !== "object") return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bb = b as unknown[];
    return a.length === bb.length && a.every((x, i) => sameValue(x, bb[i]));
  }
  const keys = (o: object) =>
    Object.entries(o)
      .filter(([, v]) => v != null)
      .map(([k]) => k)
      .sort();
  const ka = keys(a);
  const kb = keys(b);
  const ra = a as Record<string, unknown>;
  const rb = b as Record<string, unknown>;
  return ka.length === kb.length && ka.every((k, i) => k === kb[i] && sameValue(ra[k], rb[k]));
}
