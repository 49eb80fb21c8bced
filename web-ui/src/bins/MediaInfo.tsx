// One bin item's facts: its file's size and alpha, what the probe found,
// the colour space the file declares and the interpretation the user sets
// over it, and for a PDF its pages.

import { useEffect, useState } from "react";
import { commands } from "../api/commands";
import type { MediaItem } from "../api/records";
import { useEditor } from "../store/useEditor";
import { ErrorText } from "../ui/ErrorText";
import type { ColorSpace, MediaFileFacts } from "./bins";
import { colorOf, PRIMARIES, RANGES, spaceText, startingSpace, TRANSFERS } from "./colorChoices";
import { sizeText } from "./folderTree";
import { binStore } from "./useBins";

const PAGE_WIDTH = 360;

function PdfPages({ path }: { path: string }) {
  const [sizes, setSizes] = useState<[number, number][] | null>(null);
  const [page, setPage] = useState(0);
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    void commands.pdfPageSizes({ path }).then((s) => setSizes(Array.isArray(s) ? (s as [number, number][]) : []), (f) => setError(String(f instanceof Error ? f.message : f)));
  }, [path]);
  useEffect(() => {
    if (!sizes?.length) return;
    let live = true;
    let made: string | null = null;
    void commands.renderPdfPage({ path, page, width: PAGE_WIDTH }).then(
      (bytes) => {
        if (!live || !(bytes instanceof Uint8Array)) return;
        made = URL.createObjectURL(new Blob([bytes as BlobPart], { type: "image/png" }));
        setUrl(made);
      },
      (f) => live && setError(String(f instanceof Error ? f.message : f)),
    );
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [path, page, sizes]);
  if (error) return <ErrorText message={error} id="media-info-pdf-error" />;
  if (!sizes) return <p className="muted">Reading pages…</p>;
  const size = sizes[page];
  return (
    <section className="media-info-pdf">
      <h3>
        Page {page + 1} of {sizes.length}
        {size ? ` · ${Math.round(size[0])} × ${Math.round(size[1])} pt` : ""}
      </h3>
      <div className="row">
        <button type="button" disabled={page === 0} onClick={() => setPage(page - 1)}>Previous</button>
        <button type="button" disabled={page >= sizes.length - 1} onClick={() => setPage(page + 1)}>Next</button>
      </div>
      {url && <img id="media-info-pdf-page" src={url} width={PAGE_WIDTH} alt={`Page ${page + 1}`} />}
    </section>
  );
}

function SpaceSelect({ label, value, options, onChange }: { label: string; value: string; options: readonly string[]; onChange: (v: string) => void }) {
  return (
    <label>
      {label}
      <select value={value} onChange={(e) => onChange(e.target.value)}>
        {options.map((o) => <option key={o} value={o}>{o}</option>)}
      </select>
    </label>
  );
}

export function MediaInfo({ item: shown, onClose }: { item: MediaItem; onClose: () => void }) {
  // The item as the project holds it now, so that a saved interpretation shows at once.
  const item = useEditor((s) => s.media.find((m) => m.id === shown.id)) ?? shown;
  const [facts, setFacts] = useState<MediaFileFacts | null>(null);
  const color = colorOf(item);
  const [space, setSpace] = useState<ColorSpace>(() => startingSpace(color));
  useEffect(() => {
    void binStore.getState().facts(item.file_path).then(setFacts);
  }, [item.file_path]);
  const info = item.media_info as unknown as Record<string, unknown>;
  const isPdf = /\.pdf$/i.test(item.file_path);
  const store = binStore.getState();
  return (
    <div className="dialog-backdrop" role="presentation">
      <div className="dialog media-info" role="dialog" aria-modal="true" id="media-info" aria-labelledby="media-info-title">
        <h2 id="media-info-title">{item.clip_name ?? item.file_name}</h2>
        <dl className="media-info-facts">
          <dt>File</dt>
          <dd title={item.file_path}>{item.file_path}</dd>
          <dt>State</dt>
          <dd id="media-info-state">{item.is_offline ? "Missing: the file is not where it was" : "Online"}</dd>
          <dt>Size</dt>
          <dd id="media-info-size">{facts?.size_bytes != null ? sizeText(facts.size_bytes) : "—"}</dd>
          <dt>Alpha</dt>
          <dd id="media-info-alpha">{facts?.has_alpha == null ? "unknown" : facts.has_alpha ? "yes" : "no"}</dd>
          {typeof info.width === "number" && info.width > 0 && (
            <>
              <dt>Picture</dt>
              <dd>{`${info.width} × ${info.height}${info.fps ? ` at ${info.fps} fps` : ""}${info.codec_video ? ` · ${info.codec_video}` : ""}`}</dd>
            </>
          )}
          <dt>Declared colour</dt>
          <dd id="media-info-source-color">{spaceText(color.source)}</dd>
          <dt>Interpreted as</dt>
          <dd id="media-info-interpretation">{color.interpretation ? spaceText(color.interpretation) : "as declared"}</dd>
        </dl>
        <fieldset className="media-info-color">
          <legend>Colour interpretation</legend>
          <SpaceSelect label="Primaries" value={space.primaries} options={PRIMARIES} onChange={(primaries) => setSpace({ ...space, primaries })} />
          <SpaceSelect label="Transfer" value={space.transfer} options={TRANSFERS} onChange={(transfer) => setSpace({ ...space, transfer })} />
          <SpaceSelect label="Range" value={space.range} options={RANGES} onChange={(range) => setSpace({ ...space, range })} />
          <div className="row">
            <button type="button" id="media-info-color-set" onClick={() => void store.setColorInterpretation(item.id, space)}>Interpret</button>
            <button type="button" id="media-info-color-clear" disabled={!color.interpretation} onClick={() => void store.setColorInterpretation(item.id, null)}>Use declared</button>
          </div>
        </fieldset>
        {isPdf && !item.is_offline && <PdfPages path={item.file_path} />}
        <footer className="row">
          <button type="button" id="media-info-close" autoFocus onClick={onClose}>Close</button>
        </footer>
      </div>
    </div>
  );
}
