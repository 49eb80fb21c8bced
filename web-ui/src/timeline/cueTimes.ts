// The trims a cue's time fields ask for. The fields show whole frames, while
// a cue read from a caption file can start between frames: a field left as it
// was shown is no change, whatever the cue's exact time, so leaving it sends
// no edit and adds no undo step.

import type { Time } from "../api/records";
import type { EditCommand } from "../api/editCommands.gen";
import { nearestFrame, parseTimecode, seconds, snapToFrame } from "./time";

export interface CueTimes {
  id: string;
  timeline_in: Time;
  timeline_out: Time;
}

/** The trims, in the order to send them, or null when the fields are not a cue's times. */
export function cueTimeEdits(cue: CueTimes, startText: string, endText: string, fps: number): EditCommand[] | null {
  const s = parseTimecode(startText, fps);
  const e = parseTimecode(endText, fps);
  if (s === null || e === null || e <= s) return null;
  const steps: EditCommand[] = [];
  if (nearestFrame(e, fps) !== nearestFrame(seconds(cue.timeline_out), fps)) {
    steps.push({ type: "TrimClipEnd", clip_id: cue.id, new_timeline_out: snapToFrame(e, fps), new_source_out: snapToFrame(e, fps) });
  }
  if (nearestFrame(s, fps) !== nearestFrame(seconds(cue.timeline_in), fps)) {
    steps.push({ type: "TrimClipStart", clip_id: cue.id, new_timeline_in: snapToFrame(s, fps), new_source_in: snapToFrame(s, fps) });
  }
  // The end first, unless the new end is at or before the old start (the cue
  // moves left past itself), so that no step leaves the cue without length.
  if (e <= seconds(cue.timeline_in)) steps.reverse();
  return steps;
}
