// The open project written in the timeline language: edited in a code
// editor, checked by the linter as it is typed, and applied to the project
// as one step that Undo Apply takes back. A click on a finding selects its
// clip on the timeline and moves the editor to its block.

import { useEffect, useMemo, useRef } from "react";
import type { EditorView } from "@codemirror/view";
import { api } from "../api/commands";
import { editorStore, useEditor } from "../store/useEditor";
import { ErrorText } from "../ui/ErrorText";
import { byLevel, clipBlocks, findingCounts, findingPlace, markedLines, parseErrorLine, type Finding } from "./findings";
import { createTextEditor, goToLine, replaceText, showMarks } from "./editorView";
import { timelineTextStore, useTimelineText } from "./useTimelineText";
import "./timelineText.css";

const VALIDATE_AFTER_MS = 400;

function FindingRow({ finding, index, onPick }: { finding: Finding; index: number; onPick: (f: Finding) => void }) {
  return (
    <li>
      <button type="button" className={`finding finding-${finding.level}`} data-finding-index={index} onClick={() => onPick(finding)}>
        <span className="finding-level">{finding.level}</span> {finding.message}
      </button>
    </li>
  );
}

export function TimelineTextView() {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const draft = useTimelineText((s) => s.draft);
  const projectText = useTimelineText((s) => s.projectText);
  const findings = useTimelineText((s) => s.findings);
  const findingsOf = useTimelineText((s) => s.findingsOf);
  const parseError = useTimelineText((s) => s.parseError);
  const error = useTimelineText((s) => s.error);
  const busy = useTimelineText((s) => s.busy);
  const canUndo = useTimelineText((s) => s.beforeApply !== null);
  const revision = useEditor((s) => s.revision);
  const blocks = useMemo(() => clipBlocks(draft), [draft]);
  const ordered = useMemo(() => byLevel(findings), [findings]);
  const counts = findingCounts(findings);
  const changed = projectText !== null && draft !== projectText;

  useEffect(() => {
    if (!host.current) return;
    const editor = createTextEditor(host.current, timelineTextStore.getState().draft, (text) => timelineTextStore.getState().edit(text));
    view.current = editor;
    void timelineTextStore.getState().load();
    return () => {
      editor.destroy();
      view.current = null;
    };
  }, []);

  // A fresh read of the project (or a revert) shows in the editor; the user's own typing is already there.
  useEffect(() => {
    if (view.current && projectText !== null && draft === projectText) replaceText(view.current, projectText);
  }, [projectText, draft]);

  // The timeline changed elsewhere: an untouched text follows it.
  useEffect(() => {
    const s = timelineTextStore.getState();
    if (s.projectText !== null && s.draft === s.projectText && !s.busy) void s.load();
  }, [revision]);

  useEffect(() => {
    const timer = window.setTimeout(() => void timelineTextStore.getState().validate(), VALIDATE_AFTER_MS);
    return () => window.clearTimeout(timer);
  }, [draft]);

  useEffect(() => {
    if (!view.current) return;
    const marks = markedLines(findings, blocks);
    const errorLine = parseError ? parseErrorLine(parseError) : null;
    if (errorLine !== null) marks.set(errorLine, "error");
    showMarks(view.current, marks);
  }, [findings, blocks, parseError]);

  const pick = (finding: Finding) => {
    const place = findingPlace(finding, blocks, editorStore.getState().sequence);
    if (place.clipIds.length) editorStore.getState().select(place.clipIds);
    if (place.line !== null && view.current) goToLine(view.current, place.line);
  };

  const apply = () => void timelineTextStore.getState().apply();
  const undoApply = async () => {
    const store = timelineTextStore.getState();
    const done = await store.undoApply();
    if (done === "changed" && (await api.confirm("Undo Apply", "The timeline changed after the text was applied. Putting back the earlier text drops those changes too. Continue?"))) {
      await store.undoApply(true);
    }
  };

  return (
    <div className="timeline-text" aria-label="Timeline text">
      <div className="timeline-text-bar">
        <button type="button" id="timeline-text-apply" disabled={!changed || busy || parseError !== null} onClick={apply} title="Replace the project with this text">
          Apply
        </button>
        <button type="button" id="timeline-text-revert" disabled={!changed || busy} onClick={() => void timelineTextStore.getState().revert()}>
          Revert
        </button>
        <button type="button" id="timeline-text-undo" disabled={!canUndo || busy} onClick={() => void undoApply()}>
          Undo Apply
        </button>
        <button type="button" id="timeline-text-reload" disabled={busy || changed} onClick={() => void timelineTextStore.getState().load()}>
          Reload
        </button>
        <span id="timeline-text-state" className="muted" data-changed={changed ? "true" : "false"}>
          {busy ? "Working…" : changed ? "Edited, not applied" : "Same as the project"}
        </span>
      </div>
      <ErrorText message={error} id="timeline-text-error" />
      <div className="timeline-text-body">
        <div className="timeline-text-editor" ref={host} />
        <aside className="timeline-text-findings" aria-label="Findings">
          <h3 id="timeline-text-counts">
            {findingsOf === "draft" ? "Text: " : "Project: "}
            {counts.error} errors, {counts.warning} warnings, {counts.info} notes
          </h3>
          {parseError && <pre className="parse-error" id="timeline-text-parse-error" role="alert">{parseError}</pre>}
          {ordered.length === 0 && !parseError ? (
            <p className="empty">No findings.</p>
          ) : (
            <ul id="timeline-text-finding-list">
              {ordered.map((f, i) => <FindingRow key={i} finding={f} index={i} onPick={pick} />)}
            </ul>
          )}
        </aside>
      </div>
    </div>
  );
}
