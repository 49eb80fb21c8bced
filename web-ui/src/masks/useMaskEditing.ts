// Which mask the Program monitor edits, shared by the inspector's mask list
// and the monitor: one mask of one clip taken hold of, or a new shape being
// drawn. While either holds, the monitor's pointer works on masks instead of
// the clip's transform.

import { createStore, useStore } from "zustand";
import type { MaskKind } from "./shapes";

export interface MaskEditing {
  clipId: string | null;
  /** The mask whose handles the monitor shows. */
  maskId: string | null;
  /** A shape to draw with the next drag (or clicks, for a free-form one). */
  drawing: MaskKind | null;
  edit(clipId: string, maskId: string | null): void;
  draw(clipId: string, kind: MaskKind): void;
  stop(): void;
}

export const maskEditing = createStore<MaskEditing>()((set) => ({
  clipId: null,
  maskId: null,
  drawing: null,
  edit: (clipId, maskId) => set({ clipId, maskId, drawing: null }),
  draw: (clipId, kind) => set({ clipId, maskId: null, drawing: kind }),
  stop: () => set({ clipId: null, maskId: null, drawing: null }),
}));

export function useMaskEditing<T>(selector: (state: MaskEditing) => T): T {
  return useStore(maskEditing, selector);
}
