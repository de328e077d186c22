// Arrow-key movement between the cards of one level: left/right by order, up/down by position.

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type NavKey = "ArrowLeft" | "ArrowRight" | "ArrowUp" | "ArrowDown";

/** Index of the item the key moves to from `index` (the same index when there is none). */
export function moveFocus(boxes: Box[], index: number, key: NavKey): number {
  if (boxes.length === 0) return 0;
  if (key === "ArrowRight") return Math.min(index + 1, boxes.length - 1);
  if (key === "ArrowLeft") return Math.max(index - 1, 0);
  const cur = boxes[index];
  if (!cur) return index;
  const cx = cur.left + cur.width / 2;
  const cy = cur.top + cur.height / 2;
  const down = key === "ArrowDown";
  const candidates: { i: number; dy: number; dx: number }[] = [];
  boxes.forEach((b, i) => {
    if (i === index) return;
    const by = b.top + b.height / 2;
    const dy = down ? by - cy : cy - by;
    if (dy > 2) candidates.push({ i, dy, dx: Math.abs(b.left + b.width / 2 - cx) });
  });
  if (candidates.length === 0) return index;
  const best = Math.min(...candidates.map((c) => c.dy));
  let pick = candidates.find((c) => c.dy <= best + 1)!;
  for (const c of candidates) if (c.dy <= best + 1 && c.dx < pick.dx) pick = c;
  return pick.i;
}
