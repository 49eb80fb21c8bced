// The sequence tabs: free names for new and copied sequences, the warning
// before deleting a sequence other sequences nest, nesting a selection, and
// the sequence a nested clip opens.

import { describe, expect, it } from "vitest";
import type { ClipItem, Sequence } from "../src/api/records";
import { deleteWarning, freeSequenceName, nestSelection, nestedSequenceOf } from "../src/sequences/sequences";

const named = (...names: string[]) => names.map((name) => ({ name }));

describe("sequence names", () => {
  it("takes the name when free, else the first number after it", () => {
    expect(freeSequenceName(named("Main"), "Sequence")).toBe("Sequence");
    expect(freeSequenceName(named("Sequence", "Sequence 2"), "Sequence")).toBe("Sequence 3");
    expect(freeSequenceName(named("Sequence", "Sequence 3"), "Sequence")).toBe("Sequence 2");
  });
});

describe("deleting a sequence", () => {
  it("warns only when other sequences nest it, naming them", () => {
    expect(deleteWarning("B", { nestedClipCount: 0, referencingSequenceNames: [], isActive: true })).toBeNull();
    expect(deleteWarning("B", { nestedClipCount: 1, referencingSequenceNames: ["A"], isActive: false })).toBe("“B” is used by 1 nested clip in “A”; they will show nothing.");
    expect(deleteWarning("B", { nestedClipCount: 3, referencingSequenceNames: ["A", "C"], isActive: false })).toContain("3 nested clips in “A”, “C”");
  });
});

describe("nesting", () => {
  it("nests the selection under a free name, and nothing without one", () => {
    expect(nestSelection(["a", "b"], named("Nested Sequence"))).toEqual({ type: "NestClips", clip_ids: ["a", "b"], nested_sequence_name: "Nested Sequence 2" });
    expect(nestSelection([], [])).toBeNull();
  });

  it("opens the sequence a nested clip plays, none for other clips or a gone sequence", () => {
    const inner = { id: "inner", name: "Inner" } as Sequence;
    const nested = { id: "n", type: "nested", sequence_ref: "inner" } as unknown as ClipItem;
    expect(nestedSequenceOf(nested, [inner])).toBe(inner);
    expect(nestedSequenceOf({ ...nested, sequence_ref: "gone" } as unknown as ClipItem, [inner])).toBeNull();
    expect(nestedSequenceOf({ id: "m", type: "media" } as unknown as ClipItem, [inner])).toBeNull();
    expect(nestedSequenceOf(null, [inner])).toBeNull();
  });
});
