// The colour interpretations a user can choose for an item, and the item's
// colour metadata as the back end keeps it.

import type { ColorSpace } from "./bins";

export const PRIMARIES = ["bt709", "bt601-525", "bt601-625", "bt2020", "dci-p3", "display-p3", "unknown"] as const;
export const TRANSFERS = ["bt1886", "srgb", "linear", "gamma22", "gamma28", "pq", "hlg", "unknown"] as const;
export const RANGES = ["limited", "full", "unknown"] as const;

export interface MediaColor {
  source?: ColorSpace;
  interpretation?: ColorSpace;
}

export function colorOf(item: object): MediaColor {
  const color = (item as { color?: unknown }).color;
  return color && typeof color === "object" ? (color as MediaColor) : {};
}

export function spaceText(space: ColorSpace | undefined): string {
  return space ? `${space.primaries} · ${space.transfer} · ${space.range}` : "not declared";
}

/** The interpretation to start editing from: the user's, else the file's, else Rec. 709. */
export function startingSpace(color: MediaColor): ColorSpace {
  const from = color.interpretation ?? color.source;
  return { primaries: from?.primaries ?? "bt709", transfer: from?.transfer ?? "bt1886", range: from?.range ?? "limited", ...(from?.hdr ? { hdr: from.hdr } : {}) };
}
