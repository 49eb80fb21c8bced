// What the page shows of its subscription accounts: the records the back
// end answers and their wording.

export type AccountPhase = "ready" | "refresh_pending" | "signed_out" | "reauthentication_required";

export type AccountsView = {
  revision: number;
  intent_epoch: number;
  active: string | null;
  accounts: { key: string; email: string | null; phase: AccountPhase }[];
};

export type UsageWindow = { used_percent: number | null; window_seconds: number | null; resets_at: number | null };
export type UsageLimit = {
  id: string;
  name: string | null;
  allowed: boolean | null;
  limit_reached: boolean | null;
  windows: UsageWindow[];
};
export type UsageRecord = { account_key: string; observed_at: number; plan_type: string | null; limits: UsageLimit[] };

const PHASES: Record<AccountPhase, string> = {
  ready: "Connected",
  refresh_pending: "Renewing…",
  signed_out: "Signed out",
  reauthentication_required: "Sign in again",
};

export function phaseLabel(phase: string): string {
  return PHASES[phase as AccountPhase] ?? phase;
}

function span(seconds: number): string {
  if (seconds % 86400 === 0) return `${seconds / 86400} d`;
  if (seconds % 3600 === 0) return `${seconds / 3600} h`;
  if (seconds % 60 === 0) return `${seconds / 60} min`;
  return `${seconds} s`;
}

function windowText(w: UsageWindow): string {
  const used = w.used_percent === null ? "usage unknown" : `${Math.round(w.used_percent * 10) / 10}% used`;
  return w.window_seconds === null ? used : `${used} of ${span(w.window_seconds)}`;
}

// One line: the plan, then each limit with its windows; a reached limit says so.
export function describeUsage(record: UsageRecord): string {
  const parts = record.limits.map((limit) => {
    const name = limit.name ?? (limit.id === "codex" ? "Usage" : limit.id);
    const windows = limit.windows.length ? limit.windows.map(windowText).join(", ") : "no limits reported";
    return `${name}: ${windows}${limit.limit_reached ? " (limit reached)" : ""}`;
  });
  const plan = record.plan_type ? `Plan ${record.plan_type}. ` : "";
  return plan + (parts.length ? parts.join("; ") : "No usage reported.");
}

export function revocationText(revocation: string): string {
  switch (revocation) {
    case "confirmed":
      return "Disconnected; the provider confirmed the sign-out.";
    case "unconfirmed":
      return "Disconnected on this device; the provider did not confirm the sign-out.";
    case "local_only":
      return "Disconnected on this device.";
    default:
      return "Disconnected.";
  }
}
