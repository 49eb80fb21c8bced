// Pictures for the scopes, asked of the back end at a bounded rate: one
// request in flight at a time, the newest wanted time asked next once the
// answer is in and the interval has passed, so a fast scrub or playback
// never queues requests behind the one the back end is answering. While
// the Program monitor plays, a miss is refused ("not ready while Program is
// realtime"): the scopes keep their last picture.

import { readFrameRecord, type ScopeFrame } from "./analysis";

export interface ScopeSource {
  /** The picture the Program monitor shows at that time (pregrade: before the grade). */
  monitorFrame(timeSecs: number, preGrade: boolean): Promise<Uint8Array>;
  /** The sequence's own frame at that time, as a scrub renders it. */
  sequenceFrame(timeSecs: number): Promise<Uint8Array>;
}

export type ScopeInput = "monitor" | "pregrade" | "sequence";

/** The least time between two requests: about eight pictures a second. */
export const SCOPE_INTERVAL_MS = 120;

export class ScopeFeed {
  private wanted: { timeSecs: number; input: ScopeInput } | null = null;
  private inFlight = false;
  private lastAsked = -Infinity;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private stopped = false;
  /** Pictures received, and requests the back end refused. */
  received = 0;
  refused = 0;
  lastError: string | null = null;

  constructor(
    private readonly source: ScopeSource,
    private readonly onFrame: (frame: ScopeFrame) => void,
    private readonly now: () => number = () => performance.now(),
  ) {}

  /** Asks for the picture at `timeSecs`, replacing any time still waiting. */
  want(timeSecs: number, input: ScopeInput): void {
    if (this.stopped) return;
    this.wanted = { timeSecs, input };
    this.pump();
  }

  stop(): void {
    this.stopped = true;
    this.wanted = null;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private pump(): void {
    if (this.inFlight || this.timer !== null || !this.wanted) return;
    const wait = this.lastAsked + SCOPE_INTERVAL_MS - this.now();
    if (wait > 0) {
      this.timer = setTimeout(() => {
        this.timer = null;
        this.pump();
      }, wait);
      return;
    }
    const { timeSecs, input } = this.wanted;
    this.wanted = null;
    this.inFlight = true;
    this.lastAsked = this.now();
    const asked = input === "sequence" ? this.source.sequenceFrame(timeSecs) : this.source.monitorFrame(timeSecs, input === "pregrade");
    void asked
      .then(
        (bytes) => {
          const frame = readFrameRecord(bytes);
          if (!frame || this.stopped) return;
          this.received++;
          this.lastError = null;
          this.onFrame(frame);
        },
        (failure) => {
          this.refused++;
          this.lastError = failure instanceof Error ? failure.message : String(failure);
        },
      )
      .finally(() => {
        this.inFlight = false;
        this.pump();
      });
  }
}
