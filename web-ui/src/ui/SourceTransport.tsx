// Under the Source monitor: the item's position slider, play and pause,
// shuttle a second either way, marks in and out (the loop range while
// playing), and insert or overwrite of the marked stretch at the playhead,
// placed by the three-point rule of the back end.

import { useEffect, useRef, useState } from "react";
import { api } from "../api/commands";
import type { MediaItem } from "../api/records";
import { SourcePlayer, threePointMarks } from "../monitors/sourcePlayback";
import { editorStore } from "../store/useEditor";
import { timecode } from "../timeline/time";
import { placeAtPlayhead } from "./MediaBin";

const SHUTTLE_SECS = 1;

export function SourceTransport({ item, secs, fps, onScrub }: { item: MediaItem | null; secs: number; fps: number; onScrub: (secs: number) => void }) {
  const [playing, setPlaying] = useState(false);
  const [playedAt, setPlayedAt] = useState<number | null>(null);
  const [marks, setMarks] = useState<{ in: number | null; out: number | null }>({ in: null, out: null });
  const [note, setNote] = useState<string | null>(null);
  const player = useRef<SourcePlayer | null>(null);
  const path = item?.file_path ?? null;
  const duration = item?.media_info.duration ?? 0;
  const shown = playing && playedAt !== null ? playedAt : secs;
  const scrub = useRef(onScrub);
  scrub.current = onScrub;

  useEffect(() => {
    const p = new SourcePlayer(api, (t, on) => {
      setPlayedAt(t);
      setPlaying(on);
      // Stopped (paused or at its end): the slider and the still frame take the position.
      if (!on) scrub.current(t);
    });
    player.current = p;
    void api.getSourcePlaybackCapabilities().catch(() => undefined);
    return () => void p.pause().catch(() => undefined);
  }, []);

  // Another item in the Source monitor: what played stops, and its marks go.
  useEffect(() => {
    setMarks({ in: null, out: null });
    void player.current?.pause().catch(() => undefined);
  }, [path]);

  useEffect(() => {
    if (player.current) player.current.loop = marks.in !== null && marks.out !== null && marks.in < marks.out ? { start: marks.in, end: marks.out } : null;
  }, [marks]);

  const playPause = async () => {
    const p = player.current;
    if (!p || !path) return;
    setNote(null);
    if (p.playing) await p.pause();
    else if (!(await p.play(path, secs >= duration - 1 / fps ? 0 : secs))) setNote("The Source monitor could not play this item");
  };
  const shuttle = async (by: number) => {
    const p = player.current;
    const to = Math.min(Math.max(0, shown + by), Math.max(0, duration - 1 / fps));
    if (p?.playing) await p.shuttleTo(to);
    else onScrub(to);
  };
  const place = async (mode: "Insert" | "Overwrite") => {
    if (!item) return;
    const { playhead, inPoint, outPoint, sequence } = editorStore.getState();
    const rate = sequence?.fps || fps;
    const placement = await api.resolveThreePointEdit(
      threePointMarks({ sourceIn: marks.in, sourceOut: marks.out, programIn: inPoint, programOut: outPoint, playhead, mediaDuration: duration }, rate),
    );
    if (!placement) {
      setNote("The marks leave nothing to place");
      return;
    }
    setNote(null);
    await placeAtPlayhead(item, mode, placement);
  };

  return (
    <div className="transport source-transport" aria-label="Source position" data-playing={playing ? "true" : "false"}>
      <input
        id="source-position"
        type="range"
        aria-label="Source position"
        disabled={!item}
        min={0}
        max={Math.max(0, duration - 1 / fps)}
        step={1 / fps}
        value={shown}
        onChange={(e) => void (player.current?.playing ? player.current.shuttleTo(Number(e.target.value)) : onScrub(Number(e.target.value)))}
      />
      <span className="timecode" id="source-timecode">
        {timecode(shown, fps)}
      </span>
      <button type="button" id="source-back" title="Back a second" disabled={!item} onClick={() => void shuttle(-SHUTTLE_SECS)}>
        ◀◀
      </button>
      <button type="button" id="source-play" title="Play / pause the Source item" disabled={!item} aria-pressed={playing} onClick={() => void playPause()}>
        {playing ? "❚❚" : "▶"}
      </button>
      <button type="button" id="source-forward" title="On a second" disabled={!item} onClick={() => void shuttle(SHUTTLE_SECS)}>
        ▶▶
      </button>
      <button type="button" id="source-mark-in" title="Mark in" disabled={!item} onClick={() => setMarks((m) => ({ in: shown, out: m.out !== null && m.out <= shown ? null : m.out }))}>
        In
      </button>
      <button type="button" id="source-mark-out" title="Mark out" disabled={!item} onClick={() => setMarks((m) => ({ in: m.in !== null && m.in >= shown ? null : m.in, out: shown }))}>
        Out
      </button>
      <span className="timecode" id="source-marks" data-in={marks.in ?? ""} data-out={marks.out ?? ""}>
        {marks.in !== null ? timecode(marks.in, fps) : "--"} – {marks.out !== null ? timecode(marks.out, fps) : "--"}
      </span>
      <button type="button" id="source-insert" title="Insert the marked stretch at the playhead" disabled={!item} onClick={() => void place("Insert")}>
        Insert
      </button>
      <button type="button" id="source-overwrite" title="Overwrite at the playhead with the marked stretch" disabled={!item} onClick={() => void place("Overwrite")}>
        Overwrite
      </button>
      {note && (
        <span className="param" id="source-note">
          {note}
        </span>
      )}
    </div>
  );
}
