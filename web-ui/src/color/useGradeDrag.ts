// One drag of a colour control, from the press to the release: the grade
// the controls show meanwhile (the page's draft), its live picture on the
// Program monitor, and the one edit sent at the release. A change that is
// no drag (a field typed, a list chosen) is sent as an edit at once.

import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../api/commands";
import type { MediaClip } from "../api/records";
import { editorStore, useEditor } from "../store/useEditor";
import { seconds } from "../timeline/time";
import { gradeOf, sameGrade, setGrade, type Grade } from "./grade";
import { ColorPreview } from "./livePreview";

/** The input event's time on the wall clock, which the monitor's answer measures its delay from. */
export function inputEpochMs(event?: { timeStamp: number }): number {
  return event ? performance.timeOrigin + event.timeStamp : Date.now();
}

export interface GradeDrag {
  /** The grade the controls show: the draft while dragging, else the clip's. */
  grade: Grade;
  /** Why the monitor cannot show the dragged grade live, or null. */
  liveReason: string | null;
  /** How many live pictures the monitor presented in this drag (0 when none yet). */
  livePresented: number;
  begin(): void;
  move(next: Grade, event?: { timeStamp: number }): void;
  release(): Promise<void>;
  commit(next: Grade): Promise<void>;
}

export function useGradeDrag(clip: MediaClip): GradeDrag {
  const committed = gradeOf(clip);
  const [draft, setDraft] = useState<Grade | null>(null);
  const [liveReason, setLiveReason] = useState<string | null>(null);
  const [livePresented, setLivePresented] = useState(0);
  const draftRef = useRef<Grade | null>(null);
  const previewRef = useRef<ColorPreview | null>(null);
  const committedRef = useRef(committed);
  committedRef.current = committed;
  const sequenceId = useEditor((s) => s.sequence?.id ?? null);

  const commit = useCallback(
    async (next: Grade) => {
      if (sameGrade(next, committedRef.current)) return;
      await editorStore.getState().applyEdit(setGrade(clip.id, next), "inspector");
    },
    [clip.id],
  );

  const begin = useCallback(() => {
    if (previewRef.current || !sequenceId) return;
    const preview = new ColorPreview(api, setLiveReason, setLivePresented);
    setLivePresented(0);
    previewRef.current = preview;
    const playhead = editorStore.getState().playhead;
    preview.begin({
      sequenceId,
      clipId: clip.id,
      timeSecs: playhead,
      localSecs: Math.max(0, playhead - seconds(clip.timeline_in)),
      committed: committedRef.current,
    });
  }, [clip.id, clip.timeline_in, sequenceId]);

  const move = useCallback(
    (next: Grade, event?: { timeStamp: number }) => {
      if (!previewRef.current) begin();
      draftRef.current = next;
      setDraft(next);
      previewRef.current?.show(next, inputEpochMs(event));
    },
    [begin],
  );

  const release = useCallback(async () => {
    const preview = previewRef.current;
    const next = draftRef.current;
    previewRef.current = null;
    draftRef.current = null;
    if (preview) await preview.end();
    try {
      if (next) await commit(next);
    } finally {
      setDraft(null);
    }
  }, [commit]);

  // A drag let go outside its control still ends there.
  useEffect(() => {
    if (!draft) return;
    const up = () => void release();
    document.addEventListener("pointerup", up);
    return () => document.removeEventListener("pointerup", up);
  }, [draft, release]);

  return { grade: draft ?? committed, liveReason, livePresented, begin, move, release, commit };
}
