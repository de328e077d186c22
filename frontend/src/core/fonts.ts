// Font stacks without the families this system cannot draw. The webview looks every family of a
// stack up again for each size and weight it is asked in, also those the system lacks; the host
// tells the page which of its families are missing (the style sheet's own stacks are trimmed before
// the first style by the index page). Where the host says nothing (tests, the dev server) a stack
// stays whole.
import { missingFonts } from "./bridge";

const familyName = (f: string) => f.trim().replace(/^["']|["']$/g, "").toLowerCase();

/** `stack` without the families the host names as missing; the whole stack when that would leave none. */
export function drawableStack(stack: string, missing: readonly string[] | undefined = missingFonts()): string {
  if (!missing?.length) return stack;
  const gone = new Set(missing.map((f) => f.toLowerCase()));
  const kept = stack.split(",").filter((f) => !gone.has(familyName(f)));
  return kept.length ? kept.map((f) => f.trim()).join(", ") : stack;
}

/** False when the host names `family` as missing: no face of it will load. */
export function fontDrawable(family: string, missing: readonly string[] | undefined = missingFonts()): boolean {
  return !missing?.some((f) => f.toLowerCase() === familyName(family));
}
