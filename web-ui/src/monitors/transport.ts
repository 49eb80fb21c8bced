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

/**
 * One change of rate reaches the back end at a time, and presses made while
 * one is on its way only move the rate asked for: the newest is applied next,
 * and the ones between are never started. Two starts in flight at once would
 * supersede each other's monitor mode, and the loser's clean-up would pause
 * the winner, so that a quick L L played nothing.
 */
export class Transport {
  /** The rate playing now (0: stopped). */
  rate = 0;
  /** The rate the keys and buttons asked for last. */
  private target = 0;
  private applying: Promise<void> | null = null;
  /** The playhead this transport showed last: another value was set by the user. */
  private placed: number | null = null;

  constructor(
    private readonly monitors: MonitorController,
    private readonly host: TransportHost,
  ) {}

  setRate(next: number): Promise<void> {
    this.target = next;
    this.applying ??= this.applyTarget().finally(() => (this.applying = null));
    return this.applying;
  }

  private async applyTarget(): Promise<void> {
    while (this.rate !== this.target) {
      const next = this.target;
      const sequenceId = this.host.sequenceId();
      if (next === 0 || !sequenceId) {
        this.rate = 0;
        this.target = 0;
        const stoppedAt = await this.monitors.stop();
        // A playhead the user set while the stop was on its way stays where they put it.
        const userMoved = this.placed !== null && this.host.playhead() !== this.placed;
        if (!userMoved && stoppedAt !== null && Number.isFinite(stoppedAt)) this.show(stoppedAt);
        continue;
      }
      this.placed = this.host.playhead();
      const started = await this.monitors.play({
        sequenceId,
        startSecs: this.host.playhead(),
        rate: next,
        previewEffectsEnabled: this.host.previewEffectsEnabled(),
      });
      this.rate = started ? next : 0;
      // A start the back end refused is not tried again unless asked again.
      if (!started && this.target === next) this.target = 0;
    }
  }

  playPause(): Promise<void> {
    return this.setRate(this.target === 0 ? 1 : 0);
  }

  forward(): Promise<void> {
    return this.setRate(shuttle(this.target, 1));
  }

  back(): Promise<void> {
    return this.setRate(shuttle(this.target, -1));
  }

  position(event: PlaybackPosition): void {
    if (this.monitors.ownsPlayback(event.modeEpoch)) this.show(event.positionSecs);
  }

  ended(event: PlaybackEnded): void {
    if (!this.monitors.ownsPlayback(event.modeEpoch)) return;
    this.monitors.playbackEnded(event.modeEpoch);
    this.rate = 0;
    this.target = 0;
    this.show(event.endSecs);
  }

  private show(secs: number): void {
    this.host.setPlayhead(Math.max(0, secs));
    this.placed = this.host.playhead();
  }
}
