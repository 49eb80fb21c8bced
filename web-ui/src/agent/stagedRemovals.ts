// What a staged list of the agent's timeline edits would take off the
// active sequence, asked of the back end before the user accepts the list:
// the edit_timeline calls run on a scratch copy there and nothing changes.

import { commands } from "../api/commands.gen";

/** The arguments of one staged `edit_timeline` call. */
export interface StagedEditCall {
  commands: unknown[];
  label?: string | null;
}

export type StagedRemovals =
  | { state: "none" }
  | { state: "asking" }
  | { state: "counted"; count: number }
  | { state: "failed"; message: string };

let current: StagedRemovals = { state: "none" };
const listeners = new Set<(value: StagedRemovals) => void>();
let asked = 0;

function publish(value: StagedRemovals): void {
  current = value;
  for (const listener of listeners) listener(value);
}

export function stagedRemovals(): StagedRemovals {
  return current;
}

export function watchStagedRemovals(listener: (value: StagedRemovals) => void): () => void {
  listeners.add(listener);
  listener(current);
  return () => listeners.delete(listener);
}

/** Counts the removals of `calls`; an empty list clears the notice. */
export async function showStagedRemovals(calls: StagedEditCall[]): Promise<StagedRemovals> {
  const ask = ++asked;
  if (calls.length === 0) {
    publish({ state: "none" });
    return current;
  }
  publish({ state: "asking" });
  let answer: StagedRemovals;
  try {
    answer = { state: "counted", count: await commands.agentEditTimelineRemovals({ calls }) };
  } catch (error) {
    answer = { state: "failed", message: String(error) };
  }
  // A later list replaces an earlier one still being counted.
  if (ask === asked) publish(answer);
  return answer;
}
