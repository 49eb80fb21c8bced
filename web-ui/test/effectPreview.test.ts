import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EffectPreviewer, effectPreviewTime, type EffectPreviewRequest, type EffectPreviewShown } from "../src/effects/preview";

const look = (effectType: string, extra: Partial<EffectPreviewRequest> = {}): EffectPreviewRequest => ({
  sequenceId: "s1",
  clipId: "c1",
  effectType,
  timeSecs: 2,
  scale: 0.25,
  ...extra,
});

/** A back end whose answers the test hands out one by one. */
function backEnd() {
  const pending: { request: EffectPreviewRequest; resolve: (png: number[]) => void; reject: (e: unknown) => void }[] = [];
  const source = vi.fn(
    (request: EffectPreviewRequest) =>
      new Promise<number[]>((resolve, reject) => {
        pending.push({ request, resolve, reject });
      }),
  );
  return { source, pending };
}

function previewer(source: (r: EffectPreviewRequest) => Promise<number[]>) {
  const shown: (EffectPreviewShown | null)[] = [];
  let made = 0;
  const revoked: string[] = [];
  const p = new EffectPreviewer(source, (s) => shown.push(s), () => `blob:${++made}`, (u) => revoked.push(u), 150);
  return { p, shown, revoked, last: () => shown[shown.length - 1] };
}

describe("the effect browser's look before applying", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("asks only for the kind pointed at last, after the pause, with the clip and time", async () => {
    const { source, pending } = backEnd();
    const { p, last } = previewer(source);
    p.want(look("GaussianBlur"));
    vi.advanceTimersByTime(100);
    p.want(look("Mosaic"));
    expect(last()).toEqual({ kind: "Mosaic", state: "rendering" });
    vi.advanceTimersByTime(149);
    expect(source).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(source).toHaveBeenCalledTimes(1);
    expect(source).toHaveBeenCalledWith(look("Mosaic"));
    pending[0]!.resolve([137, 80, 78, 71]);
    await vi.runAllTimersAsync();
    expect(last()).toEqual({ kind: "Mosaic", state: "shown", url: "blob:1" });
  });

  it("drops an answer for a kind no longer looked at, and shows failures of the one that is", async () => {
    const { source, pending } = backEnd();
    const { p, last, shown } = previewer(source);
    p.want(look("Mosaic"));
    vi.advanceTimersByTime(150);
    p.want(look("Wave"));
    vi.advanceTimersByTime(150);
    expect(source).toHaveBeenCalledTimes(2);
    pending[1]!.reject(new Error("Clip not found"));
    await vi.runAllTimersAsync();
    pending[0]!.resolve([1]);
    await vi.runAllTimersAsync();
    expect(last()).toEqual({ kind: "Wave", state: "failed", message: "Clip not found" });
    expect(shown.some((s) => s?.kind === "Mosaic" && s.state === "shown")).toBe(false);
    // Pointing at nothing clears the picture; a late answer does not bring it back.
    p.want(look("Tint"));
    vi.advanceTimersByTime(150);
    p.want(null);
    pending[2]!.resolve([1]);
    await vi.runAllTimersAsync();
    expect(last()).toBeNull();
  });

  it("keeps each look until the sequence changes, then asks again and frees the old pictures", async () => {
    const source = vi.fn(async () => [1, 2, 3]);
    const { p, last, revoked } = previewer(source);
    p.want(look("Mosaic"));
    await vi.runAllTimersAsync();
    p.want(look("Wave"));
    await vi.runAllTimersAsync();
    p.want(look("Mosaic"));
    expect(last()).toEqual({ kind: "Mosaic", state: "shown", url: "blob:1" });
    expect(source).toHaveBeenCalledTimes(2);
    // Another time on the clip is another look.
    p.want(look("Mosaic", { timeSecs: 3 }));
    await vi.runAllTimersAsync();
    expect(source).toHaveBeenCalledTimes(3);
    // An edit: the kept pictures go, the look still wanted is asked again.
    p.forget();
    expect(revoked.sort()).toEqual(["blob:1", "blob:2", "blob:3"]);
    await vi.runAllTimersAsync();
    expect(source).toHaveBeenCalledTimes(4);
    expect(last()).toEqual({ kind: "Mosaic", state: "shown", url: "blob:4" });
    p.stop();
    p.want(look("Wave"));
    await vi.runAllTimersAsync();
    expect(source).toHaveBeenCalledTimes(4);
  });

  it("takes the look at the playhead on the clip, else at the clip's start", () => {
    const clip = { timeline_in: { num: 2, den: 1 }, timeline_out: { num: 5, den: 1 } } as never;
    expect(effectPreviewTime(clip, 3.5)).toBe(3.5);
    expect(effectPreviewTime(clip, 2)).toBe(2);
    expect(effectPreviewTime(clip, 5)).toBe(2);
    expect(effectPreviewTime(clip, 0.5)).toBe(2);
  });
});
