// The trim of a video input, from the two times the person typed.

export function parseTrim(inText: string, outText: string): { ok: true; inSecs: number; outSecs: number } | { ok: false; message: string } {
  const inSecs = Number(inText.trim());
  const outSecs = Number(outText.trim());
  if (!inText.trim() || !Number.isFinite(inSecs) || inSecs < 0) return { ok: false, message: "The start of the trim is a number of seconds, 0 or more" };
  if (!outText.trim() || !Number.isFinite(outSecs)) return { ok: false, message: "The end of the trim is a number of seconds" };
  if (outSecs <= inSecs) return { ok: false, message: "The end of the trim comes after its start" };
  return { ok: true, inSecs, outSecs };
}
