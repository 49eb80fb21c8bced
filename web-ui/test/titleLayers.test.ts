// A title's layers in the inspector: where a layer stands as the render
// reads its position, moving a layer in the list, and the edit commands of
// the style, shape and place fields; the title's box on the monitor and
// where a drag of it puts the text.

import { describe, expect, it } from "vitest";
import { draggedPosition, insideBox, textBox } from "../src/text/onMonitor";
import { layersOf, positionPercent, reorderLayer, setLayerPosition, setLayerStyle, setShapeProps, setTextPosition, type TitleLayer } from "../src/text/layers";

const frame = { width: 1920, height: 1080 };
const pct = (value: number) => ({ unit: "percent" as const, value });
const px = (value: number) => ({ unit: "px" as const, value });
const layer = (id: string): TitleLayer =>
  ({ id, name: id, layer_type: "shape", shape_type: "rectangle", width: 10, height: 10, position: { type: "static", value: { x: pct(50), y: pct(50) } }, opacity: { type: "static", value: 1 }, rotation: { type: "static", value: 0 } }) as TitleLayer;

describe("where a layer stands", () => {
  it.each([
    ["in percent", { type: "static", value: { x: pct(25), y: pct(80) } }, { x: 25, y: 80 }],
    ["in pixels from the middle", { type: "static", value: { x: px(480), y: px(-108) } }, { x: 75, y: 40 }],
    ["keyframed, at its first key", { type: "animated", keyframes: [{ time: { num: 0, den: 1 }, value: { x: pct(10), y: pct(20) } }, { time: { num: 1, den: 1 }, value: { x: pct(90), y: pct(90) } }] }, { x: 10, y: 20 }],
    ["nowhere given, in the middle", undefined, { x: 50, y: 50 }],
  ] as const)("reads a position %s", (_, position, expected) => {
    const got = positionPercent(position as never, frame);
    expect(got.x).toBeCloseTo(expected.x);
    expect(got.y).toBeCloseTo(expected.y);
  });
});

describe("the layer list", () => {
  const layers = [layer("a"), layer("b"), layer("c")];
  it("moves a layer one place either way, never past the ends", () => {
    expect(reorderLayer("t", layers, "b", 1)).toEqual({ type: "ReorderLayer", clip_id: "t", layer_id: "b", new_index: 2 });
    expect(reorderLayer("t", layers, "b", -1)).toMatchObject({ new_index: 0 });
    expect(reorderLayer("t", layers, "c", 1)).toBeNull();
    expect(reorderLayer("t", layers, "a", -1)).toBeNull();
    expect(reorderLayer("t", layers, "gone", 1)).toBeNull();
  });

  it("reads a title without layers as an empty list", () => {
    expect(layersOf({})).toEqual([]);
    expect(layersOf({ layers: null })).toEqual([]);
  });
});

describe("the edits", () => {
  it("sends a place in percent, the title's own and a layer's", () => {
    expect(setTextPosition("t", 12.34567, 90)).toEqual({ type: "SetTextPosition", clip_id: "t", x: pct(12.346), y: pct(90) });
    expect(setLayerPosition("t", "l", 50, 10)).toEqual({ type: "SetLayerPosition", clip_id: "t", layer_id: "l", x: pct(50), y: pct(10) });
  });

  it("keeps a text size whole and at least 1, and a shape at least a pixel", () => {
    expect(setLayerStyle("t", "l", { font_size: 47.6 })).toEqual({ type: "SetLayerStyle", clip_id: "t", layer_id: "l", font_size: 48 });
    expect(setLayerStyle("t", "l", { font_size: 0.2, bold: true })).toMatchObject({ font_size: 1, bold: true });
    expect(setLayerStyle("t", "l", { font_color: "#ff0000" })).not.toHaveProperty("font_size");
    expect(setShapeProps("t", "l", { width: -4 })).toEqual({ type: "SetShapeProps", clip_id: "t", layer_id: "l", width: 1 });
  });
});

describe("the title on the monitor", () => {
  it("stands the raster's anchor on the position", () => {
    const box = textBox({ x: 25, y: 50 }, { widthPx: 400, heightPx: 100, anchorXPx: 200, anchorYPx: 70 }, frame);
    expect(box.corners[0]).toEqual({ x: 480 - 200, y: 540 - 70 });
    expect(box.corners[2]).toEqual({ x: 480 + 200, y: 540 + 30 });
    expect(box.anchor).toEqual({ x: 480, y: 540 });
    expect(insideBox(box, { x: 600, y: 560 })).toBe(true);
    expect(insideBox(box, { x: 700, y: 560 })).toBe(false);
  });

  it("takes the middle as the anchor when the raster names none", () => {
    const box = textBox({ x: 50, y: 50 }, { widthPx: 100, heightPx: 40, anchorXPx: NaN, anchorYPx: NaN }, frame);
    expect(box.corners[0]).toEqual({ x: 910, y: 520 });
  });

  it("moves the text by the drag, in percent of the frame", () => {
    const to = draggedPosition({ x: 50, y: 50 }, { x: 960, y: 540 }, { x: 1152, y: 432 }, frame);
    expect(to.x).toBeCloseTo(60);
    expect(to.y).toBeCloseTo(40);
  });
});
