import { describe, expect, it } from "vitest";
import type { Sequence, UndoHistory } from "../src/api/records";
import { AgentChat, type AgentPorts } from "../src/agent/agentChat";

type Handler = (args: Record<string, unknown>) => unknown;

const clip = (id: string, out: number) => ({ id, track_id: "t", type: "media", timeline_in: 0, timeline_out: out });
const seq = (clips: ReturnType<typeof clip>[]): Sequence =>
  ({ id: "s", name: "S", width: 1, height: 1, fps: 25, sample_rate: 48000, markers: [], tracks: [{ id: "t", clips }] }) as unknown as Sequence;

/** The back end as the chat sees it: commands answer from handlers, and the test sends the events. */
function harness(over: Record<string, Handler> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const listeners = new Map<string, (payload: unknown) => void>();
  let ids = 0;
  let sequence: Sequence = seq([clip("a", 5), clip("b", 10)]);
  const history: UndoHistory = { entries: [{ label: "Import", timestamp_ms: 0 }], current: 1 };
  let streamEnd: (() => void) | null = null;
  const selected: string[][] = [];
  const handlers: Record<string, Handler> = {
    agent_list_sessions: () => [],
    agent_create_session: (a) => ({ session_id: "s1", project_id: a.projectId, title: a.title ?? "", created_at: "", updated_at: "" }),
    agent_create_checkpoint: () => ({ reference: "cp-1", prunedReferences: [] }),
    agent_turn_begin_cmd: () => "ai/agent-s1-0000abcd",
    agent_turn_end_cmd: (a) => {
      history.entries = history.entries.slice(0, history.current);
      history.entries.push({ label: `AI Edit: ${a.summary as string}`, timestamp_ms: 1 });
      history.current = history.entries.length;
      return null;
    },
    agent_chat_stream: () => new Promise<null>((resolve) => (streamEnd = () => resolve(null))),
    agent_execute_client_tool: (a) => {
      if (a.name === "trim_clip_range") sequence = seq([clip("a", 5), clip("b", 8)]);
      return { result: '{"ok":true}', isError: false };
    },
    agent_apply_changes: () => {
      sequence = seq([clip("a", 3), clip("b", 10)]);
      return { ok: true, rolled_back: false, receipts: [{ index: 0, op: "trim_clip_range", ok: true, verified: true, detail: "", error: null }] };
    },
    agent_submit_tool_result: () => null,
    agent_tool_waits_for_user: () => true,
    agent_branch_diff: () => [{ path: "describe/n.md", additions: 2, deletions: 0 }],
    agent_steer_turn: () => ({ accepted: true, warning: null }),
    agent_cancel_stream: () => {
      queueMicrotask(() => send("agent-chat-done", { ok: true, assistant_message_id: "id-1" }));
      return null;
    },
    agent_shell_command_review: (a) => (String(a.command).startsWith("rm ") ? "delete" : null),
    agent_get_chat_cards: () => ({ graph: null, updated_at: null }),
    agent_put_chat_cards: () => ({ graph: {}, updated_at: "t1" }),
    v2v_extract_frame_to_temp: (a) => `/tmp/tavik-v2v/stills/${String(a.sourcePath).split("/").pop()}-${a.timeSecs as number}.png`,
    stage_frame_file: (a) => `/home/u/Cut/.tavik/ai-studio/sources/${String(a.sourcePath).split("/").pop()}`,
    agent_upload_chat_media: () => ({ media_id: "chat-media-1", s3_key: "chat/s1/chat-media-1.png" }),
    agent_chat_attachment_snapshot: (a) => `/home/u/Cut/.tavik/agent/chat-media/attachments/${a.s3Key as string}`,
    ...over,
  };
  const ports: AgentPorts = {
    listen: (event, callback) => {
      listeners.set(event, callback as (payload: unknown) => void);
      return () => listeners.delete(event);
    },
    newId: () => `id-${++ids}`,
    projectId: async () => "p1",
    projectRoot: () => "/home/u/Cut",
    sequence: () => sequence,
    reloadSequence: async () => undefined,
    select: (ids) => selected.push(ids),
    undoHistory: async () => ({ entries: [...history.entries], current: history.current }),
    undoToIndex: async (index) => {
      history.current = index;
      sequence = seq([clip("a", 5), clip("b", 10)]);
    },
    reloadProject: async () => undefined,
    frameAtPlayhead: () => null,
    invoke: async (command, args = {}) => {
      calls.push([command, args]);
      const handler = handlers[command];
      if (!handler) throw new Error(`unexpected command ${command}`);
      return handler(args);
    },
  };
  const send = (event: string, payload: unknown) => listeners.get(event)?.(payload);
  const chunk = (messageId: string, value: unknown) => send("agent-chat-chunk", { assistant_message_id: messageId, payload: JSON.stringify(value) });
  const chat = new AgentChat(ports);
  chat.start();
  const flush = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };
  const endStream = async (messageId: string) => {
    send("agent-chat-done", { ok: true, assistant_message_id: messageId });
    streamEnd?.();
    await flush();
  };
  const names = () => calls.map(([c]) => c);
  return { chat, calls, names, send, chunk, flush, endStream, selected, history, sequence: () => sequence };
}

describe("a chat turn in the panel", () => {
  it("runs the turn in its undo group, runs the agent's tool, and highlights what changed", async () => {
    const h = harness();
    await h.chat.loadSessions();
    const sent = h.chat.send("Trim the second clip");
    await h.flush();
    const running = h.chat.get().running!;
    expect(running.messageId).toBe("id-1");
    const stream = h.calls.find(([c]) => c === "agent_chat_stream")![1];
    expect(stream).toEqual({ request: { message: "Trim the second clip", session_id: "s1", assistant_message_id: "id-1", project_id: "p1" } });
    h.chunk("id-1", { type: "text_delta", text: "Trimmed the second clip." });
    h.chunk("id-1", { type: "tool_call", id: "call-1", name: "trim_clip_range", arguments: { clip_id: "b", end_secs: 8 } });
    h.send("agent-tool-progress", { tool_call_id: "call-1", stage: "trimming", done: 1, total: 2 });
    await h.endStream("id-1");
    await sent;
    expect(h.names()).toEqual([
      "agent_list_sessions",
      "agent_create_session",
      "agent_create_checkpoint",
      "agent_turn_begin_cmd",
      "agent_chat_stream",
      "agent_execute_client_tool",
      "agent_turn_end_cmd",
    ]);
    expect(h.calls[5]![1]).toEqual({ sessionId: "s1", toolCallId: "call-1", name: "trim_clip_range", arguments: { clip_id: "b", end_secs: 8 } });
    expect(h.calls[6]![1]).toEqual({ summary: "Trimmed the second clip." });
    const state = h.chat.get();
    expect(state.running).toBeNull();
    const reply = state.messages.find((m) => m.id === "id-1")!;
    expect(reply.status).toBe("done");
    expect(reply.toolCalls[0]).toMatchObject({ state: "done", progress: { stage: "trimming", done: 1, total: 2 } });
    expect(state.turns[0]).toMatchObject({ label: "AI Edit: Trimmed the second clip.", checkpoint: "cp-1", undoBase: 1 });
    expect(state.turns[0]!.change!.changed).toEqual(["b"]);
    expect(h.selected.at(-1)).toEqual(["b"]);

    // One click takes the whole turn back.
    await h.chat.undoTurn("id-1");
    expect(h.history.current).toBe(1);
    expect(h.chat.get().turns[0]!.undone).toBe(true);
  });

  it("holds the turn open until the user accepts the staged changes, then applies them inside it", async () => {
    const h = harness();
    const sent = h.chat.send("Tighten the intro");
    await h.flush();
    const proposal = { title: "Tighten the intro", changes: [{ op: "trim_clip_range", args: { clip_id: "a", tail_delta_sec: 2 } }] };
    h.chunk("id-1", { type: "tool_call", id: "call-9", name: "propose_changes", arguments: JSON.stringify(proposal) });
    await h.endStream("id-1");
    let card = h.chat.get().cards[0]!;
    expect(card).toMatchObject({ kind: "changes", proposal, call: { id: "call-9", state: "waiting" } });
    expect(card.rows[0]!.summary).toBe("Trim a: 2 s off the end");
    expect(card.branch?.text).toBe("1 file changed, +2 −0");
    expect(h.calls.find(([c]) => c === "agent_tool_waits_for_user")![1]).toEqual({ toolCallId: "call-9" });
    expect(h.names()).not.toContain("agent_turn_end_cmd");
    expect(h.chat.get().running).not.toBeNull();

    expect(h.chat.answerCard("call-9", true)).toBe(true);
    await sent;
    const order = h.names();
    expect(order.indexOf("agent_apply_changes")).toBeLessThan(order.indexOf("agent_turn_end_cmd"));
    expect(h.calls.find(([c]) => c === "agent_apply_changes")![1]).toEqual({ request: proposal });
    const submitted = h.calls.find(([c]) => c === "agent_submit_tool_result")![1];
    expect([submitted.toolCallId, submitted.isError, JSON.parse(submitted.result as string).status]).toEqual(["call-9", false, "applied"]);
    card = h.chat.get().cards[0]!;
    expect(card.call.state).toBe("done");
    expect(h.chat.get().turns[0]!.change!.changed).toEqual(["a"]);
    await h.flush();
    expect(h.calls.find(([c]) => c === "agent_put_chat_cards")![1]).toMatchObject({ sessionId: "s1", graph: { answers: { "call-9": { decision: "accepted" } } } });
  });

  it("a rejected list is not applied and the agent hears why", async () => {
    const h = harness();
    const sent = h.chat.send("Cut it");
    await h.flush();
    h.chunk("id-1", { type: "tool_call", id: "c", name: "propose_changes", arguments: { title: "Cut", changes: [{ op: "edit_timeline", args: { commands: [] } }] } });
    await h.endStream("id-1");
    h.chat.answerCard("c", false);
    await sent;
    expect(h.names()).not.toContain("agent_apply_changes");
    const submitted = h.calls.find(([c]) => c === "agent_submit_tool_result")![1];
    expect(JSON.parse(submitted.result as string).status).toBe("rejected");
    expect(h.chat.get().cards[0]!.call.state).toBe("rejected");
  });

  it("asks before a flagged shell command and runs an unflagged one at once", async () => {
    const h = harness();
    const sent = h.chat.send("Clean up");
    await h.flush();
    h.chunk("id-1", { type: "tool_call", id: "ls", name: "run_shell", arguments: { command: "ls -la" } });
    h.chunk("id-1", { type: "tool_call", id: "rm", name: "run_shell", arguments: { command: "rm -rf renders" } });
    await h.endStream("id-1");
    const executed = () => h.calls.filter(([c]) => c === "agent_execute_client_tool").map(([, a]) => a.toolCallId);
    expect(executed()).toEqual(["ls"]);
    expect(h.chat.get().cards.map((c) => [c.call.id, c.kind, c.reason])).toEqual([["rm", "shell", "delete"]]);
    h.chat.answerCard("rm", true);
    await sent;
    expect(executed()).toEqual(["ls", "rm"]);
  });

  it("a message sent while the turn runs steers it, answering its input request", async () => {
    const h = harness();
    const sent = h.chat.send("Make a rough cut");
    await h.flush();
    h.chunk("id-1", { type: "input_request", request_id: "req-3" });
    await h.chat.send("Use the second take");
    const steer = h.calls.find(([c]) => c === "agent_steer_turn")![1];
    expect(steer).toEqual({
      input: {
        sessionId: "s1",
        assistantMessageId: "id-1",
        inputId: "u-id-3",
        requestId: "req-3",
        immediate: false,
        message: "Use the second take",
        attachments: [],
      },
    });
    expect(h.names().filter((c) => c === "agent_chat_stream")).toHaveLength(1);
    const texts = h.chat.get().messages.map((m) => [m.role, m.text]);
    expect(texts).toEqual([
      ["user", "Make a rough cut"],
      ["user", "Use the second take"],
      ["assistant", ""],
    ]);
    await h.endStream("id-1");
    await sent;
  });

  it("a refused steer says so", async () => {
    const h = harness({ agent_steer_turn: () => ({ accepted: false, warning: "The turn is finishing" }) });
    const sent = h.chat.send("Go");
    await h.flush();
    await h.chat.steer("wait");
    expect(h.chat.get().notice).toBe("The turn is finishing");
    await h.endStream("id-1");
    await sent;
  });

  it("stop cancels the stream, declines waiting cards and ends the turn as stopped", async () => {
    const h = harness();
    const sent = h.chat.send("Long job");
    await h.flush();
    h.chunk("id-1", { type: "tool_call", id: "c", name: "propose_changes", arguments: { title: "T", changes: [{ op: "get_media", args: {} }] } });
    await h.flush();
    await h.chat.stop();
    await h.flush();
    // The cancel's done event came from the back end; the command resolves too.
    await h.endStream("id-1");
    await sent;
    expect(h.calls.find(([c]) => c === "agent_cancel_stream")![1]).toEqual({ assistantMessageId: "id-1" });
    const reply = h.chat.get().messages.find((m) => m.id === "id-1")!;
    expect(reply.status).toBe("cancelled");
    expect(h.names()).not.toContain("agent_apply_changes");
    expect(h.chat.get().running).toBeNull();
  });

  it("a failed stream shows the back end's words and still closes the undo group", async () => {
    const h = harness({ agent_chat_stream: () => Promise.reject("unauthorized (check API token)") });
    await h.chat.send("Hi");
    const reply = h.chat.get().messages.find((m) => m.id === "id-1")!;
    expect([reply.status, reply.error]).toEqual(["failed", "unauthorized (check API token)"]);
    expect(h.names()).toContain("agent_turn_end_cmd");
  });

  it("ignores events of other turns", async () => {
    const h = harness();
    const sent = h.chat.send("Hi");
    await h.flush();
    h.chunk("someone-else", { type: "tool_call", id: "x", name: "trim_clip_range", arguments: {} });
    h.chunk("id-1", { type: "text_delta", text: "hello" });
    await h.endStream("id-1");
    await sent;
    expect(h.names()).not.toContain("agent_execute_client_tool");
    expect(h.chat.get().messages.find((m) => m.id === "id-1")!.text).toBe("hello");
  });
});

describe("cards of a command-line session", () => {
  it("a card answered from the command line is applied in its chat; a card of another chat is refused", async () => {
    const h = harness();
    h.chat.externalTurnStarted("cli-chat", "ext-1");
    h.chunk("ext-1", { type: "tool_use_start", id: "local:ext-1:7", name: "propose_changes" });
    h.chunk("ext-1", { type: "tool_call", id: "local:ext-1:7", name: "propose_changes", arguments: { title: "Cut", changes: [{ op: "trim_clip_range", args: {} }] } });
    await h.flush();
    expect(h.chat.get().cards.map((c) => [c.call.id, c.sessionId, c.call.state])).toEqual([["local:ext-1:7", "cli-chat", "waiting"]]);
    await expect(h.chat.applyExternalAnswer("other-chat", "local:ext-1:7", true)).rejects.toThrow("another chat");
    await expect(h.chat.applyExternalAnswer("cli-chat", "local:nope", true)).rejects.toThrow("no card local:nope");
    await h.chat.applyExternalAnswer("cli-chat", "local:ext-1:7", true);
    expect(h.names()).toContain("agent_apply_changes");
    const submitted = h.calls.find(([c]) => c === "agent_submit_tool_result")![1];
    expect([submitted.sessionId, submitted.toolCallId]).toEqual(["cli-chat", "local:ext-1:7"]);
    // Every other call of the session waits too; approved, the window runs it.
    h.chunk("ext-1", { type: "tool_call", id: "local:ext-1:8", name: "trim_clip", arguments: { clip_id: "c1", frames: 12 } });
    await h.flush();
    expect(h.names()).not.toContain("agent_execute_client_tool");
    expect(h.calls.filter(([c]) => c === "agent_tool_waits_for_user").map(([, a]) => a.toolCallId)).toEqual(["local:ext-1:7", "local:ext-1:8"]);
    await h.chat.applyExternalAnswer("cli-chat", "local:ext-1:8", true);
    expect(h.calls.filter(([c]) => c === "agent_execute_client_tool").map(([, a]) => [a.sessionId, a.toolCallId, a.name])).toEqual([
      ["cli-chat", "local:ext-1:8", "trim_clip"],
    ]);
    // Declined, the agent hears so and nothing runs.
    h.chunk("ext-1", { type: "tool_call", id: "local:ext-1:9", name: "trim_clip", arguments: { clip_id: "c2" } });
    await h.flush();
    await h.chat.applyExternalAnswer("cli-chat", "local:ext-1:9", false);
    expect(h.calls.filter(([c]) => c === "agent_execute_client_tool")).toHaveLength(1);
    const declined = h.calls.filter(([c]) => c === "agent_submit_tool_result").at(-1)![1];
    expect([declined.toolCallId, declined.isError, JSON.parse(declined.result as string).status]).toEqual(["local:ext-1:9", true, "rejected"]);
  });

  it("a failed apply is reported to the command line", async () => {
    const h = harness({ agent_apply_changes: () => Promise.reject({ code: "EditRejected", details: "the clip is gone" }) });
    h.chat.externalTurnStarted("cli-chat", "ext-1");
    h.chunk("ext-1", { type: "tool_call", id: "local:ext-1:1", name: "propose_changes", arguments: { title: "Cut", changes: [{ op: "trim_clip_range", args: {} }] } });
    await h.flush();
    await expect(h.chat.applyExternalAnswer("cli-chat", "local:ext-1:1", true)).rejects.toThrow();
  });
});

describe("pictures attached to a message", () => {
  it("stages a video's frame into the project, uploads it and sends its key with the next message", async () => {
    const h = harness();
    await h.chat.attachMedia("/media/take2.mov");
    const attached = h.chat.get().attachments;
    expect(attached).toEqual([
      {
        body: { label: "take2.mov-0.png", provenance: "bin", s3_key: "chat/s1/chat-media-1.png" },
        localPath: "/home/u/Cut/.tavik/agent/chat-media/attachments/chat/s1/chat-media-1.png",
      },
    ]);
    const staged = "/home/u/Cut/.tavik/ai-studio/sources/take2.mov-0.png";
    expect(h.calls.filter(([c]) => c !== "agent_create_session")).toEqual([
      ["v2v_extract_frame_to_temp", { sourcePath: "/media/take2.mov", timeSecs: 0 }],
      ["stage_frame_file", { sourcePath: "/tmp/tavik-v2v/stills/take2.mov-0.png" }],
      ["agent_upload_chat_media", { sessionId: "s1", toolCallId: "", prompt: "", path: staged, metadata: '{"provenance":"bin"}' }],
      ["agent_chat_attachment_snapshot", { s3Key: "chat/s1/chat-media-1.png", expectedProjectRoot: "/home/u/Cut", filePath: staged }],
    ]);
    const sent = h.chat.send("What is in this shot?");
    await h.flush();
    const request = h.calls.find(([c]) => c === "agent_chat_stream")![1].request as Record<string, unknown>;
    expect(request.attachments).toEqual([{ label: "take2.mov-0.png", provenance: "bin", s3_key: "chat/s1/chat-media-1.png" }]);
    expect(h.chat.get().attachments).toEqual([]);
    await h.endStream("id-1");
    await sent;
  });

  it("a file that is not a picture is refused in words and nothing is attached", async () => {
    const h = harness({
      stage_frame_file: (a) => Promise.reject({ code: "EditRejected", details: `not a picture the chat can attach: ${a.sourcePath as string}` }),
    });
    await h.chat.attachFile("/docs/notes.txt", "file");
    expect(h.chat.get().attachments).toEqual([]);
    expect(h.chat.get().error).toContain("not a picture the chat can attach: /docs/notes.txt");
    expect(h.names()).not.toContain("agent_upload_chat_media");
  });
});

describe("the agent's memory", () => {
  it("lists a store, and writes against the revision it read; the user's store is not tied to the project", async () => {
    const stored = new Map<string, { content: string; revision: number }>([["pace", { content: "cut tight", revision: 2 }]]);
    const h = harness({
      agent_list_memory: () => ({ entries: [...stored].map(([key, e]) => ({ key, ...e })) }),
      agent_write_memory: (a) => {
        if (a.delete) stored.delete(a.key as string);
        else stored.set(a.key as string, { content: a.content as string, revision: (a.expectedRevision as number) + 1 });
        return { revision: 1 };
      },
    });
    await h.chat.loadSessions();
    await h.chat.loadMemory("project");
    expect(h.chat.get().memory).toEqual([{ key: "pace", content: "cut tight", revision: 2 }]);
    await h.chat.writeMemory("project", "pace", "cut loose");
    await h.chat.writeMemory("project", "music", "no vocals");
    await h.chat.writeMemory("project", "pace", "", true);
    await h.chat.loadMemory("user");
    const writes = h.calls.filter(([c]) => c === "agent_write_memory").map(([, a]) => [a.key, a.expectedRevision, a.delete, a.projectId]);
    expect(writes).toEqual([
      ["pace", 2, null, "p1"],
      ["music", 0, null, "p1"],
      ["pace", 3, true, "p1"],
    ]);
    expect(h.calls.filter(([c]) => c === "agent_list_memory").at(-1)![1]).toEqual({ store: "user", projectId: null });
  });
});

describe("the project's chats", () => {
  it("lists, opens with its history and kept card answers, and deletes", async () => {
    const h = harness({
      agent_list_sessions: () => [
        { session_id: "s1", project_id: "p1", title: "Rough cut", created_at: "", updated_at: "" },
        { session_id: "s2", project_id: "p1", title: "Music", created_at: "", updated_at: "" },
      ],
      agent_get_session_turns: () => ({
        session_id: "s1",
        turns: [
          { message_id: "u", role: "user", content: "cut it" },
          { message_id: "a", role: "assistant", content: "Staged.", tool_calls: [{ id: "c1", name: "propose_changes" }] },
        ],
      }),
      agent_get_chat_cards: () => ({ graph: { version: 1, answers: { c1: { decision: "rejected" } } }, updated_at: "t4" }),
      agent_delete_session: () => null,
    });
    await h.chat.loadSessions();
    expect(h.calls[0]).toEqual(["agent_list_sessions", { projectId: "p1" }]);
    await h.chat.openSession("s1");
    const state = h.chat.get();
    expect(state.sessionId).toBe("s1");
    expect(state.messages.map((m) => [m.role, m.text, m.toolCalls.map((c) => c.state)])).toEqual([
      ["user", "cut it", []],
      ["assistant", "Staged.", ["rejected"]],
    ]);
    await h.chat.deleteSession("s1");
    expect(h.chat.get()).toMatchObject({ sessionId: null, messages: [] });
    expect(h.chat.get().sessions.map((s) => s.session_id)).toEqual(["s2"]);
  });

  it("another project in the window starts from its own chats", async () => {
    let project = "p1";
    const h = harness({ agent_list_sessions: (a) => [{ session_id: `${a.projectId as string}-chat`, project_id: a.projectId, title: "", created_at: "", updated_at: "" }] });
    (h.chat as unknown as { ports: { projectId: () => Promise<string> } }).ports.projectId = async () => project;
    await h.chat.loadSessions();
    const sent = h.chat.send("Hi");
    await h.flush();
    await h.endStream("id-1");
    await sent;
    expect(h.chat.get().messages).toHaveLength(2);
    project = "p2";
    await h.chat.loadSessions();
    expect(h.chat.get()).toMatchObject({ projectId: "p2", sessionId: null, messages: [], turns: [] });
    expect(h.chat.get().sessions.map((s) => s.session_id)).toEqual(["p2-chat"]);
  });

  it("keeps the running turn's chat: no opening another, no deleting it", async () => {
    const h = harness({ agent_get_session_turns: () => ({ session_id: "s9", turns: [] }), agent_delete_session: () => null });
    const sent = h.chat.send("Go");
    await h.flush();
    await h.chat.openSession("s9");
    expect(h.chat.get().sessionId).toBe("s1");
    expect(h.chat.get().error).toContain("Wait for the running turn");
    await h.chat.deleteSession("s1");
    expect(h.names()).not.toContain("agent_delete_session");
    await h.endStream("id-1");
    await sent;
  });
});
