// A title's extra layers as the inspector edits them: text blocks and
// filled shapes drawn with the title's own text, in list order (the first
// underneath). The back end gives a new layer its first values; the page
// sends one edit command per change and addresses a layer by its id.

import type { EditCommand } from "../api/editCommands.gen";
import type { AnimatableValue } from "../api/records";
import { positionFraction, type Dimension, type PositionValue } from "../transform/geometry";

export type ShapeType = "rectangle" | "ellipse";

interface LayerBase {
  id: string;
  name: string;
  position: AnimatableValue<PositionValue>;
  opacity: AnimatableValue<number>;
  rotation: AnimatableValue<number>;
}

export interface TextLayer extends LayerBase {
  layer_type: "text";
  content: string;
  font_family: string;
  font_size: number;
  font_color: string;
  bold: boolean;
  italic: boolean;
}

export interface ShapeLayer extends LayerBase {
  layer_type: "shape";
  shape_type: ShapeType;
  fill_color?: string | null;
  width: number;
  height: number;
}

export type TitleLayer = TextLayer | ShapeLayer;

export function layersOf(clip: { layers?: unknown }): TitleLayer[] {
  return Array.isArray(clip.layers) ? (clip.layers as TitleLayer[]) : [];
}

function first<T>(value: AnimatableValue<T> | null | undefined): T | null {
  if (!value) return null;
  return value.type === "static" ? value.value : (value.keyframes[0]?.value ?? null);
}

/** A position part in percent of the frame, 50 the middle, as the clip transform reads it. */
function percentOf(d: Dimension | undefined, extent: number): number {
  return d && Number.isFinite(d.value) ? 50 + positionFraction(d, extent) * 100 : 50;
}

/** Where the middle of a title or layer stands, in percent of the frame; keyframed, its first key. */
export function positionPercent(position: AnimatableValue<PositionValue> | null | undefined, frame: { width: number; height: number }): { x: number; y: number } {
  const p = first(position);
  return { x: percentOf(p?.x, frame.width), y: percentOf(p?.y, frame.height) };
}

const pct = (v: number): Dimension => ({ unit: "percent", value: Math.round(v * 1000) / 1000 });

export function addTextLayer(clipId: string): EditCommand {
  return { type: "AddTextLayer", clip_id: clipId };
}

export function addShapeLayer(clipId: string, shape: ShapeType): EditCommand {
  return { type: "AddShapeLayer", clip_id: clipId, shape_type: shape };
}

/** The edit that moves a layer `by` places in the list; null when it is already at that end. */
export function reorderLayer(clipId: string, layers: readonly TitleLayer[], layerId: string, by: number): EditCommand | null {
  const at = layers.findIndex((l) => l.id === layerId);
  if (at < 0) return null;
  const to = Math.min(layers.length - 1, Math.max(0, at + by));
  return to === at ? null : { type: "ReorderLayer", clip_id: clipId, layer_id: layerId, new_index: to };
}

export function setLayerPosition(clipId: string, layerId: string, x: number, y: number): EditCommand {
  return { type: "SetLayerPosition", clip_id: clipId, layer_id: layerId, x: pct(x), y: pct(y) };
}

export function setTextPosition(clipId: string, x: number, y: number): EditCommand {
  return { type: "SetTextPosition", clip_id: clipId, x: pct(x), y: pct(y) };
}

export type LayerStyle = Partial<Pick<TextLayer, "font_family" | "font_size" | "font_color" | "bold" | "italic">>;

/** One style change of a text layer; the size a whole number of at least 1, as the record holds it. */
export function setLayerStyle(clipId: string, layerId: string, change: LayerStyle): EditCommand {
  const next: LayerStyle = { ...change };
  if (next.font_size !== undefined) next.font_size = Math.max(1, Math.round(next.font_size));
  return { type: "SetLayerStyle", clip_id: clipId, layer_id: layerId, ...next };
}

/** One change of a shape: its fill, or its size (never below a pixel). */
export function setShapeProps(clipId: string, layerId: string, change: { fill_color?: string; width?: number; height?: number }): EditCommand {
  const next = { ...change };
  if (next.width !== undefined) next.width = Math.max(1, next.width);
  if (next.height !== undefined) next.height = Math.max(1, next.height);
  return { type: "SetShapeProps", clip_id: clipId, layer_id: layerId, ...next };
}
