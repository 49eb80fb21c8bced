// A caption document's style pool: styles added, renamed, removed, and
// their font, size, colours, weight, outline and placement on the frame
// edited; each change sends the whole style. Cues pick a style by id.

import { useState } from "react";
import { editorStore } from "../store/useEditor";
import type { CaptionDocument } from "../captions/documents";
import { ASS_ALIGNMENTS, cssToStored, freeStyleName, newCaptionStyle, storedToCss, stylesOf, updateStyle, type AssAlignment, type CaptionStyle } from "../captions/styles";
import { NumberField } from "./NumberField";

const edit = (command: Parameters<ReturnType<typeof editorStore.getState>["applyEdit"]>[0]) => editorStore.getState().applyEdit(command, "captions");

const ALIGN_LABELS: Record<AssAlignment, string> = {
  bottom_left: "Bottom left",
  bottom_center: "Bottom",
  bottom_right: "Bottom right",
  middle_left: "Left",
  middle_center: "Middle",
  middle_right: "Right",
  top_left: "Top left",
  top_center: "Top",
  top_right: "Top right",
};

function TextField({ id, label, value, onCommit }: { id: string; label: string; value: string; onCommit: (v: string) => void }) {
  const [text, setText] = useState(value);
  const [was, setWas] = useState(value);
  if (was !== value) {
    setWas(value);
    setText(value);
  }
  const commit = () => text.trim() && text !== value && onCommit(text.trim());
  return (
    <label className="field">
      <span>{label}</span>
      <input id={id} value={text} onChange={(e) => setText(e.target.value)} onBlur={commit} onKeyDown={(e) => e.key === "Enter" && commit()} />
    </label>
  );
}

function StyleRow({ doc, style, index }: { doc: CaptionDocument; style: CaptionStyle; index: number }) {
  const set = (change: Partial<CaptionStyle>) => void edit(updateStyle(doc.id, style, change));
  const id = (name: string) => `caption-style-${index}-${name}`;
  const colour = (key: "primary_color" | "outline_color" | "back_color" | "secondary_color", label: string) => (
    <label className="field">
      <span>{label}</span>
      <input id={id(key)} type="color" value={storedToCss(style[key])} onChange={(e) => set({ [key]: cssToStored(e.target.value, style[key]) })} />
    </label>
  );
  return (
    <div className="caption-style" data-style-id={style.id}>
      <TextField id={id("name")} label="Name" value={style.name} onCommit={(name) => set({ name })} />
      <TextField id={id("font")} label="Font" value={style.font_family} onCommit={(font_family) => set({ font_family })} />
      <NumberField id={id("size")} label="Size" value={style.font_size} step={1} min={1} onCommit={(font_size) => set({ font_size })} />
      {colour("primary_color", "Fill")}
      {colour("secondary_color", "Karaoke")}
      {colour("outline_color", "Outline")}
      {colour("back_color", "Shadow/box")}
      <NumberField id={id("outline")} label="Outline" value={style.outline} step={0.5} min={0} onCommit={(outline) => set({ outline })} />
      {(["bold", "italic"] as const).map((flag) => (
        <label className="field" key={flag}>
          <span>{flag === "bold" ? "Bold" : "Italic"}</span>
          <input type="checkbox" id={id(flag)} checked={style[flag]} onChange={(e) => set({ [flag]: e.target.checked })} />
        </label>
      ))}
      <label className="field">
        <span>Box</span>
        <input type="checkbox" id={id("box")} checked={style.border_style === "opaque_box"} onChange={(e) => set({ border_style: e.target.checked ? "opaque_box" : "outline_drop_shadow" })} />
      </label>
      <label className="field">
        <span>Place</span>
        <select id={id("alignment")} value={style.alignment} onChange={(e) => set({ alignment: e.target.value as AssAlignment })}>
          {ASS_ALIGNMENTS.map((a) => (
            <option key={a} value={a}>
              {ALIGN_LABELS[a]}
            </option>
          ))}
        </select>
      </label>
      <NumberField id={id("margin-v")} label="Margin" value={style.margin_v} step={1} onCommit={(margin_v) => set({ margin_v })} />
      <button type="button" id={id("remove")} onClick={() => void edit({ type: "RemoveCaptionStyle", document_id: doc.id, style_id: style.id })}>
        Remove style
      </button>
    </div>
  );
}

export function CaptionStyles({ doc }: { doc: CaptionDocument }) {
  const styles = stylesOf(doc);
  return (
    <details className="caption-styles" id="caption-styles">
      <summary>Styles ({styles.length})</summary>
      <button type="button" id="caption-style-add" onClick={() => void edit({ type: "AddCaptionStyle", document_id: doc.id, style: newCaptionStyle(crypto.randomUUID(), freeStyleName(styles)) as unknown as Record<string, unknown> })}>
        + Style
      </button>
      {styles.map((style, i) => (
        <StyleRow key={style.id} doc={doc} style={style} index={i} />
      ))}
    </details>
  );
}
