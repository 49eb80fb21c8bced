// A number field that sends its value when the user commits it (Enter or
// leaving the field). A value outside its range, or an emptied field, puts
// the shown value back instead of sending anything (an empty field is no 0).

import { useEffect, useState, type ReactNode } from "react";

const shown = (v: number) => String(Number(v.toFixed(4)));

export function NumberField({ label, value, step, min, max, onCommit, id, children }: { label: string; value: number; step: number; min?: number; max?: number; onCommit: (v: number) => void; id?: string; children?: ReactNode }) {
  const [text, setText] = useState(shown(value));
  useEffect(() => setText(shown(value)), [value]);
  const commit = () => {
    const v = text.trim() === "" ? Number.NaN : Number(text);
    if (!Number.isFinite(v) || (min !== undefined && v < min) || (max !== undefined && v > max)) {
      setText(shown(value));
      return;
    }
    if (v !== value) onCommit(v);
  };
  return (
    <label className="field">
      <span>{label}</span>
      <input id={id} type="number" step={step} min={min} max={max} value={text} onChange={(e) => setText(e.target.value)} onBlur={commit} onKeyDown={(e) => e.key === "Enter" && commit()} />
      {children}
    </label>
  );
}
