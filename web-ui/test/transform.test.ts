// A clip's transform on the Program monitor: where its outline and handles
// lie as the render places the picture, what a press takes hold of, what a
// drag of each handle makes of the transform, and the order of the monitor
// calls while a clip is moved.

import { describe, expect, it, vi } from "vitest";
import { dragged, fittedRect, fromPage, handleAt, outlineOf, placementOf, toPage, withPlacement, type Spatial } from "../src/transform/geometry";
import { chromeOf, SpatialPreview, type SpatialPreviewApi } from "../src/transform/livePreview";
import { cropDraggedTo, cropGripAt, cropOf, cropOutline, withCrop } from "../src/transform/crop";

const frame = { width: 1920, height: 1080 };
const pct = (value: number) => ({ unit: "percent" as const, value });
const px = (value: number) => ({ unit: "px" as const, value });

describe("placing the picture", () => {
  it("reads absent, percent and pixel parts as the render does", () => {
    expect(placementOf({}, frame)).toEqual({ tx: 0, ty: 0, sx: 1, sy: 1, rotation: 0, ax: 0.5, ay: 0.5 });
    const spatial: Spatial = {
      position: { type: "static", value: { x: pct(75), y: px(-108) } },
      scale: { type: "static", value: { width: pct(50), height: px(540) } },
      rotation: { type: "static", value: 30 },
    };
    const p = placementOf(spatial, frame);
    expect(p.tx).toBeCloseTo(0.25);
    expect(p.ty).toBeCloseTo(-0.1);
    expect(p.sx).toBeCloseTo(0.5);
    expect(p.sy).toBeCloseTo(0.5);
    expect(p.rotation).toBe(30);
  });

  it("letterboxes a narrower source into the frame", () => {
    expect(fittedRect({ width: 1080, height: 1080 }, frame)).toEqual({ x: 420, y: 0, width: 1080, height: 1080 });
    expect(fittedRect({ width: 0, height: 0 }, frame)).toEqual({ x: 0, y: 0, width: 1920, height: 1080 });
  });

  it("scales about the centre, turns clockwise and then moves", () => {
    const half = outlineOf({ tx: 0.25, ty: 0, sx: 0.5, sy: 0.5, rotation: 0, ax: 0.5, ay: 0.5 }, frame, frame);
    expect(half.corners[0]).toEqual({ x: 960 - 480 + 480, y: 270 });
    expect(half.anchor).toEqual({ x: 1440, y: 540 });
    const turned = outlineOf({ tx: 0, ty: 0, sx: 1, sy: 1, rotation: 90, ax: 0.5, ay: 0.5 }, frame, frame);
    // A quarter turn clockwise brings the top left corner to the top right.
    expect(turned.corners[0].x).toBeCloseTo(960 + 540);
    expect(turned.corners[0].y).toBeCloseTo(540 - 960);
    expect(turned.rotate.x).toBeGreaterThan(turned.anchor.x);
  });

  it("maps sequence pixels onto the monitor's place and back", () => {
    const place = { left: 100, top: 50, width: 480, height: 270 };
    const p = toPage({ x: 960, y: 540 }, frame, place);
    expect(p).toEqual({ x: 340, y: 185 });
    expect(fromPage(p, frame, place)).toEqual({ x: 960, y: 540 });
  });
});

describe("what a press takes hold of", () => {
  const outline = outlineOf(placementOf({}, frame), frame, frame);
  it.each([
    ["the knob above the top edge", { x: 960, y: outline.rotate.y }, { kind: "rotate" }],
    ["a corner", { x: 5, y: 1075 }, { kind: "corner", index: 3 }],
    ["the right edge's middle", { x: 1915, y: 545 }, { kind: "edge", index: 1 }],
    ["the picture", { x: 300, y: 300 }, { kind: "move" }],
    ["nothing outside it", { x: -100, y: 300 }, null],
  ])("takes %s", (_, point, handle) => {
    expect(handleAt(outline, point, 20)).toEqual(handle);
  });
});

describe("dragging", () => {
  const start = placementOf({}, frame);
  const outline = outlineOf(start, frame, frame);

  it("moves by the pointer's way in fractions of the frame", () => {
    const p = dragged(start, outline, { kind: "move" }, { x: 100, y: 100 }, { x: 292, y: 46 }, frame);
    expect(p.tx).toBeCloseTo(0.1);
    expect(p.ty).toBeCloseTo(-0.05);
  });

  it("scales evenly from a corner, one axis from an edge", () => {
    const corner = dragged(start, outline, { kind: "corner", index: 2 }, { x: 1920, y: 1080 }, { x: 1440, y: 810 }, frame);
    expect(corner.sx).toBeCloseTo(0.5);
    expect(corner.sy).toBeCloseTo(0.5);
    const edge = dragged(start, outline, { kind: "edge", index: 1 }, { x: 1920, y: 540 }, { x: 2400, y: 700 }, frame);
    expect(edge.sx).toBeCloseTo(1.5);
    expect(edge.sy).toBe(1);
  });

  it("scales a turned picture along its own axis", () => {
    const turned = { ...start, rotation: 90 };
    const o = outlineOf(turned, frame, frame);
    // Turned a quarter, the picture's width runs down the screen.
    const edge = dragged(turned, o, { kind: "edge", index: 1 }, { x: 960, y: 540 + 960 }, { x: 960, y: 540 + 480 }, frame);
    expect(edge.sx).toBeCloseTo(0.5);
  });

  it("turns about the anchor, kept within ±180°", () => {
    const p = dragged({ ...start, rotation: 170 }, outline, { kind: "rotate" }, { x: 960, y: 0 }, { x: 1960, y: 540 }, frame);
    expect(p.rotation).toBeCloseTo(-100);
  });

  it("writes the placement back in percent and keeps the rest of the transform", () => {
    const anchor = { type: "static" as const, value: { x: pct(20), y: pct(20) } };
    const spatial = withPlacement({ anchor, crop: null }, { ...start, tx: 0.1, sx: 0.5, sy: 0.5, rotation: 12.5 });
    expect(spatial.position).toEqual({ type: "static", value: { x: pct(60), y: pct(50) } });
    expect(spatial.scale).toEqual({ type: "static", value: { width: pct(50), height: pct(50) } });
    expect(spatial.rotation).toEqual({ type: "static", value: 12.5 });
    expect(spatial.anchor).toBe(anchor);
    expect(placementOf(spatial, frame).tx).toBeCloseTo(0.1);
  });
});

function fakeMonitor(ready = true) {
  const calls: string[] = [];
  const gates: (() => void)[] = [];
  const api: SpatialPreviewApi = {
    prepareProgramSpatialBaseline: vi.fn(async (a) => {
      calls.push(`prepare ${a.clipId} ${a.chromeExtent.join("x")}`);
      return ready ? { ready: true, baselineId: 4, reason: null } : { ready: false, baselineId: 0, reason: "multi-layer drags are not verified on macOS" };
    }),
    activateProgramSpatialBaseline: vi.fn(async (id) => (calls.push(`activate ${id}`), true)),
    previewProgramSpatialDelta: vi.fn(async (a) => {
      calls.push(`delta ${a.deltaXPx},${a.deltaYPx} of ${a.sequenceWidth}x${a.sequenceHeight}`);
      await new Promise<void>((done) => gates.push(done));
      return { presented: true };
    }),
    releaseProgramSpatialBaseline: vi.fn(async (id) => void calls.push(`release ${id}`)),
    updateMetalDragOverlay: vi.fn(async (rect) => void calls.push(rect ? `outline ${rect.map(Math.round).join(",")}` : "outline off")),
  };
  const settle = async () => {
    for (let i = 0; i < 10; i++) {
      gates.splice(0).forEach((g) => g());
      await new Promise((r) => setTimeout(r, 0));
    }
  };
  return { api, calls, settle };
}

describe("the monitor during a drag", () => {
  const place = { left: 0, top: 0, width: 480, height: 270 };
  const chrome = chromeOf(outlineOf(placementOf({}, frame), frame, frame), frame, place);
  const target = { sequenceId: "s", clipId: "c", timeSecs: 1, frame, start: chrome, place };

  it("gives the outline in the window's pixels", () => {
    expect(chrome.rect).toEqual([0, 0, 480, 270]);
    expect(chrome.chrome.corners).toEqual([[0, 0], [480, 0], [480, 270], [0, 270]]);
    expect(chrome.chrome.anchor).toEqual([240, 135]);
  });

  it("moves the baseline by the newest offset only and lets it go at the end", async () => {
    const m = fakeMonitor();
    const preview = new SpatialPreview(m.api);
    preview.begin({ ...target, move: true });
    preview.show(10, 0, chrome);
    preview.show(20, 5, chrome);
    await m.settle();
    preview.show(30, 6, chrome);
    preview.show(40, 8, chrome);
    await m.settle();
    await preview.end();
    expect(m.calls).toEqual([
      "prepare c 480x270",
      "activate 4",
      "delta 20,5 of 1920x1080",
      "delta 40,8 of 1920x1080",
      "release 4",
      "outline off",
    ]);
    expect(preview.presented).toBe(2);
  });

  it("draws only the outline for a scale or where the back end makes no baseline", async () => {
    for (const [move, ready] of [[false, true], [true, false]] as const) {
      const m = fakeMonitor(ready);
      const preview = new SpatialPreview(m.api);
      preview.begin({ ...target, move });
      preview.show(0, 0, chrome);
      await m.settle();
      await preview.end();
      expect(m.calls.filter((c) => !c.startsWith("prepare"))).toEqual(["outline 0,0,480,270", "outline off"]);
      if (move) expect(preview.reason).toBe("multi-layer drags are not verified on macOS");
    }
  });
});

describe("the crop's sides", () => {
  it("reads the visible rectangle as the four sides taken off", () => {
    expect(cropOf({})).toEqual({ left: 0, top: 0, right: 0, bottom: 0 });
    const spatial: Spatial = { crop: { type: "static", value: { x: pct(10), y: pct(5), width: pct(70), height: pct(90) } } };
    const sides = cropOf(spatial);
    expect(sides.left).toBe(10);
    expect(sides.right).toBeCloseTo(20);
    expect(sides.bottom).toBeCloseTo(5);
  });

  it("moves one side and keeps the others, never crossing the opposite side", () => {
    const one = withCrop({ rotation: { type: "static", value: 4 } }, "right", 25);
    expect(one.crop).toEqual({ type: "static", value: { x: pct(0), y: pct(0), width: pct(75), height: pct(100) } });
    expect(one.rotation).toEqual({ type: "static", value: 4 });
    const both = withCrop(one, "left", 90);
    expect(cropOf(both).left).toBe(74);
    expect(cropOf(both).right).toBeCloseTo(25);
    expect(cropOf(withCrop({}, "top", -5)).top).toBe(0);
  });

  describe("on the monitor", () => {
    // A half-size clip turned a quarter: the kept rectangle follows the outline.
    const outline = outlineOf({ tx: 0, ty: 0, sx: 0.5, sy: 0.5, rotation: 90, ax: 0.5, ay: 0.5 }, frame, frame);
    const crop = { left: 10, top: 20, right: 30, bottom: 0 };
    const kept = cropOutline(outline, crop);

    it("draws the kept rectangle inside the moved picture", () => {
      // Turned clockwise, the picture's top left lies at the outline's top right.
      expect(kept.corners[0].x).toBeCloseTo(960 + 270 - 0.2 * 540);
      expect(kept.corners[0].y).toBeCloseTo(540 - 480 + 0.1 * 960);
      expect(cropOutline(outlineOf({ tx: 0, ty: 0, sx: 1, sy: 1, rotation: 0, ax: 0.5, ay: 0.5 }, frame, frame), { left: 0, top: 0, right: 0, bottom: 0 }).corners[2]).toEqual({ x: 1920, y: 1080 });
    });

    it.each([
      ["a corner takes two sides", 0, ["left", "top"]],
      ["an edge's middle one side", "edge-1", ["right"]],
      ["the inside nothing", "inside", null],
    ] as const)("%s", (_, where, sides) => {
      const p = where === "inside" ? kept.anchor : where === "edge-1" ? { x: (kept.corners[1].x + kept.corners[2].x) / 2, y: (kept.corners[1].y + kept.corners[2].y) / 2 + 3 } : { x: kept.corners[0].x - 4, y: kept.corners[0].y };
      expect(cropGripAt(outline, crop, p, 9)).toEqual(sides);
    });

    it("sets the gripped sides where the drag lets go, within the picture", () => {
      const spatial = withCrop({}, "bottom", 10);
      const cropped = cropOf(cropDraggedTo(spatial, ["right", "top"], { x: 0.6, y: 0.25 }));
      expect(cropped.right).toBeCloseTo(40);
      expect(cropped.top).toBeCloseTo(25);
      expect(cropped.bottom).toBeCloseTo(10);
      expect(cropOf(cropDraggedTo({}, ["left"], { x: -0.2, y: 0.5 })).left).toBe(0);
    });
  });
});
