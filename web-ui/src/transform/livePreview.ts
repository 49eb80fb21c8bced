// The Program monitor while a clip is moved on it: at the press the back
// end renders the clip's picture once and shows it as the baseline; every
// move then redraws that picture shifted, without a render. Until the
// baseline is there, and for drags it cannot show (a scale, a turn, a clip
// over other layers), the monitor draws the dragged outline only. One move
// is in flight at a time and only the newest waits.

import type { Outline, Point, Size } from "./geometry";

/** The outline with its anchor and knob, in the window's CSS pixels, as the monitor draws it. */
export interface DragChrome {
  corners: [number, number][];
  anchor: [number, number];
  rotate: [number, number];
}

export interface SpatialBaseline {
  ready: boolean;
  baselineId: number;
  reason: string | null;
}

export interface SpatialPreviewApi {
  prepareProgramSpatialBaseline(args: { sequenceId: string; timeSecs: number; clipId: string; chrome: DragChrome; chromeExtent: [number, number] }): Promise<SpatialBaseline>;
  activateProgramSpatialBaseline(baselineId: number): Promise<boolean>;
  previewProgramSpatialDelta(args: { baselineId: number; deltaXPx: number; deltaYPx: number; sequenceWidth: number; sequenceHeight: number; inputEpochMs?: number }): Promise<{ presented: boolean }>;
  releaseProgramSpatialBaseline(baselineId: number): Promise<unknown>;
  updateMetalDragOverlay(rect: [number, number, number, number] | null, chrome: DragChrome | null): Promise<unknown>;
}

/** A rectangle on the page: the monitor's place. */
export interface PageRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The outline in sequence pixels as the monitor's chrome, and the box around it. */
export function chromeOf(outline: Outline, frame: Size, place: PageRect): { rect: [number, number, number, number]; chrome: DragChrome } {
  const page = (p: Point): [number, number] => [place.left + (p.x / frame.width) * place.width, place.top + (p.y / frame.height) * place.height];
  const corners = outline.corners.map(page);
  const xs = corners.map((c) => c[0]);
  const ys = corners.map((c) => c[1]);
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  return {
    rect: [x, y, Math.max(...xs) - x, Math.max(...ys) - y],
    chrome: { corners, anchor: page(outline.anchor), rotate: page(outline.rotate) },
  };
}

export class SpatialPreview {
  private baseline: Promise<SpatialBaseline | null> | null = null;
  private waiting: { dx: number; dy: number; chrome: ReturnType<typeof chromeOf>; inputEpochMs?: number } | null = null;
  private drained: Promise<void> | null = null;
  private frame: Size = { width: 0, height: 0 };
  private moving = false;
  /** How many moved pictures the monitor presented in this drag. */
  presented = 0;
  /** Why the picture does not follow the drag (only the outline does), or null. */
  reason: string | null = null;

  constructor(private readonly api: SpatialPreviewApi) {}

  /**
   * A drag starts. A move asks for the baseline at once; any other drag
   * shows its outline only.
   */
  begin(target: { sequenceId: string; clipId: string; timeSecs: number; frame: Size; move: boolean; start: ReturnType<typeof chromeOf>; place: PageRect }): void {
    this.frame = target.frame;
    this.moving = target.move;
    this.presented = 0;
    this.reason = null;
    if (!target.move) return;
    this.baseline = this.api
      .prepareProgramSpatialBaseline({
        sequenceId: target.sequenceId,
        timeSecs: target.timeSecs,
        clipId: target.clipId,
        chrome: target.start.chrome,
        chromeExtent: [target.place.width, target.place.height],
      })
      .then(async (answer) => {
        if (!answer.ready) {
          this.reason = answer.reason ?? "no baseline";
          return null;
        }
        if (await this.api.activateProgramSpatialBaseline(answer.baselineId)) return answer;
        this.reason = "the monitor did not show the baseline";
        return null;
      })
      .catch((failure: unknown) => {
        this.reason = String(failure instanceof Error ? failure.message : failure);
        return null;
      });
  }

  /** The drag is now `dx`, `dy` sequence pixels from its start, its outline `chrome`. */
  show(dx: number, dy: number, chrome: ReturnType<typeof chromeOf>, inputEpochMs?: number): void {
    this.waiting = inputEpochMs === undefined ? { dx, dy, chrome } : { dx, dy, chrome, inputEpochMs };
    if (!this.drained) this.drained = this.drain().finally(() => (this.drained = null));
  }

  /** The drag ends: the last position is drawn, the baseline let go and the outline taken off. */
  async end(): Promise<void> {
    const baseline = this.baseline;
    while (this.drained) await this.drained;
    this.baseline = null;
    const answer = baseline ? await baseline : null;
    if (answer?.ready) await this.api.releaseProgramSpatialBaseline(answer.baselineId).catch(() => undefined);
    await this.api.updateMetalDragOverlay(null, null).catch(() => undefined);
  }

  private async drain(): Promise<void> {
    while (this.waiting) {
      const baseline = this.moving && this.baseline ? await this.baseline : null;
      if (!this.waiting) break;
      const { dx, dy, chrome, inputEpochMs } = this.waiting;
      this.waiting = null;
      try {
        if (baseline?.ready) {
          const shown = await this.api.previewProgramSpatialDelta({
            baselineId: baseline.baselineId,
            deltaXPx: dx,
            deltaYPx: dy,
            sequenceWidth: this.frame.width,
            sequenceHeight: this.frame.height,
            ...(inputEpochMs === undefined ? {} : { inputEpochMs }),
          });
          if (shown.presented) this.presented += 1;
        } else {
          await this.api.updateMetalDragOverlay(chrome.rect, chrome.chrome);
        }
      } catch (failure) {
        this.reason = String(failure instanceof Error ? failure.message : failure);
      }
    }
  }
}
