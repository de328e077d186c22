// Views the user just opened by a button or a key take the focus once they are shown. A shown view
// registers how it takes it, so opening the one already in front moves the keyboard there too.
const wanted = new Set<string>();
const takers = new Map<string, () => void>();

/** Gives the view named `key` the focus: after the frame if it is shown, else as soon as it is. */
export function requestViewFocus(key: string): void {
  // Shown already: after the frame, once a menu or the palette that asked has closed and handed
  // the focus back (the page behind it is inert until then).
  if (takers.has(key)) requestAnimationFrame(() => takers.get(key)?.());
  else wanted.add(key);
}

/** A shown view's way to take the focus, used at once if it was asked for; returns its removal. */
export function registerViewFocus(key: string, focus: () => void): () => void {
  takers.set(key, focus);
  if (wanted.delete(key)) focus();
  return () => {
    if (takers.get(key) === focus) takers.delete(key);
  };
}
