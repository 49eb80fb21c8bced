// Sessions the command-line client runs in this window: the back end asks
// for an agent turn ("tavik://external-agent-turn") and forwards the
// client's card answers ("tavik://external-card-answer"). A turn runs in a
// chat session of its own, with the model id that makes it the
// command-line session's turn; a window that cannot run it says why.

import { commands } from "../api/commands.gen";
import { IpcError, listen, type Unlisten } from "../ipc";

export const ExternalSessionEvent = {
  agentTurn: "tavik://external-agent-turn",
  cardAnswer: "tavik://external-card-answer",
} as const;

/** The turn request of a command-line session. */
export interface ExternalAgentTurn {
  sessionId: string;
  purpose: string;
  /** "external:" followed by the session id. */
  modelId: string;
}

/** A card answer from the command line, for the chat session that shows the card. */
export interface ExternalCardAnswer {
  replyId: string;
  chatSessionId: string;
  card: string;
  approve: boolean;
}

export interface ExternalSessionPorts {
  listen<T>(event: string, callback: (payload: T) => void): Unlisten;
  /** The open project's id, null without one. */
  projectId(): Promise<string | null>;
  createSession(projectId: string, title: string): Promise<{ session_id: string }>;
  /** Runs the turn; resolves when it has ended. */
  chatStream(request: Record<string, unknown>): Promise<unknown>;
  refuse(sessionId: string, reason: string): Promise<unknown>;
  cardAnswered(replyId: string, error?: string): Promise<unknown>;
  /** The chat's card handling; absent where no chat shows cards. */
  applyCard?(chatSessionId: string, card: string, approve: boolean): Promise<void>;
  /** Told of a turn before it runs, so the window's chat can show its tool calls and cards. */
  turnStarted?(chatSessionId: string, messageId: string): void;
  newMessageId(): string;
}

/** The window's chat, which shows the cards of command-line turns and applies their answers. */
export interface AgentCardHost {
  turnStarted(chatSessionId: string, messageId: string): void;
  applyCard(chatSessionId: string, card: string, approve: boolean): Promise<void>;
}

let cardHost: AgentCardHost | null = null;

/** The chat panel registers itself here while it is mounted; null takes it away. */
export function setAgentCardHost(host: AgentCardHost | null): void {
  cardHost = host;
}

export const kNoProjectOpen = "this window has no open project";
export const kNoCardHandling = "this window shows no agent cards";

function reason(failure: unknown): string {
  if (failure instanceof IpcError || failure instanceof Error) return failure.message;
  return String(failure);
}

/** Handles one turn request: a chat session, then the turn in it, or a refusal. */
export async function runExternalTurn(ports: ExternalSessionPorts, turn: ExternalAgentTurn): Promise<void> {
  const projectId = await ports.projectId().catch(() => null);
  if (projectId === null) {
    await ports.refuse(turn.sessionId, kNoProjectOpen);
    return;
  }
  let chatSessionId: string;
  try {
    chatSessionId = (await ports.createSession(projectId, turn.purpose)).session_id;
  } catch (failure) {
    await ports.refuse(turn.sessionId, reason(failure));
    return;
  }
  const messageId = ports.newMessageId();
  ports.turnStarted?.(chatSessionId, messageId);
  try {
    await ports.chatStream({
      message: turn.purpose,
      session_id: chatSessionId,
      project_id: projectId,
      model: turn.modelId,
      assistant_message_id: messageId,
    });
  } catch (failure) {
    // A turn that failed after it attached has told the session already;
    // the back end ignores a refusal of a session that no longer waits.
    await ports.refuse(turn.sessionId, reason(failure));
  }
}

/** Applies one card answer and tells the back end how it went. */
export async function answerExternalCard(ports: ExternalSessionPorts, answer: ExternalCardAnswer): Promise<void> {
  if (!ports.applyCard) {
    await ports.cardAnswered(answer.replyId, kNoCardHandling);
    return;
  }
  try {
    await ports.applyCard(answer.chatSessionId, answer.card, answer.approve);
  } catch (failure) {
    await ports.cardAnswered(answer.replyId, reason(failure));
    return;
  }
  await ports.cardAnswered(answer.replyId);
}

/** Listens for both requests in this window; the result ends the listening. */
export function watchExternalSessions(ports: ExternalSessionPorts): Unlisten {
  const report = (failure: unknown) => console.warn("command-line session:", reason(failure));
  const stopTurns = ports.listen<ExternalAgentTurn>(ExternalSessionEvent.agentTurn, (turn) => {
    runExternalTurn(ports, turn).catch(report);
  });
  const stopCards = ports.listen<ExternalCardAnswer>(ExternalSessionEvent.cardAnswer, (answer) => {
    answerExternalCard(ports, answer).catch(report);
  });
  return () => {
    stopTurns();
    stopCards();
  };
}

/**
 * The application's commands; card handling comes from the window's chat,
 * where there is one: the one given, else the chat panel registered with
 * `setAgentCardHost` at the time the answer arrives.
 */
export function applicationPorts(applyCard?: ExternalSessionPorts["applyCard"]): ExternalSessionPorts {
  const ports: ExternalSessionPorts = {
    listen,
    projectId: async () => {
      const id = await commands.getActiveProjectId();
      return typeof id === "string" && id !== "" ? id : null;
    },
    createSession: async (id, title) => (await commands.agentCreateSession({ projectId: id, title })) as { session_id: string },
    chatStream: (request) => commands.agentChatStream({ request }),
    refuse: (sessionId, why) => commands.externalAgentTurnRefused({ sessionId, reason: why }),
    cardAnswered: (replyId, error) => commands.externalCardAnswered(error === undefined ? { replyId } : { replyId, error }),
    newMessageId: () => crypto.randomUUID(),
    turnStarted: (chatSessionId, messageId) => cardHost?.turnStarted(chatSessionId, messageId),
  };
  if (applyCard) ports.applyCard = applyCard;
  else {
    ports.applyCard = (chatSessionId, card, approve) => {
      if (!cardHost) return Promise.reject(new Error(kNoCardHandling));
      return cardHost.applyCard(chatSessionId, card, approve);
    };
  }
  return ports;
}
