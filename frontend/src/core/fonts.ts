// Font stacks without the families this system cannot draw, and naming the installed font where a
// family is drawn with a font of another name. The webview looks every family of a stack up again for
// each size and weight it is asked in, also those the system lacks, and a family drawn through its
// alternate (Arial as Helvetica) twice; the host tells the page both (the style sheet's own stacks are
// rewritten before the first style by the index page). Where the host says nothing (tests, the dev
// server) a stack stays whole.
import { fontNames, missingFonts } from "./bridge";

const familyName = (f: string) => f.trim().replace(/^["']|["']$/g, "").toLowerCase();

/**
 * `stack` without the families the host names as missing, and with the installed font's name for
 * those drawn under another; the whole stack when that would leave none.
 */
export function drawableStack(
  stack: string,
  missing: readonly string[] | undefined = missingFonts(),
  names: Readonly<Record<string, string>> | undefined = fontNames(),
): string {
  const gone = new Set((missing ?? []).map((f) => f.toLowerCase()));
  const drawnAs = new Map(Object.entries(names ?? {}).map(([family, font]) => [family.toLowerCase(), font]));
  if (!gone.size && !drawnAs.size) return stack;
  const kept = stack.split(",").filter((f) => !gone.has(familyName(f)));
  if (!kept.length) return stack;
  return kept
    .map((f) => {
      const font = drawnAs.get(familyName(f));
      return font ? `"${font}"` : f.trim();
    })
    .join(", ");
}

/** False when the host names `family` as missing: no face of it will load. */
export function fontDrawable(family: string, missing: readonly string[] | undefined = missingFonts()): boolean {
  return !missing?.some((f) => f.toLowerCase() === familyName(family));
}
