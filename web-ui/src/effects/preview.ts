// An effect seen on the clip before it is applied: it is added for one
// still as a transient edit (applied, never recorded in the history), the
// sequence's frame at the playhead is rendered with it, and it is taken off
// again the same way, also when the render fails.

import type { EditCommand } from "../api/editCommands.gen";
import type { EditResult } from "../api/records";
import { newId } from "../timeline/edits";

export interface EffectPreviewApi {
  editSequence(command: EditCommand, options: { transient: boolean }): Promise<EditResult>;
  renderEffectPreviewFrame(sequenceId: string, timeSecs: number, scale: number): Promise<Uint8Array>;
}

/** The still is a quarter of the sequence's size: enough to judge the look. */
export const EFFECT_PREVIEW_SCALE = 0.25;

/** The PNG of the frame at `timeSecs` with `kind` added to the clip; the clip is as it was afterwards. */
export async function previewEffect(api: EffectPreviewApi, sequenceId: string, clipId: string, kind: string, timeSecs: number): Promise<Uint8Array> {
  const effectId = newId();
  const added = await api.editSequence({ type: "AddVideoEffect", clip_id: clipId, effect_type: kind, effect_id: effectId }, { transient: true });
  if (!added.success) throw new Error(`${kind} could not be tried on the clip`);
  try {
    return await api.renderEffectPreviewFrame(sequenceId, timeSecs, EFFECT_PREVIEW_SCALE);
  } finally {
    await api.editSequence({ type: "RemoveVideoEffect", clip_id: clipId, effect_id: effectId }, { transient: true });
  }
}
