import { describe, expect, it } from "vitest";
import { windowRange } from "../src/ui/VirtualList";

describe("virtualised lists", () => {
  it("render only the rows in view, with a few more around them", () => {
    expect(windowRange(10000, 40, 400, 0)).toEqual([0, 16]);
    const [first, end] = windowRange(10000, 40, 400, 40 * 5000 + 13);
    expect(first).toBeLessThanOrEqual(5000);
    expect(end).toBeGreaterThanOrEqual(5011);
    expect(end - first).toBeLessThan(30);
    expect(windowRange(3, 40, 400, 0)).toEqual([0, 3]);
    expect(windowRange(0, 40, 400, 120)).toEqual([0, 0]);
  });
});
