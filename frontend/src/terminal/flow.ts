// Output flow control and reconnect timing of a terminal view.

/** Above this many chunks waiting in the widget the back end stops reading; at the low mark it resumes. */
export const FLOW_HIGH = 10;
export const FLOW_LOW = 5;

export class FlowControl {
  pending = 0;
  blocked = false;
  constructor(private readonly send: (blocked: boolean) => void) {}

  /** A chunk was handed to the widget. */
  queued(): void {
    this.pending++;
    if (!this.blocked && this.pending > FLOW_HIGH) {
      this.blocked = true;
      this.send(true);
    }
  }

  /** The widget has processed a chunk. */
  processed(): void {
    this.pending = Math.max(0, this.pending - 1);
    if (this.blocked && this.pending <= FLOW_LOW) {
      this.blocked = false;
      this.send(false);
    }
  }

  /** A view going away must not leave the session paused. */
  release(): void {
    if (this.blocked) {
      this.blocked = false;
      this.send(false);
    }
  }
}

export function reconnectDelayMs(attempt: number): number {
  return Math.min(2000 * 2 ** (attempt - 1), 30000);
}

const NO_RETRY = [
  "authentication failed",
  "key authentication failed",
  "key path or key value is required",
  "host key",
  "canceled",
  "vault",
  "closed by remote host",
];

export function shouldAutoReconnect(message: string): boolean {
  const m = message.toLowerCase();
  return !NO_RETRY.some((n) => m.includes(n));
}
