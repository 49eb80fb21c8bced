// The sequence's caption documents: a document's file imported from SRT,
// WebVTT, ASS or SBV (with what the reader had to repair shown), its cues
// listed with their text and times, retimed by dragging them on the cue
// strip, split at the playhead or merged with the next, styled from the
// document's style pool or timed as karaoke word by word, and the file
// exported in any of the four formats. Beside the documents, an SRT file can
// be put straight onto the caption track as caption clips, and the track's
// clips written out as SRT.

import { useRef, useState } from "react";
import { api } from "../api/commands";
import { editorStore, useEditor } from "../store/useEditor";
import { parseTimecode, seconds, timecode } from "../timeline/time";
import {
  activeFile,
  CAPTION_FORMATS,
  cuesOf,
  documentsOf,
  mergeCues,
  retimeCommand,
  retimed,
  splitCue,
  type CaptionCue,
  type CaptionDocument,
  type CaptionFile,
  type CaptionFormat,
  type CueGrip,
} from "../captions/documents";
import { exportCaptionPath, exportSrtPath, importCaptionPath, importSrtPath, useImportWarnings } from "../captions/transfer";
import { hasKaraoke, stylesOf, timedKaraoke, withoutKaraoke, type KaraokeMode } from "../captions/styles";
import { CaptionStyles } from "./CaptionStyles";
import { ErrorText } from "./ErrorText";

function describe(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

const edit = (command: Parameters<ReturnType<typeof editorStore.getState>["applyEdit"]>[0]) => editorStore.getState().applyEdit(command, "captions");

/** How near a cue's edge a press must land to take the edge, in page pixels. */
const EDGE_PX = 5;

/** The file's cues on a strip of the sequence's time: drag a cue to move it, its edge to trim it. */
function CueStrip({ doc, file, fps, duration }: { doc: CaptionDocument; file: CaptionFile; fps: number; duration: number }) {
  const ref = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<{ cue: CaptionCue; grip: CueGrip; fromX: number; delta: number } | null>(null);
  const span = Math.max(duration, ...cuesOf(file).map(({ cue }) => seconds(cue.end)), 1);
  const secsPerPx = () => span / Math.max(1, ref.current?.clientWidth ?? 1);
  return (
    <div className="cue-strip" id="cue-strip" ref={ref} data-span={span}>
      {cuesOf(file).map(({ cue }) => {
        const times = drag?.cue.id === cue.id ? retimed(cue, drag.grip, drag.delta, fps) : cue;
        const left = (seconds(times.start) / span) * 100;
        const width = ((seconds(times.end) - seconds(times.start)) / span) * 100;
        return (
          <div
            key={cue.id}
            className="cue-block"
            data-cue-id={cue.id}
            style={{ left: `${left}%`, width: `${width}%` }}
            title={cue.text}
            onPointerDown={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              const grip: CueGrip = e.clientX - r.left <= EDGE_PX ? "start" : r.right - e.clientX <= EDGE_PX ? "end" : "move";
              e.currentTarget.setPointerCapture(e.pointerId);
              setDrag({ cue, grip, fromX: e.clientX, delta: 0 });
            }}
            onPointerMove={(e) => drag?.cue.id === cue.id && setDrag({ ...drag, delta: (e.clientX - drag.fromX) * secsPerPx() })}
            onPointerUp={() => {
              if (!drag || drag.cue.id !== cue.id) return;
              setDrag(null);
              const next = retimed(cue, drag.grip, drag.delta, fps);
              if (seconds(next.start) !== seconds(cue.start) || seconds(next.end) !== seconds(cue.end)) void edit(retimeCommand(doc.id, cue, next));
            }}
          >
            {cue.text}
          </div>
        );
      })}
    </div>
  );
}

function CueLine({ doc, file, cue, next, fps }: { doc: CaptionDocument; file: CaptionFile; cue: CaptionCue; next: CaptionCue | undefined; fps: number }) {
  const [text, setText] = useState(cue.text);
  const [times, setTimes] = useState({ start: timecode(seconds(cue.start), fps), end: timecode(seconds(cue.end), fps) });
  const [shown, setShown] = useState(cue);
  if (shown !== cue) {
    setShown(cue);
    setText(cue.text);
    setTimes({ start: timecode(seconds(cue.start), fps), end: timecode(seconds(cue.end), fps) });
  }
  const layer = file.layers.find((l) => l.cues.some((c) => c.id === cue.id));
  const commitTimes = () => {
    const start = parseTimecode(times.start, fps);
    const end = parseTimecode(times.end, fps);
    if (start === null || end === null || !(end > start)) {
      setTimes({ start: timecode(seconds(cue.start), fps), end: timecode(seconds(cue.end), fps) });
      editorStore.getState().setError("captions", "A cue needs a start before its end, in HH:MM:SS:FF");
      return;
    }
    const delta = { start: start - seconds(cue.start), end: end - seconds(cue.end) };
    if (delta.start === 0 && delta.end === 0) return;
    const start1 = retimed(cue, "start", delta.start, fps).start;
    const end1 = retimed({ ...cue, start: start1 }, "end", delta.end, fps).end;
    void edit(retimeCommand(doc.id, cue, { start: start1, end: end1 }));
  };
  return (
    <div className="cue doc-cue" data-cue-id={cue.id}>
      <input className="timecode" aria-label="Cue start" value={times.start} onChange={(e) => setTimes({ ...times, start: e.target.value })} onBlur={commitTimes} onKeyDown={(e) => e.key === "Enter" && commitTimes()} />
      <input className="timecode" aria-label="Cue end" value={times.end} onChange={(e) => setTimes({ ...times, end: e.target.value })} onBlur={commitTimes} onKeyDown={(e) => e.key === "Enter" && commitTimes()} />
      <textarea aria-label="Cue text" rows={2} value={text} onChange={(e) => setText(e.target.value)} onBlur={() => text !== cue.text && void edit({ type: "UpdateCaptionCueText", document_id: doc.id, cue_id: cue.id, text })} />
      <select
        aria-label="Cue style"
        className="cue-style"
        value={cue.style_id ?? ""}
        onChange={(e) => void edit({ type: "SetCaptionCueStyle", document_id: doc.id, cue_id: cue.id, style_id: e.target.value || null })}
      >
        <option value="">Document style</option>
        {stylesOf(doc).map((s) => (
          <option key={s.id} value={s.id}>
            {s.name}
          </option>
        ))}
      </select>
      <select
        aria-label="Karaoke"
        className="cue-karaoke"
        value={hasKaraoke(cue.text) ? "timed" : ""}
        onChange={(e) => {
          const mode = e.target.value as KaraokeMode | "";
          const next = mode ? timedKaraoke(cue.text, seconds(cue.end) - seconds(cue.start), mode) : withoutKaraoke(cue.text);
          if (next !== cue.text) void edit({ type: "UpdateCaptionCueText", document_id: doc.id, cue_id: cue.id, text: next });
        }}
      >
        <option value="">No karaoke</option>
        {hasKaraoke(cue.text) && (
          <option value="timed" disabled>
            Karaoke
          </option>
        )}
        <option value="step">Karaoke: word by word</option>
        <option value="sweep">Karaoke: sweep</option>
        <option value="outline">Karaoke: outline</option>
      </select>
      <button
        type="button"
        title="Split at the playhead"
        onClick={() => {
          const steps = layer ? splitCue(doc.id, file.id, layer.id, cue, editorStore.getState().playhead, fps) : null;
          if (steps) void editorStore.getState().applyEdits(steps, "Split Cue", "captions");
          else editorStore.getState().setError("captions", "Put the playhead inside the cue to split it");
        }}
      >
        Split
      </button>
      <button type="button" title="Merge with the next cue" disabled={!next} onClick={() => next && void editorStore.getState().applyEdits(mergeCues(doc.id, cue, next), "Merge Cues", "captions")}>
        Merge
      </button>
      <button type="button" title="Remove cue" onClick={() => void edit({ type: "RemoveCaptionCue", document_id: doc.id, cue_id: cue.id })}>
        ×
      </button>
    </div>
  );
}

export function CaptionDocuments() {
  const sequence = useEditor((s) => s.sequence);
  const warnings = useImportWarnings();
  const [format, setFormat] = useState<CaptionFormat>("vtt");
  const [error, setError] = useState<string | null>(null);
  const [srtAdded, setSrtAdded] = useState<number | null>(null);
  if (!sequence) return null;
  const fps = sequence.fps || 30;
  const docs = documentsOf(sequence);
  const duration = Math.max(0, ...sequence.tracks.flatMap((t) => t.clips.map((c) => seconds(c.timeline_out))));

  const importFile = async () => {
    try {
      const picked = await api.pickOpen({ title: "Caption file", filters: [{ name: "Captions", extensions: ["srt", "vtt", "ass", "ssa", "sbv"] }] });
      if (typeof picked !== "string") return;
      await importCaptionPath(picked);
      setError(null);
    } catch (failure) {
      setError(describe(failure));
    }
  };
  const importSrt = async () => {
    try {
      const picked = await api.pickOpen({ title: "SRT file for the caption track", filters: [{ name: "SubRip", extensions: ["srt"] }] });
      if (typeof picked !== "string") return;
      setSrtAdded(await importSrtPath(picked));
      setError(null);
    } catch (failure) {
      setError(describe(failure));
    }
  };
  const exportSrt = async () => {
    try {
      const path = await api.pickSave({ title: "Export the caption track", defaultPath: `${sequence.name || "captions"}.srt`, filters: [{ name: "SubRip", extensions: ["srt"] }] });
      if (!path) return;
      await exportSrtPath(path);
      setError(null);
    } catch (failure) {
      setError(describe(failure));
    }
  };
  const exportFile = async (file: CaptionFile) => {
    try {
      const entry = CAPTION_FORMATS.find((f) => f.format === format)!;
      const path = await api.pickSave({ title: "Export captions", defaultPath: `${file.name.replace(/\.[^.]+$/, "")}.${entry.extensions[0]}`, filters: [{ name: entry.label, extensions: entry.extensions }] });
      if (!path) return;
      await exportCaptionPath(file, path, format);
      setError(null);
    } catch (failure) {
      setError(describe(failure));
    }
  };
  return (
    <div className="caption-documents" id="caption-documents">
      <div className="caption-documents-tools">
        <button type="button" id="captions-import" onClick={() => void importFile()}>
          Import captions…
        </button>
        <select id="captions-export-format" aria-label="Export format" value={format} onChange={(e) => setFormat(e.target.value as CaptionFormat)}>
          {CAPTION_FORMATS.map((f) => (
            <option key={f.format} value={f.format}>
              {f.label}
            </option>
          ))}
        </select>
        <button type="button" id="captions-import-srt" title="Put the file's cues on the caption track as clips" onClick={() => void importSrt()}>
          SRT to caption track…
        </button>
        <button type="button" id="captions-export-srt" title="Write the caption track's clips as SRT" onClick={() => void exportSrt()}>
          Caption track to SRT…
        </button>
      </div>
      {srtAdded !== null && (
        <p className="param" id="captions-srt-added">
          {srtAdded} caption{srtAdded === 1 ? "" : "s"} put on the caption track
        </p>
      )}
      <ErrorText message={error} id="captions-documents-error" />
      {warnings.length > 0 && (
        <ul className="import-warnings" id="caption-import-warnings" aria-label="Import warnings">
          {warnings.map((w, i) => (
            <li key={i}>{w}</li>
          ))}
        </ul>
      )}
      {docs.map((doc) => {
        const file = activeFile(doc);
        const cues = file ? cuesOf(file) : [];
        return (
          <div key={doc.id} className="caption-document" data-document-id={doc.id}>
            <h3>
              {doc.name}
              {file ? ` · ${file.name}` : ""}
            </h3>
            {file && (
              <>
                <button type="button" id="captions-export" onClick={() => void exportFile(file)}>
                  Export…
                </button>
                <CaptionStyles doc={doc} />
                <CueStrip doc={doc} file={file} fps={fps} duration={duration} />
                {cues.map(({ cue }, i) => (
                  <CueLine key={cue.id} doc={doc} file={file} cue={cue} next={cues[i + 1]?.cue} fps={fps} />
                ))}
              </>
            )}
          </div>
        );
      })}
    </div>
  );
}
