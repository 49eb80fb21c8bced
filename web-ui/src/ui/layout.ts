// The editor's panel layout: the bin, monitors and inspector across the top,
// the timeline with the audio meters in the middle, the captions and the
// render queue at the bottom, with a splitter between each pair. The user's
// layout is kept as shares of the room, so it scales with the window; every
// size is fitted to the room before use, so that no panel is ever pushed out
// of the window or squeezed below what it needs to be usable.

/** Shares of the room: bin and inspector of the width, top and bottom rows of the height, the queue of the bottom row. */
export interface PanelLayout {
  bin: number;
  inspector: number;
  top: number;
  bottom: number;
  queue: number;
}

/** The same in pixels, fitted to a room. */
export type PanelSizes = PanelLayout;

export type SplitterName = keyof PanelLayout;

export interface Room {
  width: number;
  height: number;
}

export const SPLITTER_PX = 6;

/** The meters' column beside the timeline. */
export const METERS_PX = 56;

export const DEFAULT_LAYOUT: PanelLayout = { bin: 0.17, inspector: 0.24, top: 0.46, bottom: 0.2, queue: 0.32 };

/** What each panel needs to be usable; in a room too small for all of them, each gets its share of the room. */
export const MIN_PX = {
  bin: 160,
  monitors: 320,
  inspector: 260,
  top: 220,
  timeline: 150,
  bottom: 110,
  captions: 240,
  queue: 220,
};

/**
 * Two outer sizes around a middle one that takes the rest: each outer size is
 * its share of `total` at least its minimum, the middle keeps its minimum by
 * taking from the outer ones in proportion to what they have above theirs,
 * and when even the minimums do not fit all three shrink alike.
 */
export function fitAround(total: number, shares: [number, number], mins: [number, number, number]): [number, number] {
  const room = Math.max(0, total);
  const [minA, minMiddle, minC] = mins;
  const needed = minA + minMiddle + minC;
  if (needed >= room) {
    const k = needed > 0 ? room / needed : 0;
    return [Math.floor(minA * k), Math.floor(minC * k)];
  }
  let a = Math.max(minA, shares[0] * room);
  let c = Math.max(minC, shares[1] * room);
  const over = a + c + minMiddle - room;
  if (over > 0) {
    const spareA = a - minA;
    const spareC = c - minC;
    const spare = spareA + spareC;
    a -= (over * spareA) / spare;
    c -= (over * spareC) / spare;
  }
  return [Math.floor(a), Math.floor(c)];
}

/** The columns' room: the width less the splitters between them. */
function columnsRoom(room: Room): number {
  return room.width - 2 * SPLITTER_PX;
}

function rowsRoom(room: Room): number {
  return room.height - 2 * SPLITTER_PX;
}

function queueRoom(room: Room): number {
  return room.width - SPLITTER_PX;
}

/** The layout in pixels for a room (the panels' area, without the editor's bar). */
export function panelSizes(layout: PanelLayout, room: Room): PanelSizes {
  const [bin, inspector] = fitAround(columnsRoom(room), [layout.bin, layout.inspector], [MIN_PX.bin, MIN_PX.monitors, MIN_PX.inspector]);
  const [top, bottom] = fitAround(rowsRoom(room), [layout.top, layout.bottom], [MIN_PX.top, MIN_PX.timeline, MIN_PX.bottom]);
  const [, queue] = fitAround(queueRoom(room), [0, layout.queue], [MIN_PX.captions, 0, MIN_PX.queue]);
  return { bin, inspector, top, bottom, queue };
}

/** Which way a splitter's pointer moves grow its panel: the bin and top grow right and down, the others left and up. */
const GROWS_WITH_POINTER: Record<SplitterName, 1 | -1> = { bin: 1, top: 1, inspector: -1, bottom: -1, queue: -1 };

export function splitterAxis(name: SplitterName): "x" | "y" {
  return name === "top" || name === "bottom" ? "y" : "x";
}

/**
 * The layout after a splitter moved `delta` pixels along its axis from
 * `start` (the layout when the drag began): the panel's new size, fitted to
 * the room, as its share of the room.
 */
export function dragSplitter(start: PanelLayout, name: SplitterName, delta: number, room: Room): PanelLayout {
  const sizes = panelSizes(start, room);
  const total = name === "bin" || name === "inspector" ? columnsRoom(room) : name === "queue" ? queueRoom(room) : rowsRoom(room);
  if (total <= 0) return start;
  const wanted = { ...start, [name]: (sizes[name] + GROWS_WITH_POINTER[name] * delta) / total };
  const fitted = panelSizes(wanted, room);
  return { ...start, [name]: fitted[name] / total };
}

function validShare(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 && value < 1;
}

/** A stored layout, or the default for anything that is not one. */
export function readLayout(text: string | null): PanelLayout {
  if (!text) return DEFAULT_LAYOUT;
  try {
    const value = JSON.parse(text) as Record<string, unknown>;
    const out = { ...DEFAULT_LAYOUT };
    for (const key of Object.keys(DEFAULT_LAYOUT) as SplitterName[]) {
      if (validShare(value?.[key])) out[key] = value[key];
    }
    return out;
  } catch {
    return DEFAULT_LAYOUT;
  }
}
