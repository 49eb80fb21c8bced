// The quit and close prompts: the back end asks this window's page, which
// answers with the confirming command or leaves everything as it was. With
// unsaved changes the prompt says so and offers to save first.

import { useEffect, useState } from "react";
import { api } from "../api/commands";
import { LifecycleEvent } from "../events";
import { listen } from "../ipc";
import { editorStore, useEditor } from "../store/useEditor";
import { ErrorText } from "./ErrorText";

type Ask = { kind: "quit" | "close" } | null;

export function LifecyclePrompt() {
  const [ask, setAsk] = useState<Ask>(null);
  const [error, setError] = useState<string | null>(null);
  const dirty = useEditor((s) => s.dirty && s.project !== null);
  const name = useEditor((s) => s.project?.project_info.name);

  useEffect(() => {
    const quit = () => {
      setError(null);
      setAsk({ kind: "quit" });
      void editorStore.getState().refreshDirty();
    };
    const stops = [
      listen(LifecycleEvent.appQuitRequested, quit),
      listen(LifecycleEvent.appQuitContinue, quit),
      listen(LifecycleEvent.mainWindowCloseRequested, () => {
        setError(null);
        setAsk({ kind: "close" });
        void editorStore.getState().refreshDirty();
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);

  const confirm = async (saveFirst: boolean) => {
    if (!ask) return;
    try {
      if (saveFirst && !(await editorStore.getState().save())) {
        setError(editorStore.getState().errors.save ?? "The project could not be saved");
        return;
      }
      // The prompt stays up until the back end accepts: a refusal (unsaved
      // changes, say) is shown in it rather than lost with it.
      await (ask.kind === "quit" ? api.confirmAppQuit() : api.confirmMainWindowClose());
      setAsk(null);
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    }
  };

  const question = ask?.kind === "quit" ? "Quit Tavik?" : "Close this window?";
  return (
    <div id="lifecycle-prompt" className="prompt" role="dialog" aria-modal="true" hidden={ask === null}>
      <p id="lifecycle-question">
        {question}
        {dirty ? ` “${name}” has unsaved changes.` : ""}
      </p>
      {dirty && (
        <button id="lifecycle-save" type="button" onClick={() => void confirm(true)}>
          Save and {ask?.kind === "quit" ? "quit" : "close"}
        </button>
      )}
      <button id="lifecycle-confirm" type="button" onClick={() => void confirm(false)}>
        {dirty ? "Discard changes" : "Confirm"}
      </button>
      <button id="lifecycle-cancel" type="button" onClick={() => setAsk(null)}>
        Cancel
      </button>
      <ErrorText message={error} id="lifecycle-error" />
    </div>
  );
}
