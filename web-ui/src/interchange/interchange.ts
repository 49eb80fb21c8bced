// Exchanging timelines with other editors: OpenTimelineIO files replace the
// window's project, Final Cut Pro 7 XML files add their sequences to it.
// Both directions answer with a report of what was approximated (warnings)
// and what could not be carried over (dropped); the page shows it before
// the user goes on.

import { createStore } from "zustand/vanilla";

export type InterchangeFormat = "otio" | "xmeml";
export type InterchangeDirection = "import" | "export";

export interface InterchangeReport {
  format: InterchangeFormat;
  direction: InterchangeDirection;
  path: string;
  sequenceNames: string[];
  warnings: string[];
  dropped: string[];
}

export const FORMATS: Record<InterchangeFormat, { label: string; extensions: string[]; replacesProject: boolean }> = {
  otio: { label: "OpenTimelineIO", extensions: ["otio"], replacesProject: true },
  xmeml: { label: "Final Cut Pro 7 XML", extensions: ["xml"], replacesProject: false },
};

export interface InterchangeCommands {
  importOtioFile(path: string): Promise<unknown>;
  exportOtioFile(path: string): Promise<unknown>;
  importXmemlFile(path: string): Promise<unknown>;
  exportXmemlFile(path: string, sequenceId: string | null): Promise<unknown>;
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

/** The back end's `OtioReport` or `XmemlReport` in the page's terms. */
export function readReport(format: InterchangeFormat, direction: InterchangeDirection, path: string, answer: unknown): InterchangeReport {
  const raw = (answer ?? {}) as Record<string, unknown>;
  return { format, direction, path, sequenceNames: texts(raw.sequence_names), warnings: texts(raw.warnings), dropped: texts(raw.dropped) };
}

/** The report's headline: what was done, and whether anything was lost on the way. */
export function reportSummary(report: InterchangeReport): string {
  const { label } = FORMATS[report.format];
  const file = report.path.split(/[\\/]/).pop() ?? report.path;
  const done =
    report.direction === "export"
      ? `Exported ${report.sequenceNames.length ? `“${report.sequenceNames[0]}” ` : ""}to ${file} (${label})`
      : report.sequenceNames.length
        ? `Imported ${report.sequenceNames.map((n) => `“${n}”`).join(", ")} from ${file}`
        : `Imported ${file} (${label})`;
  const issues = report.warnings.length + report.dropped.length;
  if (issues === 0) return `${done}. Everything was carried over.`;
  const parts = [];
  if (report.warnings.length) parts.push(`${report.warnings.length} approximated`);
  if (report.dropped.length) parts.push(`${report.dropped.length} dropped`);
  return `${done}: ${parts.join(", ")}.`;
}

/** A path with the format's extension, so that an export chosen without one is still read back. */
export function withExtension(path: string, format: InterchangeFormat): string {
  const ext = FORMATS[format].extensions[0]!;
  return /\.[^\\/.]+$/.test(path) ? path : `${path}.${ext}`;
}

export interface InterchangeState {
  busy: boolean;
  error: string | null;
  /** The last run's report, shown until the user continues. */
  report: InterchangeReport | null;
}

export interface InterchangeActions {
  run(format: InterchangeFormat, direction: InterchangeDirection, path: string, sequenceId?: string | null): Promise<InterchangeReport | null>;
  dismiss(): void;
}

function describe(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

/**
 * `reload` reads the project again after an import changed it.
 */
export function createInterchangeStore(commands: InterchangeCommands, reload: () => Promise<unknown>) {
  return createStore<InterchangeState & InterchangeActions>()((set) => ({
    busy: false,
    error: null,
    report: null,
    async run(format, direction, path, sequenceId = null) {
      set({ busy: true, error: null, report: null });
      try {
        const answer =
          format === "otio"
            ? direction === "import"
              ? await commands.importOtioFile(path)
              : await commands.exportOtioFile(path)
            : direction === "import"
              ? await commands.importXmemlFile(path)
              : await commands.exportXmemlFile(path, sequenceId);
        const report = readReport(format, direction, path, answer);
        if (direction === "import") await reload();
        set({ busy: false, report });
        return report;
      } catch (failure) {
        set({ busy: false, error: describe(failure) });
        return null;
      }
    },
    dismiss() {
      set({ report: null, error: null });
    },
  }));
}
