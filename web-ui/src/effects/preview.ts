// The effect browser's look at an effect before it is applied: the back end
// renders a copy of the frame with the effect added to the clip
// (render_effect_preview_frame with clipId and effectType), the project
// untouched, so looking adds nothing to the history. Pointing at kinds in
// quick succession asks only for the one pointed at last, after a short
// pause; an answer for a kind no longer wanted is dropped. Pictures are kept
// per look until the sequence changes.

import type { MediaClip } from "../api/records";
import { seconds } from "../timeline/time";

export interface EffectPreviewRequest {
  sequenceId: string;
  clipId: string;
  effectType: string;
  timeSecs: number;
  scale: number;
}

/** The PNG bytes of the look (the back end answers them as a list of numbers). */
export type EffectPreviewSource = (request: EffectPreviewRequest) => Promise<Uint8Array | readonly number[]>;

/** What the browser shows for the kind looked at. */
export type EffectPreviewShown =
  | { kind: string; state: "rendering" }
  | { kind: string; state: "shown"; url: string }
  | { kind: string; state: "failed"; message: string };

/** The pause before a look is asked for, so passing over kinds asks for none of them. */
export const EFFECT_PREVIEW_DELAY_MS = 150;

/** A quarter of the frame: enough for the browser's picture, and quick to encode. */
export const EFFECT_PREVIEW_SCALE = 0.25;

/**
 * Where on the sequence the look is taken: the playhead while it stands on
 * the clip, else the clip's first frame (a look at the clip, wherever the
 * playhead is).
 */
export function effectPreviewTime(clip: Pick<MediaClip, "timeline_in" | "timeline_out">, playhead: number): number {
  const start = seconds(clip.timeline_in);
  const end = seconds(clip.timeline_out);
  return playhead >= start && playhead < end ? playhead : start;
}

function requestKey(r: EffectPreviewRequest): string {
  return `${r.sequenceId}\n${r.clipId}\n${r.effectType}\n${r.timeSecs}\n${r.scale}`;
}

function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : "The preview could not be rendered.";
}

export class EffectPreviewer {
  private wanted: EffectPreviewRequest | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly pictures = new Map<string, string>();
  private stopped = false;
  /** Requests sent to the back end (for tests and the benchmark). */
  asked = 0;

  constructor(
    private readonly source: EffectPreviewSource,
    private readonly onShown: (shown: EffectPreviewShown | null) => void,
    private readonly toUrl: (png: Uint8Array) => string = (png) => URL.createObjectURL(new Blob([png as Uint8Array<ArrayBuffer>], { type: "image/png" })),
    private readonly revoke: (url: string) => void = (url) => URL.revokeObjectURL(url),
    private readonly delayMs: number = EFFECT_PREVIEW_DELAY_MS,
  ) {}

  /** Looks at `request` (null: at nothing), replacing the look asked before. */
  want(request: EffectPreviewRequest | null): void {
    if (this.stopped) return;
    if (request && this.wanted && requestKey(request) === requestKey(this.wanted)) return;
    this.wanted = request;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (!request) {
      this.onShown(null);
      return;
    }
    const known = this.pictures.get(requestKey(request));
    if (known) {
      this.onShown({ kind: request.effectType, state: "shown", url: known });
      return;
    }
    this.onShown({ kind: request.effectType, state: "rendering" });
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.ask(request);
    }, this.delayMs);
  }

  /** Drops the kept pictures: the sequence changed, so they no longer show it. */
  forget(): void {
    for (const url of this.pictures.values()) this.revoke(url);
    this.pictures.clear();
    const wanted = this.wanted;
    this.wanted = null;
    if (wanted) this.want(wanted);
  }

  stop(): void {
    this.stopped = true;
    this.wanted = null;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    for (const url of this.pictures.values()) this.revoke(url);
    this.pictures.clear();
  }

  private async ask(request: EffectPreviewRequest): Promise<void> {
    const key = requestKey(request);
    this.asked += 1;
    let shown: EffectPreviewShown;
    try {
      const answer = await this.source(request);
      const png = answer instanceof Uint8Array ? answer : Uint8Array.from(answer);
      if (this.stopped) return;
      let url = this.pictures.get(key);
      if (!url) {
        url = this.toUrl(png);
        this.pictures.set(key, url);
      }
      shown = { kind: request.effectType, state: "shown", url };
    } catch (error) {
      shown = { kind: request.effectType, state: "failed", message: failureText(error) };
    }
    // Another kind is looked at by now: its own answer will show.
    if (this.stopped || !this.wanted || requestKey(this.wanted) !== key) return;
    this.onShown(shown);
  }
}
