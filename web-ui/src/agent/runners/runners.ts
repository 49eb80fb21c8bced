// Who runs the agent's turns: the hosted agent, or a command-line agent on
// this machine (Claude Code, or Codex on the user's ChatGPT subscription).
// The records the local-agent commands answer, their wording, and the one
// choice the chat reads when it sends a turn.

import { createStore } from "zustand/vanilla";

export type LocalProviderName = "claude" | "codex" | "gemini";
export type LocalRunnerProvider = Exclude<LocalProviderName, "gemini">;

/** One provider of `local_agent_status`. */
export type ProviderStatus = {
  provider: LocalProviderName;
  installed: boolean;
  path: string | null;
  version: string | null;
  logged_in: boolean;
  account: string | null;
  plan: string | null;
  auth_method: string | null;
  detail: string | null;
  unavailable_reason: string | null;
};

export type LocalAgentStatus = { providers: ProviderStatus[]; subscription_images: boolean };

/** An entry of `local_agent_models`: Claude Code's form, or a subscription model (with `available`). */
export type LocalModel = {
  id: string;
  label: string;
  description: string;
  is_default: boolean;
  effort_levels: string[];
  default_effort: string | null;
  available?: boolean;
};

/** The payload of "local-agent-install-progress". */
export type InstallProgress = { provider: LocalProviderName; phase: "downloading" | "installing"; received: number; total: number | null };

/** The answer of `local_agent_login` and `local_agent_logout`. */
export type LoginResult = { ok: boolean; detail: string | null };

export const INSTALL_PROGRESS_EVENT = "local-agent-install-progress";

/** The local agents a turn can run on, in the order the page lists them. */
export const RUNNER_PROVIDERS: readonly LocalRunnerProvider[] = ["claude", "codex"];

export const PROVIDER_LABELS: Record<LocalProviderName, string> = {
  claude: "Claude Code",
  codex: "Codex",
  gemini: "Antigravity",
};

const PROGRAMS: Record<LocalProviderName, string> = { claude: "claude", codex: "codex", gemini: "agy" };

/**
 * The folders the back end searches for a local agent's program, after PATH,
 * in its order. tavik installs none of them on Linux, so the words for a
 * missing program say where to put one.
 */
export const SEARCHED_FOLDERS: readonly string[] = [
  "~/.local/bin",
  "~/.npm-global/bin",
  "~/.volta/bin",
  "~/.bun/bin",
  "~/.codex/bin",
  "~/.nvm/versions/node/*/bin",
  "/usr/local/bin",
  "/usr/bin",
];

export function whereItLooks(provider: LocalProviderName): string {
  return `tavik looks for \`${PROGRAMS[provider]}\` on your PATH and in ${SEARCHED_FOLDERS.join(", ")}.`;
}

export function notInstalledText(provider: LocalProviderName): string {
  return `${PROVIDER_LABELS[provider]} is not installed. ${whereItLooks(provider)} On Linux tavik installs none itself: install it, then press Refresh.`;
}

export type ProviderView = {
  /** One line: whether it can run turns, and as whom. */
  summary: string;
  /** A second line: an error, how the user signed in, or where the program is looked for. */
  note: string | null;
  canInstall: boolean;
  canSignIn: boolean;
  canSignOut: boolean;
  /** Turns can run on it now. */
  usable: boolean;
};

/** What the runner view shows of one provider's status. */
export function providerView(status: ProviderStatus): ProviderView {
  const name = PROVIDER_LABELS[status.provider];
  if (status.unavailable_reason) {
    const note = status.unavailable_reason === "not_configured" ? "Your Tavik server does not offer ChatGPT subscription sign-in." : status.unavailable_reason;
    return { summary: `${name} is unavailable`, note, canInstall: false, canSignIn: false, canSignOut: false, usable: false };
  }
  if (!status.installed) {
    // Codex runs on the subscription; only Claude Code has an install step.
    return { summary: "Not installed", note: notInstalledText(status.provider), canInstall: status.provider === "claude", canSignIn: false, canSignOut: false, usable: false };
  }
  const version = status.version ? ` ${status.version}` : "";
  if (!status.logged_in) {
    return { summary: `Installed${version}, not signed in`, note: status.detail, canInstall: false, canSignIn: true, canSignOut: false, usable: false };
  }
  const who = status.account ?? "an account";
  const plan = status.plan ? ` (${status.plan})` : "";
  return { summary: `Signed in as ${who}${plan}`, note: status.detail, canInstall: false, canSignIn: false, canSignOut: true, usable: true };
}

export function findProvider(status: LocalAgentStatus | null, provider: LocalProviderName): ProviderStatus | null {
  return status?.providers.find((p) => p.provider === provider) ?? null;
}

function megabytes(bytes: number): string {
  return (bytes / 1_000_000).toFixed(1);
}

export function installProgressText(progress: InstallProgress): string {
  if (progress.phase === "installing") return `Installing ${PROVIDER_LABELS[progress.provider]}…`;
  if (progress.total !== null && progress.total > 0) {
    const percent = Math.min(100, Math.floor((progress.received / progress.total) * 100));
    return `Downloading ${megabytes(progress.received)} of ${megabytes(progress.total)} MB (${percent}%)`;
  }
  return `Downloading ${megabytes(progress.received)} MB`;
}

/** The words for a failed install, sign-in or model list. */
export function failureWords(provider: LocalProviderName, text: string): string {
  if (text === "CLAUDE_LOGIN_CANCELLED") return "Sign-in cancelled.";
  if (text === "this platform is not supported") {
    return `tavik has no ${PROVIDER_LABELS[provider]} build to install on this system. ${whereItLooks(provider)}`;
  }
  if (text.startsWith("local_agent_not_installed") || text.endsWith(" is not set up") || text.endsWith(" is not installed")) {
    return notInstalledText(provider);
  }
  return text;
}

/** Why the runner view has no provider list: local agents run on the signed-in Tavik account. */
export function statusFailureWords(text: string): string {
  if (text.startsWith("not authenticated")) return "Sign in to Tavik first: agents on this machine run on your Tavik account.";
  return text;
}

/** The sign-out answer in words, or null when it went through. */
export function logoutWords(result: LoginResult): string | null {
  if (result.ok) return result.detail === "remote_revocation_unconfirmed" ? "Signed out here; the provider did not confirm it revoked the sign-in." : null;
  return result.detail ? `Sign-out failed: ${result.detail}` : "Sign-out failed.";
}

/** The models a picker offers: the ones the account may use, default first kept in source order. */
export function pickableModels(models: LocalModel[]): LocalModel[] {
  return models.filter((m) => m.available !== false);
}

export function defaultModel(models: LocalModel[]): string | null {
  const usable = pickableModels(models);
  return (usable.find((m) => m.is_default) ?? usable[0])?.id ?? null;
}

// ---- the chosen runner ----

export type Runner = { kind: "hosted" } | { kind: "local"; provider: LocalRunnerProvider; model: string | null };

export const HOSTED: Runner = { kind: "hosted" };

/**
 * The `model` of an `agent_chat_stream` request for a runner: a local agent
 * is named "local:<provider>" with ":<model>" when one is picked; the hosted
 * agent gives `undefined` (the chat sends its own catalogue model, if any).
 */
export function runnerModelId(runner: Runner): string | undefined {
  if (runner.kind === "hosted") return undefined;
  return runner.model ? `local:${runner.provider}:${runner.model}` : `local:${runner.provider}`;
}

export function isLocalRunner(runner: Runner): boolean {
  return runner.kind === "local";
}

const STORAGE_KEY = "tavik.agent.runner";

/** A stored choice read back; anything not of the form gives the hosted agent. */
export function readRunner(text: string | null): Runner {
  if (!text) return HOSTED;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return HOSTED;
  }
  if (!value || typeof value !== "object") return HOSTED;
  const v = value as { kind?: unknown; provider?: unknown; model?: unknown };
  if (v.kind === "local" && (v.provider === "claude" || v.provider === "codex")) {
    return { kind: "local", provider: v.provider, model: typeof v.model === "string" && v.model ? v.model : null };
  }
  return HOSTED;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export const runnerStore = createStore<{ runner: Runner }>(() => ({ runner: readRunner(storage()?.getItem(STORAGE_KEY) ?? null) }));

/** The runner the chat's next turn uses. */
export function selectedRunner(): Runner {
  return runnerStore.getState().runner;
}

export function selectRunner(runner: Runner): void {
  runnerStore.setState({ runner });
  try {
    storage()?.setItem(STORAGE_KEY, JSON.stringify(runner));
  } catch {
    // A page without storage keeps the choice for this session only.
  }
}

/** The prompt the command-line control's switch hands to the system when it needs rights to link the command. */
export const CLI_LINK_PROMPT = "Tavik wants to make the tavik command available in your terminal.";
