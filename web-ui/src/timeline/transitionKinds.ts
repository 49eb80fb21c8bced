// The video transitions the renderer draws, under the names the back end
// writes as "transition_type", in the groups the browser lists them in, and
// what the inspector reads of one on the timeline. Only some kinds draw a
// direction; the others keep one all the same.

import type { Sequence } from "../api/records";
import { transitionSpans, type TransitionKey, type TransitionSpan } from "./transitions";

export const TRANSITION_DRAG_TYPE = "application/x-tavik-transition";

export const TRANSITION_GROUPS: readonly { name: string; kinds: readonly string[] }[] = [
  { name: "Dissolve", kinds: ["Dissolve", "DipToBlack", "DipToWhite", "FilmDissolve", "NonAdditiveDissolve", "AdditiveDissolve", "MorphCut", "Fade", "BlurDissolve", "LumaFade"] },
  { name: "Wipe", kinds: ["Wipe", "ClockWipe", "IrisOpen", "IrisClose", "Radial"] },
  { name: "Slide", kinds: ["Slide", "Split", "Push", "Cover", "Reveal", "Squeeze"] },
  { name: "Zoom and more", kinds: ["ZoomIn", "ZoomOut", "Pixelize", "Glitch", "PageTurn"] },
];

export const TRANSITION_KINDS: readonly string[] = TRANSITION_GROUPS.flatMap((g) => g.kinds);

const DIRECTIONAL = new Set(["Wipe", "Slide", "Split", "Push", "Cover", "Reveal", "Squeeze"]);
export const TRANSITION_DIRECTIONS = ["Left", "Right", "Up", "Down"] as const;
export type TransitionDirection = (typeof TRANSITION_DIRECTIONS)[number];

export const drawsDirection = (kind: string) => DIRECTIONAL.has(kind);

/** "DipToBlack" → "Dip to black". */
export function transitionLabel(kind: string): string {
  const words = kind.replace(/([a-z])([A-Z])/g, "$1 $2").toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

/** The transition as the inspector shows it: where it lies and its settings. */
export interface TransitionShown {
  span: TransitionSpan;
  kind: string;
  direction: TransitionDirection | null;
  feather: number | null;
}

export function shownTransition(sequence: Sequence | null, key: TransitionKey | null): TransitionShown | null {
  if (!sequence || !key) return null;
  const span = transitionSpans(sequence).find((s) => s.clip.id === key.clipId && s.edge === key.edge);
  if (!span) return null;
  const record = (key.edge === "Out" ? span.clip.transition_out : span.clip.transition_in) as Record<string, unknown>;
  const kind = typeof record.transition_type === "string" ? record.transition_type : "Dissolve";
  const direction = TRANSITION_DIRECTIONS.find((d) => d === record.direction) ?? null;
  return { span, kind, direction, feather: typeof record.feather === "number" ? record.feather : null };
}
