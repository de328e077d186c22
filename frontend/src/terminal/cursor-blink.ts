// The terminal cursor's blink, by a timer of our own instead of the widget's CSS animation: WebKit
// runs a CSS animation's frames at display rate (about 60 wake-ups a second in each process without
// a GPU) for a change twice a second. The timer runs only while the terminal has the keyboard and
// the page is shown; the cursor shows steadily otherwise, and for a whole phase after the widget drew.
// The widget marks a blinking cursor with its blink class (the setting, or the shell's escape
// sequence); a steady one is left alone. The styles.css rules stop the animation and draw the off phase.

/** Half a blink: what xterm's GPU renderer uses. */
export const BLINK_MS = 600;
export const CURSOR_OFF_CLASS = "zorvyn-cursor-off";
const BLINKING_CURSOR = ".xterm-rows .xterm-cursor.xterm-cursor-blink";

export class CursorBlink {
  private timer: ReturnType<typeof setInterval> | null = null;
  private drewSinceTick = false;

  constructor(private readonly root: HTMLElement) {}

  /** Whether the cursor blinks now: the terminal has the keyboard, the page is shown, the DOM renderer draws. */
  setActive(active: boolean): void {
    if (active === (this.timer !== null)) return;
    if (active) {
      this.drewSinceTick = false;
      this.timer = setInterval(this.tick, BLINK_MS);
      return;
    }
    clearInterval(this.timer!);
    this.timer = null;
    this.cursor()?.classList.remove(CURSOR_OFF_CLASS);
  }

  /** The widget drew (output, a key): the cursor it drew stays on until the next phase. */
  drew(): void {
    this.drewSinceTick = true;
  }

  dispose(): void {
    this.setActive(false);
  }

  private cursor(): Element | null {
    return this.root.querySelector(BLINKING_CURSOR);
  }

  private readonly tick = (): void => {
    const cursor = this.cursor();
    if (this.drewSinceTick) {
      this.drewSinceTick = false;
      cursor?.classList.remove(CURSOR_OFF_CLASS);
      return;
    }
    cursor?.classList.toggle(CURSOR_OFF_CLASS);
  };
}
