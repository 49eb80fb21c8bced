// A clip's loudness in the inspector: readings written in their units and
// the live meter folding in the stream's samples.

import { describe, expect, it } from "vitest";
import { EMPTY_METER, formatLoudness, isLoudnessSample, withSample, type LoudnessSample } from "../src/audio/loudness";

const sample = (t: number, m: number | null, peak: number | null): LoudnessSample => ({ t, lufs_m: m, lufs_s: m, lufs_i: m, lra: null, true_peak_dbfs: peak });

describe("loudness", () => {
  it("writes readings in their units and silence as a dash", () => {
    expect(formatLoudness(-23.04, "LUFS")).toBe("-23.0 LUFS");
    expect(formatLoudness(null, "dBTP")).toBe("– dBTP");
    expect(formatLoudness(Number.NaN, "LU")).toBe("– LU");
  });

  it("keeps the newest sample and the loudest readings, silence counting for nothing", () => {
    let meter = EMPTY_METER;
    for (const s of [sample(0.1, null, null), sample(0.2, -20, -3), sample(0.3, -30, -1), sample(0.4, null, null)]) meter = withSample(meter, s);
    expect(meter).toMatchObject({ maxMomentary: -20, maxPeak: -1, samples: 4 });
    expect(meter.latest?.t).toBe(0.4);
    expect(withSample(meter, sample(0.1, -5, 0))).toBe(meter);
  });

  it("tells a sample from other payloads", () => {
    expect(isLoudnessSample(sample(0, null, null))).toBe(true);
    expect(isLoudnessSample({ lufs_m: 1 })).toBe(false);
    expect(isLoudnessSample(null)).toBe(false);
  });
});
