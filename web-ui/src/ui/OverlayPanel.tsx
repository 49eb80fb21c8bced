// A chat thread or a column of notification banners laid over the selected
// clip: the messages written here become the overlay's specification, and
// the back end generates its document and places it on a video track above
// the clip for the clip's span (one undo step). The new layer is selected.
// A selected overlay layer shows its own messages, and a change of them
// draws its document again in place (one undo step). An HTML composition of
// the bin is laid over the clip the same way.

import { useEffect, useState } from "react";
import { api } from "../api/commands";
import type { MediaClip } from "../api/records";
import { editedSpec, refused, messagesOf, OVERLAY_KINDS, OVERLAY_ROLES, OVERLAY_THEMES, overlaySpec, type OverlayKind, type OverlayLayerState, type OverlayMessage, type OverlayTheme } from "../overlays/textOverlay";
import { editorStore, useEditor } from "../store/useEditor";
import { newId } from "../timeline/edits";
import { isGraphicMedia } from "../graphics/structure";
import { ErrorText } from "./ErrorText";

const blank = (): OverlayMessage => ({ id: newId(), role: "received", sender: "", text: "" });

export function OverlayPanel({ clip }: { clip: MediaClip }) {
  const fps = useEditor((s) => s.sequence?.fps ?? 30);
  const [open, setOpen] = useState(false);
  const [kind, setKind] = useState<OverlayKind>("message_thread");
  const [theme, setTheme] = useState<OverlayTheme>("ios_light");
  const [messages, setMessages] = useState<OverlayMessage[]>(() => [blank()]);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [layer, setLayer] = useState<OverlayLayerState | null>(null);
  const [updated, setUpdated] = useState(0);
  const mediaRef = clip.media_ref;
  const isGraphic = useEditor((s) => isGraphicMedia(s.media.find((m) => m.id === mediaRef)));

  // A graphic clip may be an overlay layer: its messages are shown to edit.
  useEffect(() => {
    setLayer(null);
    if (!isGraphic) return;
    let current = true;
    api.getOverlayLayer(clip.id).then(
      (state) => {
        if (!current || !state) return;
        setLayer(state);
        setKind(state.spec.kind);
        setTheme(state.spec.theme);
        setMessages(messagesOf(state.spec));
        setOpen(true);
      },
      // Another graphic's document: nothing to edit here.
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [clip.id, isGraphic]);

  // The bin is selected whole (a filtered list would be a new one at every read) and filtered here.
  const media = useEditor((s) => s.media);
  const graphics = media.filter((m) => isGraphicMedia(m) && m.id !== mediaRef);
  const [graphicId, setGraphicId] = useState("");
  // The new layer is a new clip over this one: the project is read again and the layer selected.
  const placed = async (answer: Promise<{ clip_id: string }>) => {
    setBusy(true);
    try {
      const { clip_id } = await answer;
      setError(null);
      setOpen(false);
      const store = editorStore.getState();
      if (await store.loadProject()) store.select([clip_id]);
      return true;
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
      return false;
    } finally {
      setBusy(false);
    }
  };
  const fromBin = graphics.length > 0 && !layer && (
    <div className="overlay-from-bin">
      <select id="overlay-graphic" aria-label="HTML graphic from the bin" value={graphicId} onChange={(e) => setGraphicId(e.target.value)}>
        <option value="">HTML graphic from the bin…</option>
        {graphics.map((g) => (
          <option key={g.id} value={g.id}>
            {g.file_name}
          </option>
        ))}
      </select>
      <button
        type="button"
        id="overlay-graphic-place"
        disabled={!graphicId || busy}
        onClick={() => {
          const item = graphics.find((g) => g.id === graphicId);
          if (item) void placed(api.createHtmlOverlayLayer(item.file_path, clip.id));
        }}
      >
        Lay it over the clip
      </button>
    </div>
  );
  if (!open) {
    return (
      <>
        <button type="button" id="overlay-open" onClick={() => setOpen(true)}>
          Text overlay…
        </button>
        {fromBin}
        <ErrorText message={error} id="overlay-error" />
      </>
    );
  }
  const change = (i: number, part: Partial<OverlayMessage>) => setMessages(messages.map((m, j) => (j === i ? { ...m, ...part } : m)));
  const redraw = async (shown: OverlayLayerState) => {
    const spec = editedSpec(shown.spec, kind, theme, messages);
    if (refused(spec)) return setError(spec.error);
    setBusy(true);
    try {
      const answer = await api.updateOverlayLayer(clip.id, spec);
      setLayer(answer.layer);
      setMessages(messagesOf(answer.layer.spec));
      setUpdated((n) => n + 1);
      setError(null);
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setBusy(false);
    }
  };
  const place = async () => {
    const spec = overlaySpec(kind, theme, messages, fps);
    if (refused(spec)) return setError(spec.error);
    if (await placed(api.createOverlayLayer(spec, clip.id))) setMessages([blank()]);
  };
  return (
    <div className="overlay-panel" id="overlay-panel" data-layer={layer ? "true" : "false"} data-updated={updated}>
      <h3>{layer ? "This text overlay" : "Text overlay"}</h3>
      <label className="field">
        <span>Kind</span>
        <select id="overlay-kind" value={kind} onChange={(e) => setKind(e.target.value as OverlayKind)}>
          {OVERLAY_KINDS.map((k) => (
            <option key={k.kind} value={k.kind}>
              {k.label}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span>Theme</span>
        <select id="overlay-theme" value={theme} onChange={(e) => setTheme(e.target.value as OverlayTheme)}>
          {OVERLAY_THEMES.map((t) => (
            <option key={t.theme} value={t.theme}>
              {t.label}
            </option>
          ))}
        </select>
      </label>
      {messages.map((m, i) => (
        <div key={m.id} className="overlay-message" data-index={i}>
          <select aria-label="Whose message" id={`overlay-${i}-role`} value={m.role} onChange={(e) => change(i, { role: e.target.value as OverlayMessage["role"] })}>
            {OVERLAY_ROLES.map((r) => (
              <option key={r.role} value={r.role}>
                {r.label}
              </option>
            ))}
          </select>
          <input aria-label="Sender" id={`overlay-${i}-sender`} placeholder="Sender" value={m.sender} onChange={(e) => change(i, { sender: e.target.value })} />
          <input aria-label="Message" id={`overlay-${i}-text`} placeholder="Message" value={m.text} onChange={(e) => change(i, { text: e.target.value })} />
          <button type="button" title="Remove message" disabled={messages.length === 1} onClick={() => setMessages(messages.filter((_, j) => j !== i))}>
            ×
          </button>
        </div>
      ))}
      <button type="button" id="overlay-add-message" onClick={() => setMessages([...messages, blank()])}>
        + Message
      </button>
      {layer ? (
        <button type="button" id="overlay-update" disabled={busy} onClick={() => void redraw(layer)}>
          Update the overlay
        </button>
      ) : (
        <button type="button" id="overlay-place" disabled={busy} onClick={() => void place()}>
          Lay over the clip
        </button>
      )}
      {fromBin}
      <ErrorText message={error} id="overlay-error" />
    </div>
  );
}
