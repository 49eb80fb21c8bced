// The bin's web references: a web address pasted, dropped or typed here is
// looked up by the back end, its pictures are shown, and the chosen one is
// imported into the bin. The flow lives in webReferences.ts.

import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { commands } from "../api/commands.gen";
import { projectRoot } from "../store/editorStore";
import { editorStore, useEditor } from "../store/useEditor";
import { ErrorText } from "../ui/ErrorText";
import { addressFrom, createWebReferenceStore, droppedReference, mayCarryAddress, PictureUrls, statusText, type WebReferencePreview } from "./webReferences";
import "./webReferences.css";

export const webReferenceStore = createWebReferenceStore({
  previews: (url, title) => commands.webReferencePreviews({ url, title }),
  importPicture: (path, title) => commands.webReferenceImport({ path, title }),
  imported: () => editorStore.getState().loadProject(),
});

const pictures = new PictureUrls((path) => commands.readThumbnailFile({ path }));

function Picture({ preview }: { preview: WebReferencePreview }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void pictures.url(preview.path).then((u) => live && setUrl(u));
    return () => {
      live = false;
    };
  }, [preview.path]);
  return url ? <img src={url} alt={preview.title || "Web reference picture"} /> : <span className="web-ref-picture-wait">Loading picture…</span>;
}

export function WebReferences() {
  const state = useStore(webReferenceStore);
  const [text, setText] = useState("");
  const [title, setTitle] = useState("");
  const [over, setOver] = useState(false);
  const busy = state.phase === "fetching" || state.importing;
  useEffect(() => pictures.keepOnly(state.previews.map((p) => p.path)), [state.previews]);
  // Saved pictures belong to the project they were looked up in.
  const root = useEditor((s) => projectRoot(s.project));
  useEffect(() => () => webReferenceStore.getState().clear(), [root]);
  const status = statusText(state);

  const lookUp = (address: string, name: string) => {
    setText(address);
    void state.lookUp(address, name);
  };

  return (
    <details className="web-ref" id="web-ref">
      <summary>Web reference</summary>
      <div
        className={`web-ref-drop${over ? " over" : ""}`}
        onDragOver={(e) => {
          if (!mayCarryAddress([...e.dataTransfer.types])) return;
          e.preventDefault();
          e.dataTransfer.dropEffect = "copy";
          setOver(true);
        }}
        onDragLeave={() => setOver(false)}
        onDrop={(e) => {
          setOver(false);
          const dropped = droppedReference(e.dataTransfer);
          if (!dropped) return;
          e.preventDefault();
          if (dropped.title) setTitle(dropped.title);
          lookUp(dropped.url, dropped.title || title);
        }}
      >
        <form
          className="web-ref-form"
          onSubmit={(e) => {
            e.preventDefault();
            void state.lookUp(text, title);
          }}
        >
          <label>
            Web address
            <input
              id="web-ref-url"
              type="text"
              inputMode="url"
              placeholder="Paste or drop a web page address"
              value={text}
              onChange={(e) => setText(e.target.value)}
              onPaste={(e) => {
                // A pasted address is looked up at once; other text is just pasted.
                const pasted = e.clipboardData.getData("text/plain");
                if (addressFrom(pasted) === null) return;
                e.preventDefault();
                lookUp(pasted.trim(), title);
              }}
            />
          </label>
          <label>
            Title (optional, helps the search)
            <input id="web-ref-title" type="text" value={title} onChange={(e) => setTitle(e.target.value)} />
          </label>
          <button type="submit" id="web-ref-find" disabled={state.phase === "fetching"}>
            Find pictures
          </button>
        </form>
        {status && (
          <p className="web-ref-status" id="web-ref-status" role="status" data-phase={state.phase}>
            {status}
          </p>
        )}
        <ErrorText message={state.error} id="web-ref-error" />
        {state.previews.length > 0 && (
          <>
            <ul className="web-ref-previews" id="web-ref-previews" aria-label="Pictures found">
              {state.previews.map((p) => (
                <li key={p.path}>
                  <button
                    type="button"
                    className="web-ref-preview"
                    data-path={p.path}
                    aria-pressed={p.path === state.chosen}
                    title={p.url}
                    onClick={() => state.choose(p.path)}
                  >
                    <Picture preview={p} />
                  </button>
                </li>
              ))}
            </ul>
            <div className="web-ref-actions">
              <button type="button" id="web-ref-import" disabled={busy || state.chosen === null} onClick={() => void state.importChosen()}>
                Import
              </button>
              <button type="button" id="web-ref-clear" disabled={state.importing} onClick={() => state.clear()}>
                Clear
              </button>
            </div>
          </>
        )}
      </div>
    </details>
  );
}
