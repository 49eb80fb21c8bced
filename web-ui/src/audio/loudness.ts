// A clip's loudness as the inspector shows it: one measurement of its
// source range (integrated loudness, true peak, loudness range), and the
// live meter fed by the loudness stream's samples, which arrive as fast as
// the range renders (each 0.1 s of audio further on).

export interface LoudnessMeasurement {
  integrated_lufs: number | null;
  true_peak_dbfs: number | null;
  lra: number | null;
}

export interface LoudnessSample {
  t: number;
  lufs_m: number | null;
  lufs_s: number | null;
  lufs_i: number | null;
  lra: number | null;
  true_peak_dbfs: number | null;
}

/** A reading in its unit; silence (no reading) as a dash. */
export function formatLoudness(value: number | null | undefined, unit: "LUFS" | "dBTP" | "LU"): string {
  return typeof value === "number" && Number.isFinite(value) ? `${value.toFixed(1)} ${unit}` : `– ${unit}`;
}

export function isLoudnessSample(payload: unknown): payload is LoudnessSample {
  return !!payload && typeof payload === "object" && typeof (payload as { t?: unknown }).t === "number";
}

/** The meter after one more sample: the newest readings, the loudest momentary reading and peak so far. */
export interface LoudnessMeter {
  latest: LoudnessSample | null;
  maxMomentary: number | null;
  maxPeak: number | null;
  samples: number;
}

export const EMPTY_METER: LoudnessMeter = { latest: null, maxMomentary: null, maxPeak: null, samples: 0 };

const louder = (a: number | null, b: number | null) => (a === null ? b : b === null ? a : Math.max(a, b));

export function withSample(meter: LoudnessMeter, sample: LoudnessSample): LoudnessMeter {
  // A sample from before the newest one belongs to an earlier stream.
  if (meter.latest && sample.t < meter.latest.t) return meter;
  return { latest: sample, maxMomentary: louder(meter.maxMomentary, sample.lufs_m), maxPeak: louder(meter.maxPeak, sample.true_peak_dbfs), samples: meter.samples + 1 };
}
