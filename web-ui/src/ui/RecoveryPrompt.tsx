// The offer of an auto-save after an unclean exit: the project's last
// auto-save is newer than its saved files (or those are damaged). The user
// recovers it, which replaces the project, or keeps the saved version.

import { editorStore, useEditor } from "../store/useEditor";
import { ErrorText } from "./ErrorText";

/** The auto-save's time as the user's clock shows it; the text as sent when it does not parse. */
export function savedAtText(savedAt: string): string {
  const when = new Date(savedAt);
  return Number.isNaN(when.getTime()) ? savedAt : when.toLocaleString();
}

export function RecoveryPrompt() {
  const offer = useEditor((s) => s.recovery);
  const name = useEditor((s) => s.project?.project_info.name);
  const error = useEditor((s) => s.errors.recovery ?? null);
  const busy = useEditor((s) => s.pending > 0);
  if (!offer) return null;
  return (
    <div id="recovery-prompt" className="prompt" role="dialog" aria-modal="true">
      <p id="recovery-question">
        {`Tavik did not close properly. An auto-save of “${name ?? "this project"}” from ${savedAtText(offer.saved_at)} holds work its saved files do not.`}
        {offer.workspace_corrupt ? " The saved files are damaged." : ""}
      </p>
      <button id="recovery-accept" type="button" disabled={busy} onClick={() => void editorStore.getState().recover()}>
        Recover the auto-save
      </button>
      <button id="recovery-dismiss" type="button" disabled={busy} onClick={() => void editorStore.getState().dismissRecovery()}>
        Keep the saved version
      </button>
      <ErrorText message={error} id="recovery-error" />
    </div>
  );
}
