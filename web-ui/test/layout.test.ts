// The editor's panel layout fitted to the window, the splitters' moves, the
// stored layout, and the audio meters' reading of the back end's levels.

import { describe, expect, it } from "vitest";
import { formatDb, levelsOf, meterFill, meterZone } from "../src/ui/audioMeter";
import { DEFAULT_LAYOUT, dragSplitter, fitAround, MIN_PX, panelSizes, readLayout, SPLITTER_PX, type PanelSizes, type Room } from "../src/ui/layout";

/** Every panel's extent along both axes, as the editor's grids lay them out. */
function extents(s: PanelSizes, room: Room) {
  const monitors = room.width - 2 * SPLITTER_PX - s.bin - s.inspector;
  const timeline = room.height - 2 * SPLITTER_PX - s.top - s.bottom;
  const captions = room.width - SPLITTER_PX - s.queue;
  return { bin: s.bin, monitors, inspector: s.inspector, top: s.top, timeline, bottom: s.bottom, captions, queue: s.queue };
}

// The panels' room at 1920 × 1080 and 1280 × 800 (less the bar and padding),
// the window's smallest size, and one smaller than anything allowed.
const ROOMS: [string, Room][] = [
  ["1080p", { width: 1904, height: 1000 }],
  ["1280 × 800", { width: 1264, height: 720 }],
  ["the minimum window", { width: 944, height: 560 }],
];

describe("panel sizes", () => {
  it.each(ROOMS)("give every panel at least its minimum in %s", (_, room) => {
    for (const layout of [DEFAULT_LAYOUT, { bin: 0.9, inspector: 0.9, top: 0.9, bottom: 0.9, queue: 0.9 }, { bin: 0, inspector: 0, top: 0, bottom: 0, queue: 0 }]) {
      const e = extents(panelSizes(layout, room), room);
      for (const [panel, size] of Object.entries(e)) {
        expect(size, `${panel} of ${JSON.stringify(layout)}`).toBeGreaterThanOrEqual(MIN_PX[panel as keyof typeof MIN_PX]);
      }
    }
  });

  it("shrink all alike in a room too small for the minimums, and never below zero or past the room", () => {
    const room = { width: 400, height: 200 };
    const e = extents(panelSizes(DEFAULT_LAYOUT, room), room);
    for (const size of Object.values(e)) expect(size).toBeGreaterThanOrEqual(0);
    expect(e.bin + e.monitors + e.inspector + 2 * SPLITTER_PX).toBeLessThanOrEqual(room.width);
    expect(e.top + e.timeline + e.bottom + 2 * SPLITTER_PX).toBeLessThanOrEqual(room.height);
    expect(e.bin / e.inspector).toBeCloseTo(MIN_PX.bin / MIN_PX.inspector, 1);
    expect(panelSizes(DEFAULT_LAYOUT, { width: 0, height: 0 })).toEqual({ bin: 0, inspector: 0, top: 0, bottom: 0, queue: 0 });
  });

  it("keep their shares of the room when the window grows", () => {
    const small = panelSizes(DEFAULT_LAYOUT, { width: 1264, height: 720 });
    const big = panelSizes(DEFAULT_LAYOUT, { width: 1904, height: 1000 });
    expect(big.inspector).toBeGreaterThan(small.inspector);
    expect(big.inspector).toBeCloseTo(DEFAULT_LAYOUT.inspector * (1904 - 2 * SPLITTER_PX), -1);
    expect(big.top).toBeGreaterThan(small.top);
  });

  it("take what the middle needs from both sides in proportion to their spare room", () => {
    // 1000 px; shares ask for 500 and 400, the middle needs 300: 200 come off, 4:3.
    expect(fitAround(1000, [0.5, 0.4], [100, 300, 100])).toEqual([385, 314]);
  });
});

describe("splitters", () => {
  const room = { width: 1904, height: 1000 };

  it.each([
    ["bin", 100, "bin", 1],
    ["inspector", -100, "inspector", 1],
    ["inspector", 100, "inspector", -1],
    ["top", 80, "top", 1],
    ["bottom", -80, "bottom", 1],
    ["queue", -50, "queue", 1],
  ] as const)("the %s splitter moved %s px changes its panel by that much", (name, delta, panel, sign) => {
    const before = panelSizes(DEFAULT_LAYOUT, room)[panel];
    const after = panelSizes(dragSplitter(DEFAULT_LAYOUT, name, delta, room), room)[panel];
    expect(Math.abs(after - (before + sign * Math.abs(delta)))).toBeLessThanOrEqual(1);
  });

  it("stop where the neighbouring panel reaches its minimum", () => {
    const dragged = dragSplitter(DEFAULT_LAYOUT, "bin", 5000, room);
    const e = extents(panelSizes(dragged, room), room);
    // Whole pixels: the panel beside may keep the one the rounding left.
    expect(e.monitors - MIN_PX.monitors).toBeGreaterThanOrEqual(0);
    expect(e.monitors - MIN_PX.monitors).toBeLessThanOrEqual(1);
    const up = extents(panelSizes(dragSplitter(DEFAULT_LAYOUT, "top", -5000, room), room), room);
    expect(up.top).toBe(MIN_PX.top);
  });

  it("leave the other panels where they were", () => {
    const moved = dragSplitter(DEFAULT_LAYOUT, "inspector", 60, room);
    expect({ ...moved, inspector: 0 }).toEqual({ ...DEFAULT_LAYOUT, inspector: 0 });
  });
});

describe("the stored layout", () => {
  it.each([
    [null, DEFAULT_LAYOUT],
    ["not json", DEFAULT_LAYOUT],
    ['{"bin":0.3,"top":2,"bottom":"x","queue":-1}', { ...DEFAULT_LAYOUT, bin: 0.3 }],
    [JSON.stringify({ ...DEFAULT_LAYOUT, inspector: 0.4 }), { ...DEFAULT_LAYOUT, inspector: 0.4 }],
    ["null", DEFAULT_LAYOUT],
  ])("reads %s", (text, layout) => {
    expect(readLayout(text)).toEqual(layout);
  });
});

describe("the audio meters", () => {
  it.each([
    [0, 1, "red"],
    [-6, 0.9, "red"],
    [-12, 0.8, "amber"],
    [-30, 0.5, "green"],
    [-60, 0, "silent"],
    [-100, 0, "silent"],
    [null, 0, "silent"],
    [3, 1, "red"],
  ] as const)("show %s dB at %s of the height, %s", (db, fill, zone) => {
    expect(meterFill(db)).toBeCloseTo(fill, 9);
    expect(meterZone(db)).toBe(zone);
  });

  it("read the levels of a position event, and nothing from one without them", () => {
    const payload = { positionSecs: 1, modeEpoch: 2, audioLevels: { leftPeakDb: -3.5, rightPeakDb: null, leftRmsDb: -9, rightRmsDb: -100 }, audioUnavailable: false };
    expect(levelsOf(payload)).toEqual({ leftPeakDb: -3.5, rightPeakDb: null, leftRmsDb: -9, rightRmsDb: -100 });
    expect(levelsOf({ positionSecs: 1, audioLevels: null })).toBeNull();
    expect(levelsOf(null)).toBeNull();
    expect([formatDb(-3.46), formatDb(-100), formatDb(null)]).toEqual(["-3.5", "-∞", "-∞"]);
  });
});
