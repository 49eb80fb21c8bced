// The editor's word when the graphics engine loses its browser: what each
// event says, and that a restart's notice goes away unless a newer event
// replaced it.

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { EngineEvent } from "../src/events";
import { engineNotice, RESTARTED_NOTICE_MS, watchEngineNotices, type EngineNotice } from "../src/ui/engineNotice";

type Callback = (payload: unknown, event: string) => void;
let listeners: Map<string, Callback[]>;

function send(event: string, payload: unknown): void {
  for (const callback of listeners.get(event) ?? []) callback(payload, event);
}

beforeEach(() => {
  listeners = new Map();
  (globalThis as { window?: unknown }).window = {
    __TAVIK_IPC__: {
      label: "main",
      invoke: async () => null,
      listen: (event: string, callback: Callback) => {
        listeners.set(event, [...(listeners.get(event) ?? []), callback]);
        return () => listeners.set(event, (listeners.get(event) ?? []).filter((c) => c !== callback));
      },
    },
  };
});

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe("engine notices", () => {
  it("says what each event means", () => {
    expect(engineNotice(EngineEvent.lost, { restarting: true })).toEqual({
      text: "The graphics engine stopped: restarting it…",
      hideAfterMs: null,
    });
    expect(engineNotice(EngineEvent.lost, { restarting: false })?.text).toMatch(/could not be restarted/);
    expect(engineNotice(EngineEvent.lost, null)?.hideAfterMs).toBeNull();
    expect(engineNotice(EngineEvent.restarted, { attempt: 2 })).toEqual({
      text: "The graphics engine stopped and was restarted.",
      hideAfterMs: RESTARTED_NOTICE_MS,
    });
    expect(engineNotice("html-engine:other", {})).toBeNull();
  });

  it("hides a restart's notice when its time is up, unless a newer one replaced it", () => {
    const shown: (EngineNotice | null)[] = [];
    const timers: (() => void)[] = [];
    const stop = watchEngineNotices(
      (n) => shown.push(n),
      (run) => timers.push(run),
    );
    send(EngineEvent.lost, { restarting: true });
    send(EngineEvent.restarted, { attempt: 1 });
    expect(shown.map((n) => n?.text)).toEqual([
      "The graphics engine stopped: restarting it…",
      "The graphics engine stopped and was restarted.",
    ]);
    // Lost again before the restart's notice went away: that one stays.
    send(EngineEvent.lost, { restarting: false });
    timers.forEach((run) => run());
    expect(shown.at(-1)?.text).toMatch(/could not be restarted/);
    send(EngineEvent.restarted, { attempt: 2 });
    timers.at(-1)!();
    expect(shown.at(-1)).toBeNull();
    stop();
    send(EngineEvent.lost, { restarting: true });
    expect(shown.at(-1)).toBeNull();
  });
});
