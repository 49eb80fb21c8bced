import { describe, expect, it } from "vitest";
import {
  applicationPorts,
  ExternalSessionEvent,
  setAgentCardHost,
  kNoCardHandling,
  kNoProjectOpen,
  watchExternalSessions,
  type ExternalSessionPorts,
} from "../src/agent/externalSessions";

type Call = [string, ...unknown[]];

function fakePorts(over: Partial<ExternalSessionPorts> = {}) {
  const calls: Call[] = [];
  const listeners = new Map<string, (payload: unknown) => void>();
  const ports: ExternalSessionPorts = {
    listen: (event, callback) => {
      listeners.set(event, callback as (payload: unknown) => void);
      return () => listeners.delete(event);
    },
    projectId: async () => "p-1",
    createSession: async (projectId, title) => {
      calls.push(["createSession", projectId, title]);
      return { session_id: "chat-1" };
    },
    chatStream: async (request) => {
      calls.push(["chatStream", request]);
      return null;
    },
    refuse: async (sessionId, reason) => {
      calls.push(["refuse", sessionId, reason]);
      return null;
    },
    cardAnswered: async (replyId, error) => {
      calls.push(error === undefined ? ["cardAnswered", replyId] : ["cardAnswered", replyId, error]);
      return null;
    },
    newMessageId: () => "m-1",
    ...over,
  };
  const send = async (event: string, payload: unknown) => {
    listeners.get(event)!(payload);
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  return { ports, calls, send, listeners };
}

const turn = { sessionId: "s1", purpose: "tidy the cut", modelId: "external:s1" };

describe("command-line sessions in a window", () => {
  it("runs the turn in a new chat session with the session's model", async () => {
    const { ports, calls, send, listeners } = fakePorts();
    const stop = watchExternalSessions(ports);
    await send(ExternalSessionEvent.agentTurn, turn);
    expect(calls).toEqual([
      ["createSession", "p-1", "tidy the cut"],
      [
        "chatStream",
        { message: "tidy the cut", session_id: "chat-1", project_id: "p-1", model: "external:s1", assistant_message_id: "m-1" },
      ],
    ]);
    stop();
    expect(listeners.size).toBe(0);
  });

  it.each([
    ["no project", { projectId: async () => null }, kNoProjectOpen],
    [
      "no chat session",
      {
        createSession: async () => {
          throw new Error("sign in first");
        },
      },
      "sign in first",
    ],
    [
      "the turn is refused",
      {
        chatStream: async () => {
          throw new Error("agent_turn_busy");
        },
      },
      "agent_turn_busy",
    ],
  ] as [string, Partial<ExternalSessionPorts>, string][])("refuses the session when there is %s", async (_name, over, why) => {
    const { ports, calls, send } = fakePorts(over);
    watchExternalSessions(ports);
    await send(ExternalSessionEvent.agentTurn, turn);
    expect(calls.at(-1)).toEqual(["refuse", "s1", why]);
  });

  it("hands card answers to the chat's card handling and reports the outcome", async () => {
    const applied: unknown[] = [];
    const { ports, calls, send } = fakePorts({
      applyCard: async (chat, card, approve) => {
        if (card === "gone") throw new Error("no card gone");
        applied.push([chat, card, approve]);
      },
    });
    watchExternalSessions(ports);
    await send(ExternalSessionEvent.cardAnswer, { replyId: "r1", chatSessionId: "chat-1", card: "c7", approve: false });
    await send(ExternalSessionEvent.cardAnswer, { replyId: "r2", chatSessionId: "chat-1", card: "gone", approve: true });
    expect(applied).toEqual([["chat-1", "c7", false]]);
    expect(calls).toEqual([
      ["cardAnswered", "r1"],
      ["cardAnswered", "r2", "no card gone"],
    ]);

    const bare = fakePorts();
    watchExternalSessions(bare.ports);
    await bare.send(ExternalSessionEvent.cardAnswer, { replyId: "r3", chatSessionId: "c", card: "x", approve: true });
    expect(bare.calls).toEqual([["cardAnswered", "r3", kNoCardHandling]]);
  });

  it("tells the window's chat of the turn before it runs, under the turn's message id", async () => {
    const started: unknown[] = [];
    const { ports, calls, send } = fakePorts({ turnStarted: (chat, message) => started.push([chat, message, calls.length]) });
    watchExternalSessions(ports);
    await send(ExternalSessionEvent.agentTurn, turn);
    // Told after the session was made and before the stream began.
    expect(started).toEqual([["chat-1", "m-1", 1]]);
  });

  it("the application's ports answer cards through the chat panel registered when the answer comes", async () => {
    const ports = applicationPorts();
    await expect(ports.applyCard!("chat-1", "c1", true)).rejects.toThrow(kNoCardHandling);
    const seen: unknown[] = [];
    setAgentCardHost({
      turnStarted: (chat, message) => seen.push(["turn", chat, message]),
      applyCard: async (chat, card, approve) => {
        seen.push(["card", chat, card, approve]);
      },
    });
    try {
      await ports.applyCard!("chat-1", "c1", true);
      ports.turnStarted!("chat-2", "m-9");
      expect(seen).toEqual([
        ["card", "chat-1", "c1", true],
        ["turn", "chat-2", "m-9"],
      ]);
    } finally {
      setAgentCardHost(null);
    }
  });
});
