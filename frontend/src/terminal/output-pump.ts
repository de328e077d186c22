// Terminal output reaches the widgets in slices, within one time budget per turn of the page's event
// loop shared by every terminal of the page, so clicks, keys and drawing get their turn between
// slices even while shells flood their terminals.
//
// Pointer input holds the next turn back for a moment: a click arrives as a move, a press and a
// release, each waiting for the page's thread, and the frame it asks for should not follow another
// turn and another full redraw of a flooded terminal. A pointer that keeps moving never stops the
// output: turns come at least every MAX_HOLD_MS.
//
// Each terminal hands the widget one slice at a time. The widget parses a slice in a task of its
// own and reports back; while the turn's budget lasts the next slice follows at once, inside that
// same task; once it is spent the terminals wait for the next turn, a new task queued behind
// whatever input, drawing and other work is waiting. Output that arrives while the page is idle
// starts a turn at once, so an echo never waits.

/** The widget side: parse `data` and call `done` when it is processed (xterm's write). */
export interface OutputSink {
  write(data: string, done: () => void): void;
}

/** A slice the widget parses in about a millisecond. */
export const SLICE_CHARS = 16 * 1024;
/** Parsing time per turn for all terminals together: under a frame, as the widget's own loop keeps it. */
export const TURN_BUDGET_MS = 12;

interface Chunk {
  text: string;
  offset: number;
  /** Called once the widget has processed the chunk's last slice. */
  done: () => void;
  started: boolean;
  onStart?: () => void;
}

/** How long pointer input holds the next turn back. */
export const INPUT_HOLD_MS = 80;
/** The longest wait between the end of one turn and the next, however the pointer moves. */
export const MAX_HOLD_MS = 100;

let budgetEnds = 0;
let turnStarted = 0;
/** When the last turn stopped handing out slices: its budget's end, or later when a slice ran over. */
let turnEnded = 0;
let turnRequested = false;
let lastInput = -Infinity;
const waiting = new Set<OutputStream>();

/** Whether the turn may go on: its budget lasts and no pointer input came since it started. */
function withinBudget(): boolean {
  return performance.now() < budgetEnds && lastInput < turnStarted;
}

function startTurn(now: number): void {
  turnStarted = now;
  budgetEnds = now + TURN_BUDGET_MS;
}

/** When the next turn may start: `now`, or later while pointer input is recent. */
function turnAllowedAt(now: number): number {
  if (now >= lastInput + INPUT_HOLD_MS) return now;
  return Math.min(lastInput + INPUT_HOLD_MS, turnEnded + MAX_HOLD_MS);
}

/** Notes pointer input (the page listens for it; tests call it). */
export function notePointerInput(at = performance.now()): void {
  lastInput = at;
}

if (typeof window !== "undefined") {
  const note = () => notePointerInput();
  for (const type of ["pointermove", "pointerdown", "wheel"])
    window.addEventListener(type, note, { capture: true, passive: true });
}

function nextTurn(): void {
  const now = performance.now();
  const at = turnAllowedAt(now);
  if (at > now) {
    setTimeout(nextTurn, at - now);
    return;
  }
  turnRequested = false;
  startTurn(now);
  const streams = [...waiting];
  waiting.clear();
  for (const s of streams) s.feed();
}

// A message task: queued behind pending input and drawing, and not slowed down as chains of
// timers are.
const turns = typeof MessageChannel === "function" ? new MessageChannel() : null;
if (turns) turns.port1.onmessage = nextTurn;

function requestTurn(): void {
  if (turnRequested) return;
  turnRequested = true;
  turnEnded = performance.now();
  if (turns) turns.port2.postMessage(null);
  else setTimeout(nextTurn, 0);
}

/** The output of one widget, in arrival order. */
export class OutputStream {
  private readonly chunks: Chunk[] = [];
  private inWidget = false;
  private closed = false;

  constructor(private readonly sink: OutputSink) {}

  /**
   * Queues `text`. `onStart` runs when its first slice goes to the widget, `done` after its last
   * slice was processed (never after close()).
   */
  push(text: string, done: () => void, onStart?: () => void): void {
    if (this.closed) return;
    this.chunks.push({ text, offset: 0, done, started: false, onStart });
    if (this.inWidget) return;
    // Idle page: a turn starts now, unless pointer input holds it. Otherwise the turn that is due
    // takes it.
    const now = performance.now();
    if (!turnRequested && !withinBudget() && turnAllowedAt(now) <= now) startTurn(now);
    this.feed();
  }

  /** Drops what is queued; nothing is handed to the widget or reported any more. */
  close(): void {
    this.closed = true;
    this.chunks.length = 0;
    waiting.delete(this);
  }

  /** Hands the next slice to the widget while the turn's budget lasts. */
  feed(): void {
    if (this.closed || this.inWidget || this.chunks.length === 0) return;
    if (!withinBudget()) {
      waiting.add(this);
      requestTurn();
      return;
    }
    const chunk = this.chunks[0];
    if (!chunk.started) {
      chunk.started = true;
      chunk.onStart?.();
    }
    const slice = chunk.text.length - chunk.offset <= SLICE_CHARS ? chunk.text.slice(chunk.offset) : sliceAt(chunk.text, chunk.offset);
    chunk.offset += slice.length;
    const last = chunk.offset >= chunk.text.length;
    if (last) this.chunks.shift();
    this.inWidget = true;
    this.sink.write(slice, () => {
      this.inWidget = false;
      if (this.closed) return;
      if (last) chunk.done();
      this.feed();
    });
  }
}

/** A slice of about SLICE_CHARS from `offset` that does not end between the halves of a surrogate pair. */
function sliceAt(text: string, offset: number): string {
  let end = offset + SLICE_CHARS;
  const c = text.charCodeAt(end - 1);
  if (c >= 0xd800 && c <= 0xdbff) end -= 1;
  return text.slice(offset, end);
}
