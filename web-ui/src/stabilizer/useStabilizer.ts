// The page's one stabiliser store, bound to the back end.

import { useStore } from "zustand";
import { commands } from "../api/commands.gen";
import { createStabilizerStore, type StabilizerActions, type StabilizerState } from "./analysis";

export const stabilizerStore = createStabilizerStore({
  request: (effectId) => commands.requestWarpStabilizerAnalysis({ effectId }),
  status: (effectId) => commands.getWarpStabilizerAnalysisStatus({ effectId }),
  retry: (effectId) => commands.retryWarpStabilizerAnalysis({ effectId }),
  cancel: (effectId) => commands.cancelWarpStabilizerAnalysis({ effectId }),
});

export function useStabilizer<T>(selector: (state: StabilizerState & StabilizerActions) => T): T {
  return useStore(stabilizerStore, selector);
}
