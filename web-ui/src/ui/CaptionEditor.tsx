// The caption track editor: every cue of the caption tracks with its text
// and times, edited through the caption and trim commands, and a new cue at
// the playhead.

import { useEffect, useState } from "react";
import type { CaptionItem, Sequence } from "../api/records";
import { addTrack } from "../timeline/edits";
import { cueTimeEdits } from "../timeline/cueTimes";
import { seconds, snapToFrame, timecode } from "../timeline/time";
import { editorStore, useEditor } from "../store/useEditor";
import { CaptionDocuments } from "./CaptionDocuments";
import { ErrorText } from "./ErrorText";

const NEW_CUE_SECONDS = 2;

function captionTracks(sequence: Sequence) {
  return sequence.tracks.filter((t) => t.track_type === "caption" || t.track_type === "subtitle");
}

function CueRow({ cue, fps }: { cue: CaptionItem; fps: number }) {
  const [text, setText] = useState(cue.content);
  const [start, setStart] = useState(timecode(seconds(cue.timeline_in), fps));
  const [end, setEnd] = useState(timecode(seconds(cue.timeline_out), fps));
  useEffect(() => setText(cue.content), [cue.content]);
  useEffect(() => setStart(timecode(seconds(cue.timeline_in), fps)), [cue.timeline_in, fps]);
  useEffect(() => setEnd(timecode(seconds(cue.timeline_out), fps)), [cue.timeline_out, fps]);
  const edit = editorStore.getState().applyEdit;
  const commitTimes = () => {
    const steps = cueTimeEdits(cue, start, end, fps);
    if (steps === null) {
      setStart(timecode(seconds(cue.timeline_in), fps));
      setEnd(timecode(seconds(cue.timeline_out), fps));
      editorStore.getState().setError("captions", "A cue needs a start before its end, in HH:MM:SS:FF");
      return;
    }
    void (async () => {
      for (const step of steps) if (!(await edit(step, "captions"))) return;
    })();
  };
  return (
    <div className="cue" data-clip-id={cue.id}>
      <input className="timecode" aria-label="Cue start" value={start} onChange={(e) => setStart(e.target.value)} onBlur={commitTimes} onKeyDown={(e) => e.key === "Enter" && commitTimes()} />
      <input className="timecode" aria-label="Cue end" value={end} onChange={(e) => setEnd(e.target.value)} onBlur={commitTimes} onKeyDown={(e) => e.key === "Enter" && commitTimes()} />
      <textarea
        aria-label="Cue text"
        rows={2}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => text !== cue.content && void edit({ type: "SetCaptionContent", clip_id: cue.id, content: text }, "captions")}
      />
      <button type="button" title="Remove cue" onClick={() => void edit({ type: "RemoveClips", clip_ids: [cue.id], ripple: false }, "captions")}>×</button>
    </div>
  );
}

export function CaptionEditor() {
  const sequence = useEditor((s) => s.sequence);
  const playhead = useEditor((s) => s.playhead);
  const error = useEditor((s) => s.errors.captions);
  if (!sequence) return null;
  const fps = sequence.fps || 30;
  const tracks = captionTracks(sequence);
  const addCue = () => {
    const track = tracks.find((t) => !t.is_locked);
    if (!track) {
      void editorStore.getState().applyEdit(addTrack("caption"), "captions");
      return;
    }
    void editorStore.getState().applyEdit(
      {
        type: "AddCaptionClip",
        track_id: track.id,
        timeline_in: snapToFrame(playhead, fps),
        timeline_out: snapToFrame(playhead + NEW_CUE_SECONDS, fps),
        content: "New caption",
      },
      "captions",
    );
  };
  return (
    <section className="captions" aria-label="Captions">
      <header className="panel-header">
        <h2>Captions</h2>
        <button type="button" id="captions-add" onClick={addCue}>{tracks.length ? "Add cue at playhead" : "Add a caption track"}</button>
      </header>
      <ErrorText message={error} id="captions-error" />
      {tracks.map((track) => (
        <div key={track.id} className="cue-track">
          <h3>{track.name}</h3>
          {track.clips.filter((c): c is CaptionItem => c.type === "caption").map((cue) => (
            <CueRow key={cue.id} cue={cue} fps={fps} />
          ))}
        </div>
      ))}
      <CaptionDocuments />
    </section>
  );
}
