// A title's extra layers in the inspector: text blocks and rectangles or
// ellipses, added, ordered, duplicated and removed, each with its place on
// the frame and its own words and font, or fill and size.

import { useEffect, useState } from "react";
import type { EditCommand } from "../api/editCommands.gen";
import { useEditor } from "../store/useEditor";
import {
  addShapeLayer,
  addTextLayer,
  layersOf,
  positionPercent,
  reorderLayer,
  setLayerPosition,
  setLayerStyle,
  setShapeProps,
  type ShapeLayer,
  type TextLayer,
  type TitleLayer,
} from "../text/layers";
import { NumberField } from "./NumberField";

/** A text field that sends its words when left or on Enter, not on each key. */
function WordsField({ id, value, onCommit }: { id: string; value: string; onCommit: (v: string) => void }) {
  const [text, setText] = useState(value);
  const [typing, setTyping] = useState(false);
  useEffect(() => {
    if (!typing) setText(value);
  }, [value, typing]);
  const commit = () => text !== value && onCommit(text);
  return (
    <label className="field">
      <span>Words</span>
      <input
        id={id}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onFocus={() => setTyping(true)}
        onBlur={() => {
          setTyping(false);
          commit();
        }}
        onKeyDown={(e) => e.key === "Enter" && commit()}
      />
    </label>
  );
}

function TextLayerFields({ clipId, layer, id, edit }: { clipId: string; layer: TextLayer; id: (n: string) => string; edit: (c: EditCommand) => void }) {
  const style = (change: Parameters<typeof setLayerStyle>[2]) => edit(setLayerStyle(clipId, layer.id, change));
  return (
    <>
      <WordsField id={id("content")} value={layer.content} onCommit={(content) => edit({ type: "SetLayerContent", clip_id: clipId, layer_id: layer.id, content })} />
      <label className="field">
        <span>Font</span>
        <input id={id("font")} list="text-font-families" defaultValue={layer.font_family} key={layer.font_family} onBlur={(e) => e.target.value.trim() && e.target.value !== layer.font_family && style({ font_family: e.target.value.trim() })} />
      </label>
      <NumberField id={id("size")} label="Size" value={layer.font_size} step={1} min={1} onCommit={(v) => style({ font_size: v })} />
      <label className="field">
        <span>Colour</span>
        <input id={id("color")} type="color" value={layer.font_color.slice(0, 7)} onChange={(e) => style({ font_color: e.target.value })} />
      </label>
      {(["bold", "italic"] as const).map((flag) => (
        <label className="field" key={flag}>
          <span>{flag === "bold" ? "Bold" : "Italic"}</span>
          <input type="checkbox" id={id(flag)} checked={layer[flag]} onChange={(e) => style({ [flag]: e.target.checked })} />
        </label>
      ))}
    </>
  );
}

function ShapeLayerFields({ clipId, layer, id, edit }: { clipId: string; layer: ShapeLayer; id: (n: string) => string; edit: (c: EditCommand) => void }) {
  return (
    <>
      <label className="field">
        <span>Fill</span>
        <input id={id("fill")} type="color" value={(layer.fill_color ?? "#ffffff").slice(0, 7)} onChange={(e) => edit(setShapeProps(clipId, layer.id, { fill_color: e.target.value }))} />
      </label>
      <NumberField id={id("width")} label="Width" value={layer.width} step={1} min={1} onCommit={(v) => edit(setShapeProps(clipId, layer.id, { width: v }))} />
      <NumberField id={id("height")} label="Height" value={layer.height} step={1} min={1} onCommit={(v) => edit(setShapeProps(clipId, layer.id, { height: v }))} />
    </>
  );
}

function LayerRow({ clipId, layers, layer, index, edit }: { clipId: string; layers: TitleLayer[]; layer: TitleLayer; index: number; edit: (c: EditCommand) => void }) {
  const width = useEditor((s) => s.sequence?.width ?? 1920);
  const height = useEditor((s) => s.sequence?.height ?? 1080);
  const frame = { width, height };
  const id = (name: string) => `title-layer-${index}-${name}`;
  const at = positionPercent(layer.position, frame);
  const reorder = (by: number) => {
    const command = reorderLayer(clipId, layers, layer.id, by);
    if (command) edit(command);
  };
  return (
    <div className="title-layer" data-layer-id={layer.id}>
      <span className="title-layer-name">{layer.name || (layer.layer_type === "text" ? "Text" : layer.shape_type)}</span>
      <button type="button" id={id("down")} title="Move underneath the layer before" disabled={index === 0} onClick={() => reorder(-1)}>
        ↓
      </button>
      <button type="button" id={id("up")} title="Move over the layer after" disabled={index === layers.length - 1} onClick={() => reorder(1)}>
        ↑
      </button>
      <button type="button" id={id("duplicate")} onClick={() => edit({ type: "DuplicateLayer", clip_id: clipId, layer_id: layer.id })}>
        Duplicate
      </button>
      <button type="button" id={id("remove")} onClick={() => edit({ type: "RemoveLayer", clip_id: clipId, layer_id: layer.id })}>
        Remove
      </button>
      <NumberField id={id("x")} label="X %" value={at.x} step={1} onCommit={(v) => edit(setLayerPosition(clipId, layer.id, v, at.y))} />
      <NumberField id={id("y")} label="Y %" value={at.y} step={1} onCommit={(v) => edit(setLayerPosition(clipId, layer.id, at.x, v))} />
      {layer.layer_type === "text" ? <TextLayerFields clipId={clipId} layer={layer} id={id} edit={edit} /> : <ShapeLayerFields clipId={clipId} layer={layer} id={id} edit={edit} />}
    </div>
  );
}

export function TitleLayers({ clip, edit }: { clip: { id: string; layers?: unknown }; edit: (c: EditCommand) => void }) {
  const layers = layersOf(clip);
  return (
    <fieldset className="title-layers" id="title-layers">
      <legend>Layers</legend>
      <div className="title-layers-add">
        <button type="button" id="title-add-text" onClick={() => edit(addTextLayer(clip.id))}>
          + Text
        </button>
        <button type="button" id="title-add-rectangle" onClick={() => edit(addShapeLayer(clip.id, "rectangle"))}>
          + Rectangle
        </button>
        <button type="button" id="title-add-ellipse" onClick={() => edit(addShapeLayer(clip.id, "ellipse"))}>
          + Ellipse
        </button>
      </div>
      {layers.length === 0 && <p className="empty">Only the title's own text.</p>}
      {layers.map((layer, i) => (
        <LayerRow key={layer.id} clipId={clip.id} layers={layers} layer={layer} index={i} edit={edit} />
      ))}
    </fieldset>
  );
}
