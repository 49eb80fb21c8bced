// A clip's colour grade as the colour panel edits it: the back end's
// `color_ops` record (every member optional; the back end writes absent
// members as null), and the pure steps from a control's value to the next
// grade. The panel sends the whole grade back with `SetClipColorOps`; the
// live preview sends the same grade to the Program monitor.

import type { AnimatableValue, Time } from "../api/records";
import type { EditCommand } from "../api/editCommands.gen";
import { keyframeAt } from "../effects/keyframes";

export interface ColorWheelValue {
  hue: number;
  saturation: number;
  brightness: number;
}

export interface CurvePoint {
  x: number;
  y: number;
}

export interface Curve {
  points: CurvePoint[];
}

export interface RgbCurves {
  master: Curve;
  red: Curve;
  green: Curve;
  blue: Curve;
}

export interface HueSatCurves {
  hue_vs_sat: Curve;
  hue_vs_hue: Curve;
  hue_vs_luma: Curve;
  luma_vs_sat: Curve;
  sat_vs_sat: Curve;
}

export interface HslRange {
  center: number;
  range: number;
  feather: number;
}

export interface HslSecondary {
  hue: HslRange;
  saturation_range: HslRange;
  luminance: HslRange;
  denoise: number;
  blur: number;
  hue_shift: number;
  saturation: number;
  lightness: number;
}

export type BasicKey =
  | "exposure"
  | "contrast"
  | "brightness"
  | "saturation"
  | "temperature"
  | "tint"
  | "highlights"
  | "shadows"
  | "whites"
  | "blacks";

export type WheelKey = "shadow_color" | "midtone_color" | "highlight_color" | "lift" | "gamma" | "gain" | "offset";

/** The grade as the back end writes it; members it does not know the page keeps untouched. */
export interface Grade {
  [key: string]: unknown;
  input_lut?: string | null;
  rgb_curves?: RgbCurves | null;
  hue_sat_curves?: HueSatCurves | null;
  hsl_secondary?: HslSecondary | null;
  masks?: unknown[];
}

/**
 * The basic and tone sliders in the render's units: what each slider's
 * ends are and where it changes nothing (saturation is a percentage, 100
 * unchanged; exposure is in stops).
 */
export const BASIC_SLIDERS: readonly { key: BasicKey; label: string; min: number; max: number; step: number; neutral: number }[] = [
  { key: "exposure", label: "Exposure", min: -4, max: 4, step: 0.05, neutral: 0 },
  { key: "contrast", label: "Contrast", min: -100, max: 100, step: 1, neutral: 0 },
  { key: "brightness", label: "Brightness", min: -100, max: 100, step: 1, neutral: 0 },
  { key: "saturation", label: "Saturation", min: 0, max: 200, step: 1, neutral: 100 },
  { key: "temperature", label: "Temperature", min: -100, max: 100, step: 1, neutral: 0 },
  { key: "tint", label: "Tint", min: -100, max: 100, step: 1, neutral: 0 },
  { key: "highlights", label: "Highlights", min: -100, max: 100, step: 1, neutral: 0 },
  { key: "shadows", label: "Shadows", min: -100, max: 100, step: 1, neutral: 0 },
  { key: "whites", label: "Whites", min: -100, max: 100, step: 1, neutral: 0 },
  { key: "blacks", label: "Blacks", min: -100, max: 100, step: 1, neutral: 0 },
];

/** The three tonal wheels, then the four primary wheels. */
export const WHEELS: readonly { key: WheelKey; label: string }[] = [
  { key: "shadow_color", label: "Shadows" },
  { key: "midtone_color", label: "Midtones" },
  { key: "highlight_color", label: "Highlights" },
  { key: "lift", label: "Lift" },
  { key: "gamma", label: "Gamma" },
  { key: "gain", label: "Gain" },
  { key: "offset", label: "Offset" },
];

export const RGB_CURVES: readonly (keyof RgbCurves)[] = ["master", "red", "green", "blue"];
export const HUE_SAT_CURVES: readonly (keyof HueSatCurves)[] = ["hue_vs_sat", "hue_vs_hue", "hue_vs_luma", "luma_vs_sat", "sat_vs_sat"];

const line = (y0: number, y1: number): Curve => ({ points: [{ x: 0, y: y0 }, { x: 1, y: y1 }] });

/** Curves that change nothing: the diagonal for the tone curves, y = 0.5 for the hue/saturation ones. */
export function neutralRgbCurves(): RgbCurves {
  return { master: line(0, 1), red: line(0, 1), green: line(0, 1), blue: line(0, 1) };
}

export function neutralHueSatCurves(): HueSatCurves {
  return { hue_vs_sat: line(0.5, 0.5), hue_vs_hue: line(0.5, 0.5), hue_vs_luma: line(0.5, 0.5), luma_vs_sat: line(0.5, 0.5), sat_vs_sat: line(0.5, 0.5) };
}

/** A secondary that selects reds and corrects nothing yet. */
export function neutralHslSecondary(): HslSecondary {
  return {
    hue: { center: 0, range: 40, feather: 20 },
    saturation_range: { center: 60, range: 80, feather: 20 },
    luminance: { center: 50, range: 100, feather: 0 },
    denoise: 0,
    blur: 0,
    hue_shift: 0,
    saturation: 0,
    lightness: 0,
  };
}

/** The value an animatable slider shows at clip-local `local` seconds: its static value, or its keys interpolated. */
export function valueAt(value: AnimatableValue<number> | null | undefined, local: number, fallback: number): number {
  if (!value) return fallback;
  if (value.type === "static") return Number.isFinite(value.value) ? value.value : fallback;
  const keys = value.keyframes;
  if (!keys.length) return fallback;
  const at = (k: (typeof keys)[number]) => k.time.num / k.time.den;
  if (local <= at(keys[0]!)) return keys[0]!.value;
  for (let i = 1; i < keys.length; i++) {
    const a = keys[i - 1]!;
    const b = keys[i]!;
    if (local <= at(b)) {
      const span = at(b) - at(a);
      return span > 0 ? a.value + ((b.value - a.value) * (local - at(a))) / span : b.value;
    }
  }
  return keys[keys.length - 1]!.value;
}

function sliderOf(key: BasicKey) {
  return BASIC_SLIDERS.find((s) => s.key === key)!;
}

export function basicValue(grade: Grade, key: BasicKey, local = 0): number {
  return valueAt(grade[key] as AnimatableValue<number> | null | undefined, local, sliderOf(key).neutral);
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/**
 * The grade with a slider set to `value` (kept inside the slider's ends). A
 * keyframed slider gets a key at `time` instead, so its other keys stay.
 */
export function withBasic(grade: Grade, key: BasicKey, value: number, time: Time): Grade {
  const slider = sliderOf(key);
  const v = clamp(value, slider.min, slider.max);
  const current = grade[key] as AnimatableValue<number> | null | undefined;
  const next: AnimatableValue<number> =
    current?.type === "animated" ? keyframeAt(current, v, time, v) : { type: "static", value: v };
  return { ...grade, [key]: next };
}

/** The grade with a key of the slider's current value at `time`: the slider is animated from then on. */
export function withBasicKeyframe(grade: Grade, key: BasicKey, time: Time): Grade {
  const current = grade[key] as AnimatableValue<number> | null | undefined;
  const local = time.num / time.den;
  const value = basicValue(grade, key, local);
  return { ...grade, [key]: keyframeAt(current ?? undefined, value, time, value) };
}

export function wheelOf(grade: Grade, key: WheelKey): ColorWheelValue {
  const w = grade[key] as ColorWheelValue | null | undefined;
  return w ?? { hue: 0, saturation: 0, brightness: 0 };
}

export function withWheel(grade: Grade, key: WheelKey, wheel: ColorWheelValue): Grade {
  return {
    ...grade,
    [key]: { hue: ((wheel.hue % 360) + 360) % 360, saturation: clamp(wheel.saturation, 0, 100), brightness: clamp(wheel.brightness, -100, 100) },
  };
}

// ---- wheel geometry ----
//
// Hue 0 is red at the wheel's right, and hue turns counter-clockwise as on
// the screen's usual colour wheel (green at 120°, blue at 240°), the same
// phases the render gives the three channels. The distance from the centre
// is the saturation, 100 on the rim.

/** The hue and saturation a point `dx`, `dy` (page pixels, y down) from the centre of a wheel of `radius` means. */
export function wheelFromPoint(dx: number, dy: number, radius: number): { hue: number; saturation: number } {
  const distance = Math.hypot(dx, dy);
  if (radius <= 0 || distance === 0) return { hue: 0, saturation: 0 };
  const degrees = (Math.atan2(-dy, dx) * 180) / Math.PI;
  return { hue: (degrees + 360) % 360, saturation: Math.min(100, (distance / radius) * 100) };
}

/** Where a wheel value lies, from the wheel's centre in page pixels (y down). */
export function pointFromWheel(wheel: { hue: number; saturation: number }, radius: number): { dx: number; dy: number } {
  const r = (clamp(wheel.saturation, 0, 100) / 100) * radius;
  const a = (wheel.hue * Math.PI) / 180;
  return { dx: r * Math.cos(a), dy: -r * Math.sin(a) };
}

// ---- curve editing ----
//
// The render takes a curve of at least two points from x = 0 to x = 1 with
// x strictly increasing and every value in 0..1; every edit here keeps that
// shape, so a curve the page sends is never refused.

/** The points keep at least this much x between neighbours. */
export const CURVE_MIN_GAP = 0.01;

/** The index of the point within `tolerance` (in curve units) of `x`, `y`, the nearest first; -1 for none. */
export function pointNear(curve: Curve, x: number, y: number, tolerance: number): number {
  let best = -1;
  let bestDistance = tolerance;
  curve.points.forEach((p, i) => {
    const d = Math.hypot(p.x - x, p.y - y);
    if (d <= bestDistance) {
      best = i;
      bestDistance = d;
    }
  });
  return best;
}

/** The curve with a new point at `x`, `y`, in order; the index it took, or -1 when too close to a neighbour. */
export function addCurvePoint(curve: Curve, x: number, y: number): { curve: Curve; index: number } {
  const px = clamp(x, 0, 1);
  const index = curve.points.findIndex((p) => p.x > px);
  if (index <= 0) return { curve, index: -1 };
  const before = curve.points[index - 1]!;
  const after = curve.points[index]!;
  if (px - before.x < CURVE_MIN_GAP || after.x - px < CURVE_MIN_GAP) return { curve, index: -1 };
  const points = [...curve.points];
  points.splice(index, 0, { x: px, y: clamp(y, 0, 1) });
  return { curve: { points }, index };
}

/** The curve with point `index` moved: the end points keep their x, the others stay between their neighbours. */
export function moveCurvePoint(curve: Curve, index: number, x: number, y: number): Curve {
  const points = curve.points;
  if (index < 0 || index >= points.length) return curve;
  const last = points.length - 1;
  let px: number;
  if (index === 0) px = 0;
  else if (index === last) px = 1;
  else px = clamp(x, points[index - 1]!.x + CURVE_MIN_GAP, points[index + 1]!.x - CURVE_MIN_GAP);
  const moved = points.map((p, i) => (i === index ? { x: px, y: clamp(y, 0, 1) } : p));
  return { points: moved };
}

/** The curve without point `index`; the two end points stay. */
export function removeCurvePoint(curve: Curve, index: number): Curve {
  if (index <= 0 || index >= curve.points.length - 1) return curve;
  return { points: curve.points.filter((_, i) => i !== index) };
}

/**
 * The curve's value at `x`, as the render draws it: a monotone cubic
 * through the points (Fritsch and Carlson), so the drawn line does not
 * overshoot between points.
 */
export function evaluateCurve(curve: Curve, x: number): number {
  const p = curve.points;
  if (p.length === 0) return x;
  if (p.length === 1 || x <= p[0]!.x) return p[0]!.y;
  if (x >= p[p.length - 1]!.x) return p[p.length - 1]!.y;
  const n = p.length;
  const slopes: number[] = [];
  for (let i = 0; i < n - 1; i++) slopes.push((p[i + 1]!.y - p[i]!.y) / (p[i + 1]!.x - p[i]!.x));
  const tangents: number[] = [slopes[0]!];
  for (let i = 1; i < n - 1; i++) tangents.push(slopes[i - 1]! * slopes[i]! <= 0 ? 0 : (slopes[i - 1]! + slopes[i]!) / 2);
  tangents.push(slopes[n - 2]!);
  for (let i = 0; i < n - 1; i++) {
    if (slopes[i] === 0) {
      tangents[i] = 0;
      tangents[i + 1] = 0;
      continue;
    }
    const a = tangents[i]! / slopes[i]!;
    const b = tangents[i + 1]! / slopes[i]!;
    const s = a * a + b * b;
    if (s > 9) {
      const t = 3 / Math.sqrt(s);
      tangents[i] = t * a * slopes[i]!;
      tangents[i + 1] = t * b * slopes[i]!;
    }
  }
  let k = 0;
  while (x > p[k + 1]!.x) k++;
  const h = p[k + 1]!.x - p[k]!.x;
  const t = (x - p[k]!.x) / h;
  const t2 = t * t;
  const t3 = t2 * t;
  return (
    (2 * t3 - 3 * t2 + 1) * p[k]!.y + (t3 - 2 * t2 + t) * h * tangents[k]! + (-2 * t3 + 3 * t2) * p[k + 1]!.y + (t3 - t2) * h * tangents[k + 1]!
  );
}

export type CurveFamily = "rgb_curves" | "hue_sat_curves";

/** One curve of the grade, or its neutral form when the grade has no curves of that family yet. */
export function curveOf(grade: Grade, family: CurveFamily, name: string): Curve {
  const set = (grade[family] ?? (family === "rgb_curves" ? neutralRgbCurves() : neutralHueSatCurves())) as unknown as Record<string, Curve>;
  return set[name] ?? (family === "rgb_curves" ? line(0, 1) : line(0.5, 0.5));
}

/** The grade with one curve replaced; the family's other curves stay (neutral when it had none). */
export function withCurve(grade: Grade, family: CurveFamily, name: string, curve: Curve): Grade {
  const set = (grade[family] ?? (family === "rgb_curves" ? neutralRgbCurves() : neutralHueSatCurves())) as unknown as Record<string, Curve>;
  return { ...grade, [family]: { ...set, [name]: curve } };
}

// ---- the secondary, the LUT, the command ----

export function hslOf(grade: Grade): HslSecondary {
  return grade.hsl_secondary ?? neutralHslSecondary();
}

/** The grade with one value of the secondary changed; `path` is a field, or a range's field as "hue.center". */
export function withHsl(grade: Grade, path: string, value: number): Grade {
  const hsl = hslOf(grade);
  const [head, field] = path.split(".") as [keyof HslSecondary, keyof HslRange | undefined];
  const next = field ? { ...hsl, [head]: { ...(hsl[head] as HslRange), [field]: value } } : { ...hsl, [head]: value };
  return { ...grade, hsl_secondary: next };
}

/** The grade with the input LUT set to a file, or taken off. */
export function withLut(grade: Grade, path: string | null): Grade {
  return { ...grade, input_lut: path };
}

/** The grade without one group of its corrections, as its "Reset" buttons ask. */
export function withoutMembers(grade: Grade, keys: readonly string[]): Grade {
  const next = { ...grade };
  for (const key of keys) next[key] = null;
  return next;
}

/** The grade of a clip record; a clip without one has an empty grade. */
export function gradeOf(clip: { color_ops?: unknown }): Grade {
  const ops = clip.color_ops;
  return ops && typeof ops === "object" && !Array.isArray(ops) ? (ops as Grade) : {};
}

/** The one edit that sets a clip's whole grade. */
export function setGrade(clipId: string, grade: Grade): EditCommand {
  return { type: "SetClipColorOps", clip_id: clipId, color_ops: grade as Record<string, unknown> };
}

/** Whether two grades differ in what they hold (null and absent members alike). */
export function sameGrade(a: Grade, b: Grade): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const key of keys) {
    const x = a[key] ?? null;
    const y = b[key] ?? null;
    if (JSON.stringify(x) !== JSON.stringify(y)) return false;
  }
  return true;
}

/**
 * The quick preview's ten adjustments: what the dragged grade adds to the
 * picture already shown (the clip with `from`), used where no baseline of
 * the clip without its grade can be made.
 */
export function basicDelta(from: Grade, to: Grade, local: number) {
  const d = (key: BasicKey) => basicValue(to, key, local) - basicValue(from, key, local);
  const satFrom = Math.max(1e-3, basicValue(from, "saturation", local));
  const satTo = Math.max(1e-3, basicValue(to, "saturation", local));
  return {
    exposure: d("exposure"),
    contrast: d("contrast"),
    saturationLog2Ratio: Math.log2(satTo / satFrom),
    temperature: d("temperature"),
    tint: d("tint"),
    brightness: d("brightness"),
    highlights: d("highlights"),
    shadows: d("shadows"),
    whites: d("whites"),
    blacks: d("blacks"),
  };
}
