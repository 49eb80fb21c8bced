import { describe, expect, it } from "vitest";
import {
  accountActions,
  accountName,
  balanceText,
  mergeStatus,
  nextPollStep,
  offersBalance,
  parseArguments,
  statusText,
  usesDeviceCode,
  type ConnectorAccount,
  type ConnectorStatus,
} from "../src/connectors/connectors";

const account = (key: string, connected: boolean, info: Partial<ConnectorAccount["info"]> = {}, provider: string | null = null): ConnectorAccount => ({
  key,
  account: provider,
  connected,
  info: { label: null, provider_id: null, provider_name: null, ...info },
});

const status = (over: Partial<ConnectorStatus> = {}): ConnectorStatus => ({
  id: "kling",
  label: "Kling",
  connected: false,
  setup_required: false,
  account: null,
  accounts: [],
  active_account: null,
  detail: null,
  ...over,
});

describe("connector accounts", () => {
  it("names an account by label, then provider name, id or account, then key", () => {
    expect(accountName(account("abcdef123456", true, { label: " Studio ", provider_name: "P" }))).toBe("Studio");
    expect(accountName(account("abcdef123456", true, { label: " ", provider_name: "Pat" }))).toBe("Pat");
    expect(accountName(account("abcdef123456", true, { provider_id: "u-9" }))).toBe("u-9");
    expect(accountName(account("abcdef123456", true, {}, "acct"))).toBe("acct");
    expect(accountName(account("abcdef123456", true))).toBe("Account abcdef12");
  });

  it("offers use only for a signed-in account not in use, and removal only when signed out", () => {
    const s = status({ connected: true, active_account: "a", accounts: [account("a", true), account("b", true), account("c", false)] });
    expect(accountActions(s, s.accounts[0])).toEqual({ select: false, signOut: true, remove: false, reauthenticate: false });
    expect(accountActions(s, s.accounts[1])).toEqual({ select: true, signOut: true, remove: false, reauthenticate: false });
    expect(accountActions(s, s.accounts[2])).toEqual({ select: false, signOut: false, remove: true, reauthenticate: true });
  });

  it("words the connector state", () => {
    expect(statusText(status({ setup_required: true, id: "dreamina" }))).toBe("Needs setup");
    expect(statusText(status({ connected: true }))).toBe("Connected");
    expect(statusText(status({ accounts: [account("a", false)] }))).toBe("Signed out");
    expect(statusText(status())).toBe("Not connected");
  });

  it("knows which connectors use a device code or report a balance", () => {
    expect(["higgsfield", "magnific", "runway", "kling", "dreamina", "artlist"].filter(usesDeviceCode)).toEqual(["dreamina"]);
    expect(["higgsfield", "magnific", "runway", "kling", "dreamina", "artlist"].filter(offersBalance)).toEqual(["higgsfield", "magnific", "runway", "kling"]);
    expect(balanceText({ id: "kling", credits: 12.345, plan: "pro" })).toBe("12.35 credits (pro)");
    expect(balanceText({ id: "kling", credits: null, plan: null })).toBe("unknown credits");
  });
});

describe("accounts-changed events", () => {
  it("replaces the connector's status, keeps the others, and drops an older revision", () => {
    const list = [status({ id: "runway", label: "Runway" }), status({ selection_revision: 4 })];
    const newer = status({ connected: true, selection_revision: 5 });
    const merged = mergeStatus(list, newer);
    expect(merged[0]).toBe(list[0]);
    expect(merged[1]).toBe(newer);
    expect(mergeStatus(merged, status({ selection_revision: 3 }))[1]).toBe(newer);
    // A command's own answer carries no revision and always applies.
    const answered = status({ connected: false });
    expect(mergeStatus(merged, answered)[1]).toBe(answered);
    expect(mergeStatus([], newer)).toEqual([newer]);
  });
});

describe("device-code polling", () => {
  it("waits, finishes or fails by the server's state", () => {
    const done = status({ id: "dreamina", connected: true });
    expect(nextPollStep({ state: "pending", status: null }, 3)).toEqual({ kind: "wait", seconds: 3 });
    expect(nextPollStep({ state: "pending", status: null }, 0)).toEqual({ kind: "wait", seconds: 2 });
    expect(nextPollStep({ state: "pending", status: null }, 1e9)).toEqual({ kind: "wait", seconds: 30 });
    expect(nextPollStep({ state: "slow_down", status: null }, 5)).toEqual({ kind: "wait", seconds: 10 });
    expect(nextPollStep({ state: "connected", status: done }, 2)).toEqual({ kind: "done", status: done });
    expect(nextPollStep({ state: "expired", status: null }, 2).kind).toBe("failed");
    expect(nextPollStep({ state: "denied", status: null }, 2)).toEqual({ kind: "failed", message: "Sign-in ended: denied" });
  });
});

describe("tool call arguments", () => {
  it("accepts blank or a JSON object and refuses the rest", () => {
    expect(parseArguments("  ")).toEqual({ value: {} });
    expect(parseArguments('{"prompt": "a cat"}')).toEqual({ value: { prompt: "a cat" } });
    expect(parseArguments("[1]")).toEqual({ error: "Arguments must be a JSON object." });
    expect(parseArguments("null")).toEqual({ error: "Arguments must be a JSON object." });
    expect(parseArguments("{oops")).toEqual({ error: "Arguments are not valid JSON." });
  });
});
