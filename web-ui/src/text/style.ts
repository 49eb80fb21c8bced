// A text clip's dressing as the inspector edits it: outline, drop shadow
// and motion, each one edit command carrying the whole record (or null to
// take it off), and the request that asks the back end how large the
// styled text is drawn.

import type { EditCommand } from "../api/editCommands.gen";
import type { TextItem } from "../api/records";

export interface TextStroke {
  color: string;
  width: number;
}

export interface TextShadow {
  color: string;
  offset_x: number;
  offset_y: number;
  blur: number;
}

export type MotionEffect = "fade" | "slide" | "pop" | "typewriter" | "zoom" | "drop" | "gather" | "pulse" | "wave" | "spotlight";
export type MotionUnit = "whole" | "word" | "char";
export type MotionSlot = "enter" | "emphasis" | "exit";

export interface MotionStep {
  effect: MotionEffect;
  unit: MotionUnit;
  duration?: number;
}

export type TextMotion = Partial<Record<MotionSlot, MotionStep>>;

/** The effects that belong in each slot: entrances and exits move in or out, emphases move while shown. */
export const MOTION_EFFECTS: Record<MotionSlot, readonly MotionEffect[]> = {
  enter: ["fade", "slide", "pop", "typewriter", "zoom", "drop", "gather"],
  emphasis: ["pulse", "wave", "spotlight"],
  exit: ["fade", "slide", "pop", "typewriter", "zoom", "drop", "gather"],
};
export const MOTION_UNITS: readonly MotionUnit[] = ["whole", "word", "char"];

/** The text clip's fields the dressing lives in, as the back end writes them. */
export interface TextDressing {
  stroke?: TextStroke | null;
  shadow?: TextShadow | null;
  motion?: TextMotion | null;
  underline?: boolean;
  strikeout?: boolean;
  line_height?: number;
  letter_spacing?: number;
  font_weight?: number | null;
  box_width?: number | null;
  box_height?: number | null;
  /** Where the middle of the text stands (an animatable position). */
  position?: unknown;
  /** The title's extra layers (text/layers.ts). */
  layers?: unknown[];
}

export const DEFAULT_STROKE: TextStroke = { color: "#000000", width: 2 };
export const DEFAULT_SHADOW: TextShadow = { color: "#000000", offset_x: 3, offset_y: 3, blur: 4 };

export function setStroke(clipId: string, stroke: TextStroke | null): EditCommand {
  return { type: "SetTextStroke", clip_id: clipId, stroke: stroke && { ...stroke, width: Math.max(0, stroke.width) } };
}

export function setShadow(clipId: string, shadow: TextShadow | null): EditCommand {
  return { type: "SetTextShadow", clip_id: clipId, shadow: shadow && { ...shadow, blur: Math.max(0, shadow.blur) } };
}

/**
 * The motion with one slot set (an effect with its unit) or emptied; a
 * motion with no step left is no motion at all.
 */
export function withMotionStep(motion: TextMotion | null | undefined, slot: MotionSlot, step: MotionStep | null): TextMotion | null {
  const next: TextMotion = { ...(motion ?? {}) };
  if (step) next[slot] = step;
  else delete next[slot];
  return Object.keys(next).length ? next : null;
}

export function setMotion(clipId: string, motion: TextMotion | null): EditCommand {
  return { type: "SetTextMotion", clip_id: clipId, motion: motion as Record<string, unknown> | null };
}

/** The request `measure_text_raster` takes for a clip's text as it is styled now. */
export function measureRequest(clip: TextItem & TextDressing) {
  return {
    content: clip.content ?? "",
    fontFamily: clip.font_family ?? "",
    fontSize: clip.font_size ?? 48,
    fontColor: clip.font_color ?? "#FFFFFF",
    bold: clip.bold ?? false,
    italic: clip.italic ?? false,
    underline: clip.underline ?? false,
    strikeout: clip.strikeout ?? false,
    lineHeight: clip.line_height ?? 1,
    letterSpacing: clip.letter_spacing ?? 0,
    ...(clip.font_weight != null ? { fontWeight: clip.font_weight } : {}),
    textAlign: clip.text_align ?? "center",
    ...(clip.stroke ? { stroke: clip.stroke } : {}),
    ...(clip.shadow ? { shadow: clip.shadow } : {}),
    ...(clip.box_width != null ? { boxWidth: clip.box_width } : {}),
    ...(clip.box_height != null ? { boxHeight: clip.box_height } : {}),
  };
}

export interface TextRasterMeasure {
  widthPx: number;
  heightPx: number;
  anchorXPx: number;
  anchorYPx: number;
}

export interface SystemFont {
  family: string;
  source: string;
  faces?: unknown[];
}
