// Play, pause and J/K/L shuttle of the Program monitor. Playback runs in the
// back end; the page's playhead follows its position events and, once it
// stops, shows where it stopped.

import type { MonitorController } from "./controller";

/** J and L double the rate each press, up to eight times real time. */
export const MAX_SHUTTLE = 8;

export function shuttle(rate: number, direction: 1 | -1): number {
  if (Math.sign(rate) !== direction) return direction;
  return Math.max(-MAX_SHUTTLE, Math.min(MAX_SHUTTLE, rate * 2));
}

export interface TransportHost {
  sequenceId(): string | null;
  playhead(): number;
  setPlayhead(secs: number): void;
  previewEffectsEnabled(): boolean;
}

export interface PlaybackPosition {
  positionSecs: number;
  modeEpoch: number;
}

export interface PlaybackEnded {
  endSecs: number;
  modeEpoch: number;
}

export class Transport {
  rate = 0;

  constructor(
    private readonly monitors: MonitorController,
    private readonly host: TransportHost,
  ) {}

  async setRate(next: number): Promise<void> {
    if (next === this.rate) return;
    const sequenceId = this.host.sequenceId();
    if (next === 0 || !sequenceId) {
      this.rate = 0;
      const stoppedAt = await this.monitors.stop();
      if (stoppedAt !== null && Number.isFinite(stoppedAt)) this.host.setPlayhead(Math.max(0, stoppedAt));
      return;
    }
    this.rate = next;
    const started = await this.monitors.play({
      sequenceId,
      startSecs: this.host.playhead(),
      rate: next,
      previewEffectsEnabled: this.host.previewEffectsEnabled(),
    });
    if (!started) this.rate = 0;
  }

  playPause(): Promise<void> {
    return this.setRate(this.rate === 0 ? 1 : 0);
  }

  forward(): Promise<void> {
    return this.setRate(shuttle(this.rate, 1));
  }

  back(): Promise<void> {
    return this.setRate(shuttle(this.rate, -1));
  }

  position(event: PlaybackPosition): void {
    if (this.monitors.ownsPlayback(event.modeEpoch)) this.host.setPlayhead(Math.max(0, event.positionSecs));
  }

  ended(event: PlaybackEnded): void {
    if (!this.monitors.ownsPlayback(event.modeEpoch)) return;
    this.monitors.playbackEnded(event.modeEpoch);
    this.rate = 0;
    this.host.setPlayhead(Math.max(0, event.endSecs));
  }
}
