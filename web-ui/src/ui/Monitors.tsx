// Where the native source and program monitors will lie over the page: for
// now the clip under the playhead by name, and the playhead's timecode.

import { seconds, timecode } from "../timeline/time";
import { mediaNameMap, clipLabel } from "../timeline/draw";
import { useEditor } from "../store/useEditor";

export function Monitors() {
  const sequence = useEditor((s) => s.sequence);
  const playhead = useEditor((s) => s.playhead);
  const media = useEditor((s) => s.media);
  const selection = useEditor((s) => s.selection);
  const fps = sequence?.fps || 30;
  const names = mediaNameMap(media);
  const under = (sequence?.tracks ?? [])
    .filter((t) => t.track_type === "video" && t.is_visible)
    .flatMap((t) => t.clips.filter((c) => seconds(c.timeline_in) <= playhead && seconds(c.timeline_out) > playhead));
  const top = under[under.length - 1];
  const source = selection.length === 1 ? sequence?.tracks.flatMap((t) => t.clips).find((c) => c.id === selection[0]) : undefined;
  const aspect = sequence && sequence.height ? sequence.width / sequence.height : 16 / 9;
  return (
    <section className="monitors" aria-label="Monitors">
      <div className="monitor" id="monitor-source" style={{ aspectRatio: String(aspect) }}>
        <span className="monitor-title">Source</span>
        <span className="monitor-name">{source ? clipLabel(source, names) : "—"}</span>
      </div>
      <div className="monitor" id="monitor-program" style={{ aspectRatio: String(aspect) }}>
        <span className="monitor-title">Program</span>
        <span className="monitor-name">{top ? clipLabel(top, names) : "—"}</span>
        <span className="monitor-timecode">{timecode(playhead, fps)}</span>
      </div>
    </section>
  );
}
