// A text overlay's messages as the specification the back end generates
// the layer from: blank messages left out, senders trimmed or null, whole
// frames per second, and a clear refusal when no message is left; a layer
// edited keeps its rate, box, overrides and its messages' own times.

import { describe, expect, it } from "vitest";
import { editedSpec, messagesOf, overlaySpec, type OverlayMessage, type OverlayTextSpec } from "../src/overlays/textOverlay";

const message = (id: string, text: string, more: Partial<OverlayMessage> = {}): OverlayMessage => ({ id, role: "received", sender: "", text, ...more });

describe("a text overlay's specification", () => {
  it("holds the written messages in order, in the back end's form", () => {
    expect(overlaySpec("message_thread", "ios_dark", [message("a", "Hi", { sender: " Ana " }), message("b", "  "), message("c", "On my way", { role: "sent" })], 29.97)).toEqual({
      version: 1,
      kind: "message_thread",
      fps: 30,
      theme: "ios_dark",
      items: [
        { id: "a", role: "received", sender: "Ana", text: "Hi" },
        { id: "c", role: "sent", sender: null, text: "On my way" },
      ],
    });
  });

  it("is refused without a message that has words", () => {
    expect(overlaySpec("message_notification", "neutral", [message("a", " \n ")], 30)).toEqual({ error: "Write at least one message" });
  });
});

describe("an overlay layer edited", () => {
  const layer: OverlayTextSpec = {
    version: 1,
    kind: "message_thread",
    fps: 25,
    anchor: { x: 0.1, y: 0.1, w: 0.4, h: 0.6 },
    theme: "ios_light",
    items: [
      { id: "a", role: "received", sender: "Ana", text: "Hi", appear_tc: "00:00:01:00" },
      { id: "b", role: "sent", sender: null, text: "Hello", typing_before: true },
    ],
    style: { font_scale: 1.5 },
  };

  it("keeps what the inspector does not show", () => {
    const messages = messagesOf(layer);
    expect(messages.map((m) => [m.id, m.sender, m.text])).toEqual([["a", "Ana", "Hi"], ["b", "", "Hello"]]);
    const edited = editedSpec(layer, "message_notification", "ios_dark", [{ ...messages[0]!, text: "Hi there" }, messages[1]!]);
    expect(edited).toEqual({
      ...layer,
      kind: "message_notification",
      theme: "ios_dark",
      items: [
        { id: "a", role: "received", sender: "Ana", text: "Hi there", appear_tc: "00:00:01:00" },
        { id: "b", role: "sent", sender: null, text: "Hello", typing_before: true },
      ],
    });
  });

  it("is refused with every message emptied", () => {
    expect(editedSpec(layer, "message_thread", "ios_light", messagesOf(layer).map((m) => ({ ...m, text: "" })))).toEqual({ error: "Write at least one message" });
  });
});
