import { describe, expect, it } from "vitest";
import {
  applyChunk,
  applyDone,
  applyProgress,
  assistantMessage,
  historyToMessages,
  settleCall,
  type ChatMessage,
} from "../src/agent/chatStream";

const fold = (payloads: string[], start: ChatMessage = assistantMessage("m1")) => payloads.reduce(applyChunk, start);
const ev = (value: unknown) => JSON.stringify(value);

describe("a turn's stream assembled into its message", () => {
  it("joins text deltas in order and skips what it does not show", () => {
    const m = fold([
      ev({ type: "text_delta", text: "Trim" }),
      "not json at all",
      ev({ type: "heartbeat" }),
      ev([1, 2]),
      ev({ type: "text_delta", text: "med 한글 🎬" }),
      ev({ type: "text_delta" }),
    ]);
    expect(m.text).toBe("Trimmed 한글 🎬");
    expect(m.status).toBe("streaming");
    expect(m.toolCalls).toEqual([]);
  });

  it("takes a tool call from its announcement through its arguments to its result", () => {
    const start = fold([ev({ type: "tool_use_start", id: "c1", name: "trim_clip_range" })]);
    expect(start.toolCalls[0]).toMatchObject({ id: "c1", state: "announced", arguments: null });
    const called = applyChunk(start, ev({ type: "tool_call", id: "c1", name: "trim_clip_range", arguments: '{"clip_id":"a","start_secs":1}' }));
    expect(called.toolCalls).toHaveLength(1);
    expect(called.toolCalls[0]).toMatchObject({ state: "running", arguments: { clip_id: "a", start_secs: 1 } });
    const moving = applyProgress(called, { tool_call_id: "c1", stage: "trimming", done: 1, total: 4 });
    expect(moving.toolCalls[0]!.progress).toEqual({ stage: "trimming", done: 1, total: 4 });
    const finished = settleCall(moving, "c1", "done", '{"ok":true}');
    expect(finished.toolCalls[0]).toMatchObject({ state: "done", result: '{"ok":true}' });
    // Progress that arrives after the end, or for another call, changes nothing.
    expect(applyProgress(finished, { tool_call_id: "c1", stage: "late", done: 4, total: 4 })).toBe(finished);
    expect(applyProgress(finished, { tool_call_id: "other", stage: "x", done: 0, total: 1 })).toBe(finished);
  });

  it("keeps arguments that are not JSON text as they came, and object arguments as objects", () => {
    const m = fold([
      ev({ type: "tool_call", id: "a", name: "x", arguments: "{broken" }),
      ev({ type: "tool_call", id: "b", name: "y", arguments: { k: 1 } }),
      ev({ type: "tool_call", name: "no id" }),
    ]);
    expect(m.toolCalls.map((c) => c.arguments)).toEqual(["{broken", { k: 1 }]);
  });

  it("a repeated tool_call event does not reset a call the page already decided", () => {
    const m = settleCall(fold([ev({ type: "tool_call", id: "c", name: "x", arguments: {} })]), "c", "done", "r");
    const again = applyChunk(m, ev({ type: "tool_call", id: "c", name: "x", arguments: {} }));
    expect(again.toolCalls).toHaveLength(1);
    expect(again.toolCalls[0]!.state).toBe("done");
  });

  it("ends as done, failed or cancelled; a cancel stops the calls still open", () => {
    const m = fold([
      ev({ type: "tool_call", id: "a", name: "x", arguments: {} }),
      ev({ type: "tool_call", id: "b", name: "y", arguments: {} }),
    ]);
    const one = settleCall(m, "a", "done", "ok");
    expect(applyDone(one, { ok: true, assistant_message_id: "m1" }, false)).toMatchObject({ status: "done", error: null });
    const cancelled = applyDone(one, { ok: true }, true);
    expect(cancelled.status).toBe("cancelled");
    expect(cancelled.toolCalls.map((c) => c.state)).toEqual(["done", "cancelled"]);
    expect(applyDone(m, { ok: false, error: "Agent connection ended before the response completed" }, false)).toMatchObject({
      status: "failed",
      error: "Agent connection ended before the response completed",
    });
    // The stream's own error event gives the words when the done event has none.
    const withError = applyChunk(m, ev({ type: "error", detail: "quota exceeded" }));
    expect(applyDone(withError, { ok: false }, false).error).toBe("quota exceeded");
    expect(applyChunk(m, ev({ type: "error", detail: "   " })).error).toBeNull();
  });

  it("remembers an input request, which the next steer answers", () => {
    const m = fold([ev({ type: "input_request", request_id: "r-7" })]);
    expect(m.inputRequestId).toBe("r-7");
    expect(applyDone(m, { ok: true }, false).inputRequestId).toBeNull();
  });
});

describe("a reopened chat's history", () => {
  it("shows its turns in order without the hidden ones, with their tool calls", () => {
    const messages = historyToMessages([
      { message_id: "u1", role: "user", content: "trim the intro" },
      { role: "system", content: "context", hidden: true },
      {
        message_id: "a1",
        role: "assistant",
        content: "Done.",
        tool_calls: [
          { id: "c1", name: "trim_clip_range", arguments: '{"clip_id":"x"}', result: { ok: true } },
          { name: "get_timeline_clips", is_error: true, result: "no sequence" },
        ],
      },
    ]);
    expect(messages.map((m) => [m.id, m.role, m.text, m.status])).toEqual([
      ["u1", "user", "trim the intro", "done"],
      ["a1", "assistant", "Done.", "done"],
    ]);
    expect(messages[1]!.toolCalls).toEqual([
      { id: "c1", name: "trim_clip_range", arguments: { clip_id: "x" }, state: "done", progress: null, result: '{"ok":true}' },
      { id: "a1-tool-1", name: "get_timeline_clips", arguments: null, state: "failed", progress: null, result: "no sequence" },
    ]);
  });
});
