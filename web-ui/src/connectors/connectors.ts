// What the page shows of the outside generation connectors: the records the
// back end answers and the few decisions made on them (wording, which
// actions an account offers, how a device-code poll goes on).

export const ACCOUNTS_CHANGED_EVENT = "mcp-connector-accounts-changed";

export type ConnectorAccountInfo = { label: string | null; provider_id: string | null; provider_name: string | null };
export type ConnectorAccount = { key: string; account: string | null; connected: boolean; info: ConnectorAccountInfo };
export type ConnectorStatus = {
  id: string;
  label: string;
  connected: boolean;
  setup_required: boolean;
  account: string | null;
  accounts: ConnectorAccount[];
  active_account: string | null;
  detail: string | null;
  selection_revision?: number;
};
export type ConnectorTool = { name: string; description: string; input_schema?: unknown };
export type ConnectorBalance = { id: string; credits: number | null; plan: string | null };
export type LoginChallenge = { verification_uri: string; user_code: string; expires_at: string; poll_interval: number };
export type LoginPoll = { state: string; status: ConnectorStatus | null };
export type ToolReply = { text: string; is_error: boolean; structured?: unknown };

// Dreamina signs in with a device code; the others in the browser.
export function usesDeviceCode(id: string): boolean {
  return id === "dreamina";
}

// Connectors whose provider reports a credit balance.
export function offersBalance(id: string): boolean {
  return id !== "dreamina" && id !== "artlist";
}

// The name an account is shown by: the user's label, the provider's name or
// id, else the short key.
export function accountName(account: ConnectorAccount): string {
  const label = account.info.label?.trim();
  if (label) return label;
  const provider = account.info.provider_name?.trim() || account.info.provider_id?.trim() || account.account?.trim();
  if (provider) return provider;
  return `Account ${account.key.slice(0, 8)}`;
}

// The actions an account row offers: selecting needs a signed-in account
// that is not already in use; removing needs one that is signed out.
export function accountActions(status: ConnectorStatus, account: ConnectorAccount): { select: boolean; signOut: boolean; remove: boolean; reauthenticate: boolean } {
  const active = status.active_account === account.key;
  return {
    select: account.connected && !active,
    signOut: account.connected,
    remove: !account.connected,
    reauthenticate: !account.connected,
  };
}

export function statusText(status: ConnectorStatus): string {
  if (status.setup_required) return "Needs setup";
  if (status.connected) return "Connected";
  if (status.accounts.length > 0) return "Signed out";
  return "Not connected";
}

export function balanceText(balance: ConnectorBalance): string {
  const credits = balance.credits === null ? "unknown" : String(Math.round(balance.credits * 100) / 100);
  return balance.plan ? `${credits} credits (${balance.plan})` : `${credits} credits`;
}

// An event carries one connector's selection; newer revisions replace the
// shown status, an older one arriving late is dropped.
export function mergeStatus(list: ConnectorStatus[], update: ConnectorStatus): ConnectorStatus[] {
  let found = false;
  const merged = list.map((shown) => {
    if (shown.id !== update.id) return shown;
    found = true;
    if (shown.selection_revision !== undefined && update.selection_revision !== undefined && update.selection_revision < shown.selection_revision) return shown;
    return update;
  });
  return found ? merged : [...list, update];
}

// What to do after one poll of a device-code sign-in.
export type PollStep = { kind: "wait"; seconds: number } | { kind: "done"; status: ConnectorStatus | null } | { kind: "failed"; message: string };

export function nextPollStep(poll: LoginPoll, interval: number): PollStep {
  const seconds = Number.isFinite(interval) && interval > 0 ? Math.min(interval, 30) : 2;
  switch (poll.state) {
    case "connected":
      return { kind: "done", status: poll.status };
    case "pending":
    case "authorization_pending":
    case "slow_down":
      return { kind: "wait", seconds: poll.state === "slow_down" ? Math.min(seconds + 5, 30) : seconds };
    case "expired":
      return { kind: "failed", message: "The sign-in code expired. Start again." };
    default:
      return { kind: "failed", message: `Sign-in ended: ${poll.state}` };
  }
}

// The arguments typed for a tool call: blank is an empty object, anything
// else must be a JSON object.
export function parseArguments(text: string): { value: Record<string, unknown> } | { error: string } {
  if (!text.trim()) return { value: {} };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { error: "Arguments are not valid JSON." };
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return { error: "Arguments must be a JSON object." };
  return { value: parsed as Record<string, unknown> };
}

