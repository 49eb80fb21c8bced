// The page's one pair of monitors and its transport, bound to the real back
// end and the editor's store.

import { api } from "../api/commands";
import { editorStore } from "../store/useEditor";
import { MonitorController } from "./controller";
import { Transport } from "./transport";

export const monitors = new MonitorController(
  api,
  (message) => editorStore.getState().setError("monitor", message),
  () => editorStore.getState().setError("monitor", null),
);

export const transport = new Transport(monitors, {
  sequenceId: () => editorStore.getState().sequence?.id ?? null,
  playhead: () => editorStore.getState().playhead,
  setPlayhead: (secs) => editorStore.getState().setPlayhead(secs),
  previewEffectsEnabled: () => true,
});
