// The program audio meters' reading of the back end's levels: the playback
// loop sends each channel's peak and RMS in dB full scale with every
// position (-100 is silence; null when a level could not be had), and the
// meter shows them on a scale from FLOOR_DB to 0 dB.

export interface ProgramAudioLevels {
  leftPeakDb: number | null;
  rightPeakDb: number | null;
  leftRmsDb: number | null;
  rightRmsDb: number | null;
}

/** The meters' bottom: anything at or below it draws nothing. */
export const FLOOR_DB = -60;

/** Where the scale turns from green to amber, and from amber to red. */
export const AMBER_DB = -18;
export const RED_DB = -6;

/** Without a new level for this long the meters fall back to silence: playback has stopped. */
export const STALE_MS = 400;

/** A level's height on the meter, 0 to 1; silence, a missing level and anything below the floor are 0. */
export function meterFill(db: number | null | undefined): number {
  if (db === null || db === undefined || !Number.isFinite(db) || db <= FLOOR_DB) return 0;
  return Math.min(1, (db - FLOOR_DB) / -FLOOR_DB);
}

export type MeterZone = "silent" | "green" | "amber" | "red";

export function meterZone(db: number | null | undefined): MeterZone {
  if (meterFill(db) === 0) return "silent";
  const v = db as number;
  return v >= RED_DB ? "red" : v >= AMBER_DB ? "amber" : "green";
}

/** A level as the meter's caption writes it: "-12.3", or "-∞" for silence. */
export function formatDb(db: number | null | undefined): string {
  return meterFill(db) === 0 ? "-∞" : (db as number).toFixed(1);
}

/** The levels of a position event's payload; null when it carried none (no audio for this playback). */
export function levelsOf(payload: unknown): ProgramAudioLevels | null {
  const levels = (payload as { audioLevels?: unknown } | null)?.audioLevels;
  if (!levels || typeof levels !== "object") return null;
  const read = (key: string) => {
    const v = (levels as Record<string, unknown>)[key];
    return typeof v === "number" && Number.isFinite(v) ? v : null;
  };
  return { leftPeakDb: read("leftPeakDb"), rightPeakDb: read("rightPeakDb"), leftRmsDb: read("leftRmsDb"), rightRmsDb: read("rightRmsDb") };
}
