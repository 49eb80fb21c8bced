// The Program monitor's live picture while a colour control is dragged.
//
// At the press the back end renders the clip's frame without its grade once
// (the baseline); every move then draws that baseline through the grade the
// page holds, on the monitor, without a render. Where the back end cannot
// make a baseline (other layers at the playhead, effects on the clip…) the
// quick path re-presents the picture already shown with what the basic
// sliders add to it. One call is in flight at a time and only the newest
// grade waits, so a fast drag never queues stale pictures. The release lets
// the baseline go; the edit itself is the panel's, sent once.

import type { Grade } from "./grade";
import { basicDelta } from "./grade";

export interface ColorBaseline {
  ready: boolean;
  baselineId: number;
  clipLocalSecs: number;
  sourceWidth: number;
  sourceHeight: number;
  fpsNum: number;
  fpsDen: number;
  reason: string | null;
}

export interface ColorGradeShown {
  presented: boolean;
  reason?: string | null;
}

export interface ColorPreviewApi {
  prepareProgramColorBaseline(sequenceId: string, timeSecs: number, clipId: string): Promise<ColorBaseline>;
  previewProgramColorGrade(args: {
    baselineId: number;
    colorOps: Grade;
    clipLocalSecs: number;
    sourceWidth?: number;
    sourceHeight?: number;
    fpsNum?: number;
    fpsDen?: number;
    inputEpochMs?: number;
  }): Promise<ColorGradeShown>;
  previewProgramColorDelta(delta: ReturnType<typeof basicDelta>, inputEpochMs?: number): Promise<ColorGradeShown>;
  releaseProgramColorBaseline(baselineId: number): Promise<unknown>;
}

export interface ColorPreviewTarget {
  sequenceId: string;
  clipId: string;
  /** The playhead, in sequence seconds. */
  timeSecs: number;
  /** The playhead inside the clip, for the quick path's keyed sliders. */
  localSecs: number;
  /** The grade the clip has now, which the picture on the monitor shows. */
  committed: Grade;
}

export class ColorPreview {
  private baseline: Promise<ColorBaseline | null> | null = null;
  private target: ColorPreviewTarget | null = null;
  private waiting: { grade: Grade; inputEpochMs?: number } | null = null;
  private drained: Promise<void> | null = null;
  /** Why the last picture could not be drawn with the whole grade; null while it could. */
  reason: string | null = null;
  /** How many pictures the monitor presented during this drag. */
  presented = 0;

  constructor(
    private readonly api: ColorPreviewApi,
    private readonly onReason: (reason: string | null) => void = () => undefined,
    private readonly onPresented: (count: number) => void = () => undefined,
  ) {}

  /** A drag starts: the baseline of the clip at the playhead is asked for at once. */
  begin(target: ColorPreviewTarget): void {
    if (this.target) void this.end();
    this.target = target;
    this.presented = 0;
    this.setReason(null);
    this.baseline = this.api.prepareProgramColorBaseline(target.sequenceId, target.timeSecs, target.clipId).then(
      (answer) => {
        if (!answer.ready) this.setReason(answer.reason ?? "no baseline");
        return answer;
      },
      (failure: unknown) => {
        this.setReason(String(failure instanceof Error ? failure.message : failure));
        return null;
      },
    );
  }

  /** The grade as the control now has it, drawn as soon as the monitor is free. */
  show(grade: Grade, inputEpochMs?: number): void {
    if (!this.target) return;
    this.waiting = inputEpochMs === undefined ? { grade } : { grade, inputEpochMs };
    if (!this.drained) this.drained = this.drain().finally(() => (this.drained = null));
  }

  /** The drag ends: the last grade asked is drawn, then the baseline is let go. */
  async end(): Promise<void> {
    const baseline = this.baseline;
    while (this.drained) await this.drained;
    this.target = null;
    this.baseline = null;
    const answer = baseline ? await baseline : null;
    if (answer?.ready) await this.api.releaseProgramColorBaseline(answer.baselineId).catch(() => undefined);
  }

  private setReason(reason: string | null): void {
    if (reason === this.reason) return;
    this.reason = reason;
    this.onReason(reason);
  }

  private async drain(): Promise<void> {
    while (this.waiting && this.target) {
      // The grade is taken once the baseline is there: moves made while it
      // renders are seen only as the newest of them.
      const target = this.target;
      const baseline = await this.baseline;
      if (!this.waiting) break;
      const { grade, inputEpochMs } = this.waiting;
      this.waiting = null;
      try {
        let shown: ColorGradeShown;
        if (baseline?.ready) {
          shown = await this.api.previewProgramColorGrade({
            baselineId: baseline.baselineId,
            colorOps: grade,
            clipLocalSecs: baseline.clipLocalSecs,
            ...(baseline.sourceWidth && baseline.sourceHeight ? { sourceWidth: baseline.sourceWidth, sourceHeight: baseline.sourceHeight } : {}),
            ...(baseline.fpsNum && baseline.fpsDen ? { fpsNum: baseline.fpsNum, fpsDen: baseline.fpsDen } : {}),
            ...(inputEpochMs === undefined ? {} : { inputEpochMs }),
          });
          this.setReason(shown.presented ? null : (shown.reason ?? "not presented"));
        } else {
          shown = await this.api.previewProgramColorDelta(basicDelta(target.committed, grade, target.localSecs), inputEpochMs);
        }
        if (shown.presented) this.onPresented(++this.presented);
      } catch (failure) {
        this.setReason(String(failure instanceof Error ? failure.message : failure));
      }
    }
  }
}
