// The parameters of each effect kind as the inspector shows them: a label,
// the unit, and the range rendering accepts (outside it the render refuses
// the effect, so the slider and the field keep to it). The back end's
// records keep values only (they check no ranges and carry no labels); the
// labels, units and ranges are written beside them in the back end's effect
// table (src/types/video_effect_kinds.tsv), from which catalogue.gen.ts is
// generated, keyed by the JSON keys the back end writes in an effect's params.

import { EFFECT_PARAM_TABLE, OTHER_PARAM_LABEL_TABLE } from "./catalogue.gen";
import type { VideoEffectKind } from "./catalogue";

export interface EffectParamSpec {
  label: string;
  min: number;
  max: number;
  /** "%", "px", "°", "×", "fps" or "" for a plain number. */
  unit: string;
  /** Whole numbers only (counts and coded choices). */
  integer?: boolean;
  /** The slider's span where the accepted range is too wide to drag through (the field still takes all of it). */
  slider?: [number, number];
}

export const EFFECT_PARAMS: Record<VideoEffectKind, Record<string, EffectParamSpec>> = EFFECT_PARAM_TABLE;

// The colours ("#RRGGBB") and switches, which take no range.
export const OTHER_PARAM_LABELS: Record<string, string> = OTHER_PARAM_LABEL_TABLE;

/** A name the table does not know, readable: "blur_percentage" → "Blur percentage". */
function readable(name: string): string {
  const words = name.replace(/_/g, " ").trim();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

/** The label of any parameter of an effect, a number's or a colour's or a switch's. */
export function paramLabel(kind: string, name: string): string {
  const spec = effectParam(kind, name);
  return spec.known ? spec.label : (OTHER_PARAM_LABELS[name] ?? spec.label);
}

/** A parameter's spec; one the table does not know keeps a readable form of its name and takes any number. */
export function effectParam(kind: string, name: string): EffectParamSpec & { known: boolean } {
  const spec = (EFFECT_PARAMS as Record<string, Record<string, EffectParamSpec> | undefined>)[kind]?.[name];
  if (spec) return { ...spec, known: true };
  return { label: readable(name), min: -Infinity, max: Infinity, unit: "", known: false };
}

/** The slider's span: the accepted range unless the spec narrows it; none for an unbounded number. */
export function sliderRange(spec: EffectParamSpec): [number, number] | null {
  if (spec.slider) return spec.slider;
  return Number.isFinite(spec.min) && Number.isFinite(spec.max) ? [spec.min, spec.max] : null;
}

/** A typed value the render would take: a number inside the range, whole where the parameter is. */
export function acceptsParam(spec: EffectParamSpec, value: number): boolean {
  return Number.isFinite(value) && value >= spec.min && value <= spec.max && (!spec.integer || Number.isInteger(value));
}

/** A slider step of about a thousandth of the range, rounded to a power of ten; 1 for whole numbers. */
export function paramStep(spec: EffectParamSpec): number {
  if (spec.integer) return 1;
  const [min, max] = sliderRange(spec) ?? [spec.min, spec.max];
  const span = max - min;
  if (!Number.isFinite(span) || span <= 0) return 0.01;
  return Math.min(1, 10 ** Math.floor(Math.log10(span / 1000) + 1e-9));
}
