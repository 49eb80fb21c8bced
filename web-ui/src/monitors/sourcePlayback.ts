// A bin item played on the Source monitor. The back end's playback loop
// presents the frames itself; the page starts and stops it, polls its
// status for the position (the poll also hands it the loop range), and,
// when the loop has handed playback back after repeated failures, pulls
// the frames itself. A shuttle moves the position while playing by
// starting again there.

import type { Time } from "../api/records";
import { exactRate, frameTime, snapToFrame } from "../timeline/time";

export interface SourcePlaybackStatus {
  timeSecs: number;
  atEnd: boolean;
  framesPresented: number;
  nativeActive: boolean;
}

export interface SourcePlaybackApi {
  startSourcePlayback(mediaPath: string, timeSecs: number, resume?: boolean): Promise<boolean>;
  stopSourcePlayback(mediaPath: string): Promise<number | null>;
  restartSourcePlayback(mediaPath: string, timeSecs: number): Promise<boolean>;
  pullSourcePlaybackFrame(mediaPath: string): Promise<{ timeSecs: number; atEnd: boolean; fresh: boolean }>;
  getSourcePlaybackStatus(loopStart?: number, loopEnd?: number): Promise<SourcePlaybackStatus>;
}

/** How often the position is asked while playing. */
export const SOURCE_POLL_MS = 100;

export class SourcePlayer {
  private path: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private generation = 0;
  /** The loop range sent with each poll (both marks set), or none. */
  loop: { start: number; end: number } | null = null;

  constructor(
    private readonly api: SourcePlaybackApi,
    private readonly onPosition: (timeSecs: number, playing: boolean) => void,
  ) {}

  get playing(): boolean {
    return this.path !== null;
  }

  /** Plays `path` from `timeSecs`; false when the back end could not present it. */
  async play(path: string, timeSecs: number): Promise<boolean> {
    if (this.path && this.path !== path) await this.pause();
    const generation = ++this.generation;
    const started = await this.api.startSourcePlayback(path, timeSecs);
    if (generation !== this.generation) return started;
    if (!started) {
      this.onPosition(timeSecs, false);
      return false;
    }
    this.path = path;
    this.onPosition(timeSecs, true);
    this.schedule(generation);
    return true;
  }

  /** Stops playing; answers where it stopped (null when nothing played). */
  async pause(): Promise<number | null> {
    const path = this.path;
    this.path = null;
    this.generation++;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (!path) return null;
    const at = await this.api.stopSourcePlayback(path);
    if (at !== null) this.onPosition(at, false);
    return at;
  }

  /** Moves a playing item to `timeSecs` and plays on from there. */
  async shuttleTo(timeSecs: number): Promise<void> {
    const path = this.path;
    if (!path) return;
    await this.api.restartSourcePlayback(path, timeSecs);
    // Restarting moves nothing by itself: playback starts again at the new time.
    await this.pause();
    await this.play(path, timeSecs);
  }

  private schedule(generation: number): void {
    this.timer = setTimeout(() => void this.poll(generation), SOURCE_POLL_MS);
  }

  private async poll(generation: number): Promise<void> {
    this.timer = null;
    const path = this.path;
    if (!path || generation !== this.generation) return;
    try {
      const status = await this.api.getSourcePlaybackStatus(this.loop?.start, this.loop?.end);
      if (generation !== this.generation) return;
      let at = status.timeSecs;
      let atEnd = status.atEnd;
      if (!status.nativeActive) {
        // The loop gave playback back: the page pulls each frame itself.
        const pulled = await this.api.pullSourcePlaybackFrame(path);
        if (generation !== this.generation) return;
        at = pulled.timeSecs;
        atEnd = pulled.atEnd;
      }
      this.onPosition(at, !atEnd);
      if (atEnd && !this.loop) {
        await this.pause();
        return;
      }
    } catch {
      // A missed poll is asked again on the next tick.
    }
    if (generation === this.generation && this.path) this.schedule(generation);
  }
}

export interface ThreePointMarks {
  source_in: Time | null;
  source_out: Time | null;
  program_in: Time | null;
  program_out: Time | null;
  playhead: Time;
  media_duration: Time;
  fps: number;
}

/** The marks of a three-point edit on the frame grid of the sequence. */
export function threePointMarks(marks: { sourceIn: number | null; sourceOut: number | null; programIn: number | null; programOut: number | null; playhead: number; mediaDuration: number }, fps: number): ThreePointMarks {
  const at = (s: number | null) => (s === null ? null : snapToFrame(Math.max(0, s), fps));
  return {
    source_in: at(marks.sourceIn),
    source_out: at(marks.sourceOut),
    program_in: at(marks.programIn),
    program_out: at(marks.programOut),
    playhead: snapToFrame(Math.max(0, marks.playhead), fps),
    // The last whole frame inside the file, as the placement of a whole item counts it.
    media_duration: frameTime(Math.floor((Math.max(0, marks.mediaDuration) * exactRate(fps).num) / exactRate(fps).den + 1e-6), fps),
    fps,
  };
}
