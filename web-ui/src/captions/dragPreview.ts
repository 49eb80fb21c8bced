// A caption cue dragged on the Program monitor is shown moved by the
// monitor itself (`preview_caption_drag`) while the pointer moves; the
// project changes only on release. Pointer moves come faster than the
// monitor answers, so one call is in flight at a time and only the newest
// offset waits behind it; the end of the drag is sent after both, so the
// monitor never keeps showing a stale drag. Neither call paints by itself:
// `repaint` asks the monitor for its picture again after each one.

export interface CaptionDragApi {
  previewCaptionDrag(drag: { cueId: string; dx: number; dy: number } | null): Promise<boolean>;
}

export class CaptionDragPreview {
  private waiting: { dx: number; dy: number } | null = null;
  private sending: Promise<void> | null = null;
  /** How many moved offsets the monitor took for this drag. */
  shown = 0;

  constructor(
    private readonly api: CaptionDragApi,
    private readonly cueId: string,
    private readonly repaint: () => void = () => {},
  ) {}

  move(dx: number, dy: number): void {
    this.waiting = { dx, dy };
    if (!this.sending) this.sending = this.drain();
  }

  /** Ends the monitor's drag once the moves sent before it are answered. */
  async end(): Promise<void> {
    this.waiting = null;
    if (this.sending) await this.sending;
    await this.api.previewCaptionDrag(null).catch(() => false);
    this.repaint();
  }

  private async drain(): Promise<void> {
    while (this.waiting) {
      const next = this.waiting;
      this.waiting = null;
      const taken = await this.api.previewCaptionDrag({ cueId: this.cueId, ...next }).catch(() => false);
      if (taken) {
        this.shown += 1;
        this.repaint();
      }
    }
    this.sending = null;
  }
}
