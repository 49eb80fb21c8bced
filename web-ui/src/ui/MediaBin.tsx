// The media bin: the project's media, imported through the dialog service,
// dragged onto the timeline (or double-clicked to place at the playhead).

import { useEffect, useMemo, useState } from "react";
import { api } from "../api/commands";
import type { MediaItem } from "../api/records";
import { THUMB_HEIGHT, THUMB_WIDTH, ThumbnailCache } from "../media/thumbnails";
import { firstTrackOf, placeMedia, type SourceRange } from "../timeline/edits";
import { timecode } from "../timeline/time";
import { editorStore, useEditor } from "../store/useEditor";
import { ErrorText } from "./ErrorText";
import { ImportFailures } from "./ImportFailures";
import { VirtualList } from "./VirtualList";
import { askDeleteItem } from "../trash/useTrash";
import { BinFolders } from "../bins/BinFolders";
import { BinDialogs } from "../bins/BinDialogs";
import { ItemMenu, relinkThroughDialog, type ItemMenuAt } from "../bins/ItemMenu";
import { BIN_DRAG_TYPE, buildTree, itemsIn } from "../bins/folderTree";
import { useBins } from "../bins/useBins";
import { SemanticSearch } from "../semantic/SemanticSearch";
import { WebReferences } from "../webReferences/WebReferences";

/** The drag type that carries a media id from the bin to the timeline. */
export const MEDIA_DRAG_TYPE = "application/x-tavik-media";

const MEDIA_FILTERS = [
  { name: "Media", extensions: ["mp4", "mov", "mkv", "webm", "avi", "mxf", "m4v", "mp3", "wav", "aac", "m4a", "flac", "png", "jpg", "jpeg", "gif", "webp", "tif", "tiff"] },
  { name: "All files", extensions: ["*"] },
];

export async function importThroughDialog(): Promise<void> {
  const store = editorStore.getState();
  try {
    const picked = await api.pickOpen({ title: "Import media", multiple: true, filters: MEDIA_FILTERS });
    const paths = picked === null ? [] : Array.isArray(picked) ? picked : [picked];
    await store.importFiles(paths);
  } catch (failure) {
    store.setError("import", failure instanceof Error ? failure.message : String(failure));
  }
}

/** Places `media` (or the `range` of it) at the playhead on the first unlocked track of its kind. */
export async function placeAtPlayhead(media: MediaItem, mode: "Insert" | "Overwrite" = "Overwrite", range?: SourceRange): Promise<boolean> {
  const { sequence, playhead, setError } = editorStore.getState();
  if (!sequence) return false;
  const kind = media.media_info.width > 0 || media.media_info.codec_video ? "video" : "audio";
  const track = firstTrackOf(sequence, kind) ?? firstTrackOf(sequence, kind === "video" ? "audio" : "video");
  if (!track) {
    setError("timeline", `No unlocked ${kind} track to place “${media.file_name}” on`);
    return false;
  }
  return editorStore.getState().applyEdits(placeMedia(sequence, media, track.id, playhead, sequence.fps, mode, range), mode === "Insert" ? "Insert Clip" : "Add Clip");
}

/** The folder id the back end gives an item it keeps only for the project's history (deleted from the bin). */
export const NOT_IN_BIN = "00000000-0000-0000-0000-000000000000";

export function inBin(media: readonly MediaItem[]): MediaItem[] {
  return media.filter((m) => m.folder_id !== NOT_IN_BIN);
}

const thumbnails = new ThumbnailCache((mediaId, timeSecs, width, height) => api.getThumbnail(mediaId, timeSecs, width, height));

function Thumbnail({ media }: { media: MediaItem }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void thumbnails.url(media).then((u) => live && setUrl(u));
    return () => {
      live = false;
    };
  }, [media]);
  return url ? (
    <img className="bin-thumb" src={url} width={THUMB_WIDTH} height={THUMB_HEIGHT} alt="" />
  ) : (
    <span className="bin-thumb" style={{ width: THUMB_WIDTH, height: THUMB_HEIGHT }} />
  );
}

/** Asks before deleting the bin item shown in the Source monitor (the one last clicked). */
export async function askDeleteShown(): Promise<void> {
  const { sourceMediaId, media } = editorStore.getState();
  const item = inBin(media).find((m) => m.id === sourceMediaId);
  if (item) await askDeleteItem(item);
}

export function MediaBin() {
  const all = useEditor((s) => s.media);
  const media = useMemo(() => inBin(all), [all]);
  const error = useEditor((s) => s.errors.import);
  const importFailures = useEditor((s) => s.importFailures);
  const fps = useEditor((s) => s.sequence?.fps ?? 30);
  const shown = useEditor((s) => s.sourceMediaId !== null && media.some((m) => m.id === s.sourceMediaId));
  // The bin shows the items of the folder being browsed.
  const folders = useEditor((s) => s.project?.media_folders);
  const folder = useBins((s) => s.folder);
  const offline = useBins((s) => s.offline);
  const here = useMemo(() => itemsIn(buildTree(folders ?? []), media, folder), [folders, media, folder]);
  const [menu, setMenu] = useState<ItemMenuAt | null>(null);
  return (
    <section className="bin" aria-label="Media bin">
      <header className="panel-header">
        <h2>Media</h2>
        <button type="button" id="bin-import" onClick={() => void importThroughDialog()}>Import…</button>
        <button type="button" id="bin-delete" disabled={!shown} title="Delete the item shown in the Source monitor" onClick={() => void askDeleteShown()}>Delete…</button>
      </header>
      <ErrorText message={error} id="bin-error" />
      <ImportFailures failures={importFailures} />
      <BinFolders />
      <SemanticSearch media={media} />
      <WebReferences />
      {here.length === 0 ? (
        <p className="empty">{folder === null ? "Import files to start." : "This bin is empty."}</p>
      ) : (
        <VirtualList
          items={here}
          rowHeight={40}
          height={Math.min(360, here.length * 40 + 4)}
          keyOf={(m) => m.id}
          label="Media"
          render={(m) => (
            <div
              className={`bin-item${m.is_offline || offline.has(m.id) ? " offline" : ""}`}
              draggable
              data-media-id={m.id}
              title={m.file_path}
              onDragStart={(e) => {
                e.dataTransfer.setData(MEDIA_DRAG_TYPE, m.id);
                e.dataTransfer.setData(BIN_DRAG_TYPE, JSON.stringify({ mediaIds: [m.id], folderIds: [] }));
                e.dataTransfer.effectAllowed = "copyMove";
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                setMenu({ item: m, x: e.clientX, y: e.clientY });
              }}
              onClick={() => editorStore.getState().showInSource(m.id)}
              onDoubleClick={() => void placeAtPlayhead(m)}
            >
              <Thumbnail media={m} />
              <span className="bin-name">{m.clip_name ?? m.file_name}</span>
              <span className="bin-meta">
                {m.is_offline ? "offline · " : ""}
                {m.media_info.width ? `${m.media_info.width}×${m.media_info.height} · ` : ""}
                {timecode(m.media_info.duration, fps)}
              </span>
              {(m.is_offline || offline.has(m.id)) && (
                <button type="button" className="bin-relink" onClick={(e) => { e.stopPropagation(); void relinkThroughDialog(m); }}>Relink…</button>
              )}
            </div>
          )}
        />
      )}
      {menu && <ItemMenu at={menu} onClose={() => setMenu(null)} />}
      <BinDialogs />
    </section>
  );
}
