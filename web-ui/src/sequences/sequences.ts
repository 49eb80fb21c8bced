// The project's sequences as the tabs over the timeline handle them: a
// free name for a new or copied sequence, the warning shown before one is
// deleted, the nesting of a selection, and the nested sequence a clip
// opens.

import type { EditCommand } from "../api/editCommands.gen";
import type { ClipItem, Sequence } from "../api/records";

export interface SequenceDeleteInspection {
  nestedClipCount: number;
  referencingSequenceNames: string[];
  isActive: boolean;
}

/** `base` when no sequence is named so, else `base 2`, `base 3`, … */
export function freeSequenceName(sequences: readonly { name: string }[], base: string): string {
  const taken = new Set(sequences.map((s) => s.name));
  if (!taken.has(base)) return base;
  let n = 2;
  while (taken.has(`${base} ${n}`)) n++;
  return `${base} ${n}`;
}

/** What deleting the sequence takes with it, in words; null when nothing else uses it. */
export function deleteWarning(name: string, inspection: SequenceDeleteInspection): string | null {
  if (inspection.nestedClipCount === 0) return null;
  const clips = inspection.nestedClipCount === 1 ? "1 nested clip" : `${inspection.nestedClipCount} nested clips`;
  return `“${name}” is used by ${clips} in ${inspection.referencingSequenceNames.map((n) => `“${n}”`).join(", ")}; they will show nothing.`;
}

/** The selected clips made into a sequence of their own, one nested clip in their place. */
export function nestSelection(selection: readonly string[], sequences: readonly { name: string }[]): EditCommand | null {
  return selection.length ? { type: "NestClips", clip_ids: [...selection], nested_sequence_name: freeSequenceName(sequences, "Nested Sequence") } : null;
}

/** The sequence a nested clip plays; null for other clips or one whose sequence is gone. */
export function nestedSequenceOf(clip: ClipItem | null | undefined, sequences: readonly Sequence[]): Sequence | null {
  const ref = clip?.type === "nested" ? (clip as { sequence_ref?: string }).sequence_ref : undefined;
  return (ref && sequences.find((s) => s.id === ref)) || null;
}
