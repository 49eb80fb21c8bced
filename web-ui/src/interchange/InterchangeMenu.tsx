// File ▸ Import / Export of timelines from and for other editors, and the
// report of what the exchange approximated or dropped, shown until the
// user continues.

import { useEffect, useRef, useState } from "react";
import { api } from "../api/commands";
import { editorStore, useEditor } from "../store/useEditor";
import { ErrorText } from "../ui/ErrorText";
import { FORMATS, reportSummary, withExtension, type InterchangeDirection, type InterchangeFormat } from "./interchange";
import { interchangeStore, useInterchange } from "./useInterchange";
import "./interchange.css";

/** What the file dialog's pick leads to: the import or export of `path`. */
export async function exchangeWith(format: InterchangeFormat, direction: InterchangeDirection, path: string) {
  const sequenceId = editorStore.getState().sequence?.id ?? null;
  return interchangeStore.getState().run(format, direction, direction === "export" ? withExtension(path, format) : path, sequenceId);
}

async function pickAndExchange(format: InterchangeFormat, direction: InterchangeDirection): Promise<void> {
  const { label, extensions, replacesProject } = FORMATS[format];
  const store = editorStore.getState();
  const filters = [{ name: label, extensions }, { name: "All files", extensions: ["*"] }];
  if (direction === "import") {
    // An OpenTimelineIO file becomes the whole project; say so before anything is replaced.
    if (replacesProject) {
      const name = store.project?.project_info.name ?? "the project";
      const ok = await api.confirm(`Import ${label}`, `The timeline in the file replaces everything in “${name}”${store.dirty ? ", including its unsaved changes" : ""}. Continue?`);
      if (!ok) return;
    }
    const picked = await api.pickOpen({ title: `Import ${label}`, multiple: false, filters });
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (path) await exchangeWith(format, direction, path);
  } else {
    const base = store.sequence?.name ?? store.project?.project_info.name ?? "timeline";
    const path = await api.pickSave({ title: `Export ${label}`, defaultPath: `${base}.${extensions[0]}`, filters });
    if (path) await exchangeWith(format, direction, path);
  }
}

const ENTRIES: { id: string; format: InterchangeFormat; direction: InterchangeDirection; label: string }[] = [
  { id: "file-import-otio", format: "otio", direction: "import", label: "Import OpenTimelineIO…" },
  { id: "file-import-xmeml", format: "xmeml", direction: "import", label: "Import Final Cut Pro 7 XML…" },
  { id: "file-export-otio", format: "otio", direction: "export", label: "Export OpenTimelineIO…" },
  { id: "file-export-xmeml", format: "xmeml", direction: "export", label: "Export Final Cut Pro 7 XML…" },
];

/** The editor bar's File menu. */
export function InterchangeMenu() {
  const [open, setOpen] = useState(false);
  const busy = useInterchange((s) => s.busy);
  const hasSequence = useEditor((s) => s.sequence !== null);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    const escape = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    window.addEventListener("mousedown", close);
    window.addEventListener("keydown", escape);
    return () => {
      window.removeEventListener("mousedown", close);
      window.removeEventListener("keydown", escape);
    };
  }, [open]);
  return (
    <div className="file-menu" ref={root}>
      <button type="button" id="file-menu" aria-haspopup="menu" aria-expanded={open} disabled={busy} onClick={() => setOpen(!open)}>
        {busy ? "Exchanging…" : "File"}
      </button>
      {open && (
        <div className="file-menu-list" role="menu">
          {ENTRIES.map((entry) => (
            <button
              key={entry.id}
              type="button"
              role="menuitem"
              id={entry.id}
              disabled={entry.direction === "export" && !hasSequence}
              onClick={() => {
                setOpen(false);
                void pickAndExchange(entry.format, entry.direction).catch((f) =>
                  interchangeStore.setState({ error: f instanceof Error ? f.message : String(f) }),
                );
              }}
            >
              {entry.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

/** The report of the last exchange, or its failure; mounted once in the editor. */
export function InterchangeReportDialog() {
  const report = useInterchange((s) => s.report);
  const error = useInterchange((s) => s.error);
  if (!report && !error) return null;
  const dismiss = () => interchangeStore.getState().dismiss();
  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="dialog interchange-report" role="dialog" aria-modal="true" aria-labelledby="interchange-title" id="interchange-report">
        <h2 id="interchange-title">{report ? (report.direction === "import" ? "Import report" : "Export report") : "Exchange failed"}</h2>
        <ErrorText message={error} id="interchange-error" />
        {report && (
          <>
            <p id="interchange-summary">{reportSummary(report)}</p>
            {report.warnings.length > 0 && (
              <section>
                <h3>Approximated</h3>
                <ul id="interchange-warnings">
                  {report.warnings.map((w, i) => <li key={i}>{w}</li>)}
                </ul>
              </section>
            )}
            {report.dropped.length > 0 && (
              <section>
                <h3>Dropped</h3>
                <ul id="interchange-dropped">
                  {report.dropped.map((d, i) => <li key={i}>{d}</li>)}
                </ul>
              </section>
            )}
          </>
        )}
        <footer>
          <button type="button" id="interchange-continue" autoFocus onClick={dismiss}>Continue</button>
        </footer>
      </div>
    </div>
  );
}
