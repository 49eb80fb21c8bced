// What the editor says when the HTML engine that draws graphics, titles and
// captions loses its browser and when it runs again. A restart's word goes
// away by itself after a few seconds; a lost engine's stays until the
// engine runs again.

import { EngineEvent } from "../events";
import { listen, type Unlisten } from "../ipc";

export interface EngineNotice {
  text: string;
  /** Milliseconds until it goes away by itself; none keeps it. */
  hideAfterMs: number | null;
}

export const RESTARTED_NOTICE_MS = 5000;

/** The notice for one engine event; none for anything unknown. */
export function engineNotice(event: string, payload: unknown): EngineNotice | null {
  if (event === EngineEvent.restarted) {
    return { text: "The graphics engine stopped and was restarted.", hideAfterMs: RESTARTED_NOTICE_MS };
  }
  if (event === EngineEvent.lost) {
    const restarting = Boolean((payload as { restarting?: unknown } | null)?.restarting);
    return restarting
      ? { text: "The graphics engine stopped: restarting it…", hideAfterMs: null }
      : {
          text: "The graphics engine stopped and could not be restarted: graphics, titles and captions are not drawn until tavik starts again.",
          hideAfterMs: null,
        };
  }
  return null;
}

/**
 * Shows each engine event's notice through `show` (null hides it), hiding
 * a timed one when its time is up unless a later event replaced it.
 */
export function watchEngineNotices(
  show: (notice: EngineNotice | null) => void,
  schedule: (run: () => void, ms: number) => unknown = (run, ms) => setTimeout(run, ms),
): Unlisten {
  let shown = 0;
  const take = (event: string) => (payload: unknown) => {
    const notice = engineNotice(event, payload);
    if (!notice) return;
    const mine = ++shown;
    show(notice);
    if (notice.hideAfterMs !== null) {
      schedule(() => {
        if (mine === shown) show(null);
      }, notice.hideAfterMs);
    }
  };
  const stops = [listen(EngineEvent.lost, take(EngineEvent.lost)), listen(EngineEvent.restarted, take(EngineEvent.restarted))];
  return () => stops.forEach((stop) => stop());
}
