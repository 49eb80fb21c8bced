// The sequence's markers: go to one, rename, move to the playhead, remove.

import { useEffect, useState } from "react";
import type { Marker } from "../api/records";
import { timecode } from "../timeline/time";
import { editorStore, useEditor } from "../store/useEditor";

function MarkerRow({ marker, fps }: { marker: Marker; fps: number }) {
  const [name, setName] = useState(marker.name);
  useEffect(() => setName(marker.name), [marker.name]);
  const store = editorStore.getState();
  return (
    <div className="marker-row" data-marker-id={marker.id}>
      <button type="button" className="timecode" title="Go to" onClick={() => store.setPlayhead(marker.time_secs)}>
        {timecode(marker.time_secs, fps)}
      </button>
      <input
        aria-label="Marker name"
        value={name}
        onChange={(e) => setName(e.target.value)}
        onBlur={() => name !== marker.name && void store.applyEdit({ type: "RenameMarker", marker_id: marker.id, name })}
        onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()}
      />
      <button type="button" title="Move to the playhead" onClick={() => void store.applyEdit({ type: "MoveMarker", marker_id: marker.id, new_time_secs: editorStore.getState().playhead })}>
        ⇤
      </button>
      <button type="button" title="Remove" onClick={() => void store.applyEdit({ type: "RemoveMarker", marker_id: marker.id })}>
        ×
      </button>
    </div>
  );
}

// One empty list for every render without a sequence: a selector that made a
// new array each time would never settle, and React would re-render forever.
const NO_MARKERS: Marker[] = [];

export function Markers() {
  const markers = useEditor((s) => s.sequence?.markers ?? NO_MARKERS);
  const fps = useEditor((s) => s.sequence?.fps || 30);
  if (!markers.length) return <p className="empty">No markers (M adds one at the playhead).</p>;
  return (
    <div className="markers" aria-label="Markers">
      {[...markers].sort((a, b) => a.time_secs - b.time_secs).map((m) => (
        <MarkerRow key={m.id} marker={m} fps={fps} />
      ))}
    </div>
  );
}
