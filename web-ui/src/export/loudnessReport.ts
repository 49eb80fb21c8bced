// The report of a loudness-normalised export as the queue row shows it:
// what the programme measured, the gain applied and what was delivered,
// or why normalisation was skipped.

export interface ExportLoudnessReport {
  target_lufs: number;
  true_peak_ceiling_dbtp: number;
  program_lufs?: number | null;
  program_true_peak_dbtp?: number | null;
  gain_db?: number | null;
  limiter_ceiling_dbfs?: number | null;
  delivered_lufs?: number | null;
  delivered_true_peak_dbtp?: number | null;
  skipped?: string | null;
}

function num(value: number, digits = 1): string {
  return value.toFixed(digits).replace("-", "−");
}

function signed(value: number): string {
  return `${value >= 0 ? "+" : ""}${num(value)}`;
}

/** One line for the queue row; null when the export was not loudness-normalised. */
export function loudnessSummary(report: ExportLoudnessReport | null | undefined): string | null {
  if (!report) return null;
  const target = `${num(report.target_lufs)} LUFS`;
  if (report.skipped) return `Loudness kept (target ${target}): ${report.skipped}`;
  const parts: string[] = [];
  if (typeof report.program_lufs === "number") parts.push(`measured ${num(report.program_lufs)} LUFS`);
  if (typeof report.gain_db === "number") parts.push(`gain ${signed(report.gain_db)} dB`);
  if (typeof report.delivered_lufs === "number") parts.push(`delivered ${num(report.delivered_lufs)} LUFS`);
  if (typeof report.delivered_true_peak_dbtp === "number") parts.push(`peak ${num(report.delivered_true_peak_dbtp)} dBTP`);
  return `Loudness ${target}${parts.length ? `: ${parts.join(", ")}` : ""}`;
}
