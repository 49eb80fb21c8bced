// Inputs made ready for a generation: a trimmed stretch of a video, a
// reference fitted to a model's limits, a crop sketch and a mask rendered to
// pictures, and the variation branches kept or dropped.

import { useState } from "react";
import { commands } from "../api/commands.gen";
import { failureText } from "../ui/useBusyRun";
import { parseTrim } from "./inputs";

export function StudioInputs({ onError }: { onError: (failure: unknown) => void }) {
  const [source, setSource] = useState("");
  const [inSecs, setIn] = useState("0");
  const [outSecs, setOut] = useState("2");
  const [kind, setKind] = useState("image");
  const [documentText, setDocumentText] = useState("");
  const [branch, setBranch] = useState("");
  const [made, setMade] = useState<string | null>(null);

  const go = async (call: () => Promise<unknown>) => {
    onError(null);
    try {
      const answer = await call();
      setMade(typeof answer === "string" ? answer : JSON.stringify(answer));
    } catch (failure) {
      onError(failureText(failure));
    }
  };
  const outputId = () => `studio-${Date.now()}`;
  const json = (text: string) => {
    try {
      return JSON.parse(text);
    } catch {
      throw new Error("Write the sketch or mask as JSON");
    }
  };

  return (
    <details className="studio-inputs">
      <summary>Prepare inputs</summary>
      <label>
        Source file <input id="studio-source" value={source} onChange={(e) => setSource(e.target.value)} />
      </label>
      <label>
        In (s) <input id="studio-trim-in" value={inSecs} onChange={(e) => setIn(e.target.value)} size={5} />
      </label>
      <label>
        Out (s) <input id="studio-trim-out" value={outSecs} onChange={(e) => setOut(e.target.value)} size={5} />
      </label>
      <button
        type="button"
        id="studio-trim"
        onClick={() =>
          void go(async () => {
            const trim = parseTrim(inSecs, outSecs);
            if (!trim.ok) throw new Error(trim.message);
            return commands.renderAiStudioVideoTrim({ sourcePath: source, outputId: outputId(), inSecs: trim.inSecs, outSecs: trim.outSecs });
          })
        }
      >
        Trim video
      </button>
      <label>
        Reference kind{" "}
        <select id="studio-fit-kind" value={kind} onChange={(e) => setKind(e.target.value)}>
          <option value="image">Image</option>
          <option value="video">Video</option>
          <option value="audio">Audio</option>
        </select>
      </label>
      <button type="button" id="studio-fit" onClick={() => void go(() => commands.fitReferenceMedia({ sourcePath: source, kind }))}>
        Fit reference
      </button>
      <label>
        Sketch or mask (JSON) <textarea id="studio-sketch" rows={3} value={documentText} onChange={(e) => setDocumentText(e.target.value)} />
      </label>
      <button type="button" id="studio-crop" onClick={() => void go(async () => commands.renderAiStudioCropSketch({ sourcePath: source, outputId: outputId(), document: json(documentText) }))}>
        Render crop sketch
      </button>
      <button type="button" id="studio-mask" onClick={() => void go(async () => commands.rasterizeImageEditorMask({ mask: json(documentText) }))}>
        Render mask
      </button>
      <label>
        Variation branch <input id="studio-branch" value={branch} onChange={(e) => setBranch(e.target.value)} />
      </label>
      <button type="button" id="studio-variation-apply" onClick={() => void go(() => commands.variationsApply({ branch }))}>
        Apply variation
      </button>
      <button type="button" id="studio-variation-discard" onClick={() => void go(() => commands.variationsDiscard({ branch }))}>
        Discard variation
      </button>
      {made && <p className="studio-made">Made: {made.length > 200 ? `${made.slice(0, 200)}…` : made}</p>}
    </details>
  );
}
