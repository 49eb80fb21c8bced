// Masks on the monitor: shapes drawn by a drag or by clicks, what a press
// takes hold of, what a drag of each grip makes of the shape, the mapping
// between the picture's fractions and a moved clip's place, and the edits.

import { describe, expect, it } from "vitest";
import {
  addMask,
  dragMask,
  freeForm,
  insideMask,
  maskBox,
  maskGripAt,
  pictureToSequence,
  sequenceToPicture,
  shapeFromDrag,
  updateMaskParams,
  DEFAULT_MASK_PARAMS,
  type BezierPoint,
  type MaskShape,
} from "../src/masks/shapes";
import { outlineOf } from "../src/transform/geometry";

const rect: MaskShape = { shape_type: "Rect", x: 0.2, y: 0.2, width: 0.4, height: 0.3 };
const ellipse: MaskShape = { shape_type: "Ellipse", center_x: 0.5, center_y: 0.5, radius_x: 0.2, radius_y: 0.1 };
const triangle = freeForm([
  { x: 0.1, y: 0.9 },
  { x: 0.5, y: 0.1 },
  { x: 0.9, y: 0.9 },
])!;

describe("drawing", () => {
  it("spans a rectangle or an ellipse whichever way the drag goes", () => {
    expect(shapeFromDrag("Rect", { x: 0.6, y: 0.5 }, { x: 0.2, y: 0.2 })).toEqual({ shape_type: "Rect", x: 0.2, y: 0.2, width: expect.closeTo(0.4), height: expect.closeTo(0.3) });
    const e = shapeFromDrag("Ellipse", { x: 0.3, y: 0.4 }, { x: 0.7, y: 0.6 });
    expect(e).toMatchObject({ shape_type: "Ellipse", center_x: 0.5, center_y: 0.5 });
    expect((e as { radius_x: number }).radius_x).toBeCloseTo(0.2);
    expect(shapeFromDrag("Rect", { x: 0.3, y: 0.3 }, { x: 0.302, y: 0.6 })).toBeNull();
  });

  it("closes a free-form shape of three clicked points or more", () => {
    expect(freeForm([{ x: 0, y: 0 }, { x: 1, y: 1 }])).toBeNull();
    expect(triangle).toMatchObject({ shape_type: "FreeForm", closed: true });
    expect((triangle as { points: unknown[] }).points[1]).toEqual({ x: 0.5, y: 0.1, in_x: 0, in_y: 0, out_x: 0, out_y: 0 });
  });
});

describe("hit-testing", () => {
  it.each([
    ["a rectangle's corner", rect, { x: 0.61, y: 0.49 }, { kind: "handle", index: 2 }],
    ["a rectangle's inside", rect, { x: 0.3, y: 0.3 }, { kind: "body" }],
    ["outside a rectangle", rect, { x: 0.7, y: 0.3 }, null],
    ["an ellipse's right extreme", ellipse, { x: 0.7, y: 0.51 }, { kind: "handle", index: 1 }],
    ["an ellipse's inside", ellipse, { x: 0.6, y: 0.52 }, { kind: "body" }],
    ["outside an ellipse, inside its box", ellipse, { x: 0.68, y: 0.58 }, null],
    ["a free-form point", triangle, { x: 0.5, y: 0.12 }, { kind: "handle", index: 1 }],
    ["a free-form inside", triangle, { x: 0.5, y: 0.6 }, { kind: "body" }],
    ["outside a free-form shape", triangle, { x: 0.15, y: 0.3 }, null],
  ])("takes %s", (_, shape, point, grip) => {
    expect(maskGripAt(shape, point, 0.03)).toEqual(grip);
  });

  it("tells the inside of each shape", () => {
    expect(insideMask(rect, { x: 0.6, y: 0.5 })).toBe(true);
    expect(insideMask({ ...ellipse, radius_x: 0 } as MaskShape, { x: 0.5, y: 0.5 })).toBe(false);
  });
});

describe("dragging a mask", () => {
  it("moves a corner with the opposite one kept, even past it", () => {
    expect(dragMask(rect, { kind: "handle", index: 2 }, { x: 0.6, y: 0.5 }, { x: 0.8, y: 0.6 })).toEqual({ shape_type: "Rect", x: 0.2, y: 0.2, width: expect.closeTo(0.6), height: expect.closeTo(0.4) });
    const flipped = dragMask(rect, { kind: "handle", index: 2 }, { x: 0.6, y: 0.5 }, { x: 0.1, y: 0.1 });
    expect(flipped).toMatchObject({ x: 0.1, y: 0.1 });
    expect(maskBox(flipped)[2]).toEqual({ x: 0.2, y: 0.2 });
  });

  it("sets one radius from an ellipse's extreme", () => {
    expect(dragMask(ellipse, { kind: "handle", index: 0 }, { x: 0.5, y: 0.4 }, { x: 0.55, y: 0.2 })).toMatchObject({ radius_x: 0.2, radius_y: 0.3 });
  });

  it("moves the whole shape by its inside, its handles kept as offsets from their points", () => {
    const curved = { ...triangle, points: (triangle as { points: BezierPoint[] }).points.map((p) => ({ ...p, out_x: 0.05, out_y: -0.02 })) } as MaskShape;
    const moved = dragMask(curved, { kind: "body" }, { x: 0.5, y: 0.5 }, { x: 0.6, y: 0.4 }) as { points: BezierPoint[] };
    expect(moved.points[0]!.x).toBeCloseTo(0.2);
    expect(moved.points[0]!.y).toBeCloseTo(0.8);
    expect(moved.points[0]).toMatchObject({ in_x: 0, in_y: 0, out_x: 0.05, out_y: -0.02 });
    const one = dragMask(triangle, { kind: "handle", index: 1 }, { x: 0.5, y: 0.1 }, { x: 0.5, y: 0.3 }) as { points: { y: number }[] };
    expect(one.points.map((p) => p.y)).toEqual([0.9, 0.3, 0.9]);
  });
});

describe("the picture's fractions on a moved clip", () => {
  const frame = { width: 1920, height: 1080 };
  it("follows the clip's scale, move and turn both ways", () => {
    const outline = outlineOf({ tx: 0.1, ty: 0, sx: 0.5, sy: 0.5, rotation: 30, ax: 0.5, ay: 0.5 }, frame, frame);
    for (const p of [{ x: 0, y: 0 }, { x: 0.25, y: 0.8 }, { x: 1, y: 1 }]) {
      const back = sequenceToPicture(outline, pictureToSequence(outline, p))!;
      expect(back.x).toBeCloseTo(p.x);
      expect(back.y).toBeCloseTo(p.y);
    }
    expect(pictureToSequence(outline, { x: 0.5, y: 0.5 })).toEqual(expect.objectContaining({ x: expect.closeTo(960 + 192), y: expect.closeTo(540) }));
    const flat = outlineOf({ tx: 0, ty: 0, sx: 0, sy: 0, rotation: 0, ax: 0.5, ay: 0.5 }, frame, frame);
    expect(sequenceToPicture(flat, { x: 1, y: 1 })).toBeNull();
  });
});

describe("the edits", () => {
  it("adds a shape and keeps parameters in their domain", () => {
    expect(addMask("c", rect)).toEqual({ type: "AddMask", clip_id: "c", shape: rect });
    const mask = { id: "m", shape: rect, params: DEFAULT_MASK_PARAMS };
    expect(updateMaskParams("c", mask, { opacity: 3, feather: -2, inverted: true })).toEqual({
      type: "UpdateMaskParams",
      clip_id: "c",
      mask_id: "m",
      params: { feather: 0, expansion: 0, opacity: 1, inverted: true, blend_mode: "Add" },
    });
  });
});
