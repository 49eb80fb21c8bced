// A title on the Program monitor: the box its text is drawn in, and where
// a drag of it puts the text. The renderer stands the text's anchor point
// (its middle unless the raster says otherwise) where the position points,
// in percent of the frame.

import type { Outline, Point, Size } from "../transform/geometry";
import type { TextRasterMeasure } from "./style";

/** The drawn text's box in sequence pixels, with its anchor at the position. */
export function textBox(at: { x: number; y: number }, size: TextRasterMeasure, frame: Size): Outline {
  const anchor = { x: (at.x / 100) * frame.width, y: (at.y / 100) * frame.height };
  const ax = Number.isFinite(size.anchorXPx) ? size.anchorXPx : size.widthPx / 2;
  const ay = Number.isFinite(size.anchorYPx) ? size.anchorYPx : size.heightPx / 2;
  const left = anchor.x - ax;
  const top = anchor.y - ay;
  const right = left + size.widthPx;
  const bottom = top + size.heightPx;
  return {
    corners: [
      { x: left, y: top },
      { x: right, y: top },
      { x: right, y: bottom },
      { x: left, y: bottom },
    ],
    anchor,
    rotate: { x: (left + right) / 2, y: top },
  };
}

export function insideBox(box: Outline, p: Point): boolean {
  const [a, , c] = box.corners;
  return p.x >= a.x && p.x <= c.x && p.y >= a.y && p.y <= c.y;
}

/** The position after the text was dragged from `from` to `to` (sequence pixels), in percent. */
export function draggedPosition(at: { x: number; y: number }, from: Point, to: Point, frame: Size): { x: number; y: number } {
  return { x: at.x + ((to.x - from.x) / frame.width) * 100, y: at.y + ((to.y - from.y) / frame.height) * 100 };
}
