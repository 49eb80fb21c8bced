// Whether the Program monitor crops the selected clip: while it does, the
// monitor draws the kept rectangle and its handles, and the pointer drags
// its sides instead of moving or scaling the clip.

import { createStore, useStore } from "zustand";

export interface CropEditing {
  clipId: string | null;
  crop(clipId: string | null): void;
}

export const cropEditing = createStore<CropEditing>()((set) => ({
  clipId: null,
  crop: (clipId) => set({ clipId }),
}));

export function useCropEditing<T>(selector: (state: CropEditing) => T): T {
  return useStore(cropEditing, selector);
}
