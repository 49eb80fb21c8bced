import { describe, expect, it } from "vitest";
import { isMenuAction, pageShortcut, type KeyLike } from "../src/keyboard";

function press(key: string, target: unknown = null, mods: Partial<KeyLike> = {}): KeyLike {
  return { key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, target: target as EventTarget, ...mods };
}

// Stand-ins with what isTextEntry reads of an element.
const element = (tagName: string, extra: Record<string, unknown> = {}) => ({
  tagName,
  isContentEditable: false,
  getAttribute: () => null,
  ...extra,
});

describe("keyboard shortcuts", () => {
  it("takes transport and Delete outside fields", () => {
    const body = element("BODY");
    expect([" ", "j", "K", "l", "Delete", "ArrowLeft", "Home"].map((k) => pageShortcut(press(k, body)))).toEqual([
      "playPause",
      "shuttleBack",
      "shuttleStop",
      "shuttleForward",
      "deleteSelected",
      "previousFrame",
      "goToStart",
    ]);
    expect(pageShortcut(press("Delete", body, { shiftKey: true }))).toBe("rippleDelete");
    expect(pageShortcut(press("t", body))).toBe("newTextLayer");
  });

  it("never takes a key typed into a field", () => {
    const fields = [
      element("INPUT", { type: "text" }),
      element("INPUT", { type: "number" }),
      element("TEXTAREA"),
      element("SELECT"),
      element("DIV", { isContentEditable: true }),
    ];
    for (const field of fields) for (const key of [" ", "j", "Delete", "ArrowLeft"]) expect(pageShortcut(press(key, field))).toBeNull();
    // A checkbox or a button is not typed into.
    expect(pageShortcut(press(" ", element("INPUT", { type: "checkbox" })))).toBe("playPause");
  });

  it("leaves a focused slider its own stepping keys", () => {
    const slider = element("INPUT", { type: "range" });
    for (const key of ["ArrowLeft", "ArrowRight", "Home", "End", "PageUp"]) expect(pageShortcut(press(key, slider))).toBeNull();
    expect(pageShortcut(press(" ", slider))).toBe("playPause");
  });

  it("leaves the menu's keys to the menu", () => {
    const body = element("BODY");
    for (const [key, mods] of [
      ["z", { ctrlKey: true }],
      ["Z", { ctrlKey: true, shiftKey: true }],
      ["s", { ctrlKey: true }],
      ["i", {}],
      ["o", {}],
      ["s", {}],
      ["m", {}],
      ["Backspace", {}],
      ["l", { altKey: true }],
    ] as const) {
      expect(pageShortcut(press(key, body, mods))).toBeNull();
    }
    expect(isMenuAction("undo")).toBe(true);
    expect(isMenuAction("markIn")).toBe(true);
    expect(isMenuAction("Undo")).toBe(false);
  });
});
