import { beforeEach, describe, expect, it } from "vitest";
import {
  HOSTED,
  defaultModel,
  failureWords,
  installProgressText,
  logoutWords,
  providerView,
  readRunner,
  runnerModelId,
  runnerStore,
  selectRunner,
  selectedRunner,
  statusFailureWords,
  type LocalModel,
  type ProviderStatus,
} from "../src/agent/runners/runners";

const status = (over: Partial<ProviderStatus>): ProviderStatus => ({
  provider: "claude",
  installed: false,
  path: null,
  version: null,
  logged_in: false,
  account: null,
  plan: null,
  auth_method: null,
  detail: null,
  unavailable_reason: null,
  ...over,
});

describe("a provider's status in words", () => {
  it("says where it looks when the program is missing, and offers an install only for Claude Code", () => {
    const claude = providerView(status({}));
    expect(claude.summary).toBe("Not installed");
    expect(claude.note).toContain("`claude` on your PATH");
    expect(claude.note).toContain("~/.local/bin");
    expect(claude.note).toContain("On Linux tavik installs none");
    expect(claude).toMatchObject({ canInstall: true, canSignIn: false, usable: false });
    const codex = providerView(status({ provider: "codex" }));
    expect(codex.note).toContain("`codex`");
    expect(codex.canInstall).toBe(false);
  });

  it.each([
    [{ installed: true, version: "2.1.295" }, "Installed 2.1.295, not signed in", { canSignIn: true, canSignOut: false, usable: false }],
    [{ installed: true, logged_in: true, account: "ada@example.com", plan: "max" }, "Signed in as ada@example.com (max)", { canSignIn: false, canSignOut: true, usable: true }],
    [{ installed: true, logged_in: true }, "Signed in as an account", { usable: true }],
  ])("%j reads %s", (over, summary, flags) => {
    const view = providerView(status(over));
    expect(view.summary).toBe(summary);
    expect(view).toMatchObject(flags);
  });

  it("says why the list is missing, and what a server without subscriptions means", () => {
    expect(statusFailureWords("not authenticated (no active session)")).toContain("Sign in to Tavik first");
    expect(statusFailureWords("disk full")).toBe("disk full");
    expect(providerView(status({ provider: "codex", installed: true, unavailable_reason: "not_configured" })).note).toContain("does not offer ChatGPT subscription");
  });

  it("an unavailable provider is never usable, even installed and signed in", () => {
    const view = providerView(status({ provider: "gemini", installed: true, logged_in: true, unavailable_reason: "disabled" }));
    expect(view).toMatchObject({ usable: false, canSignIn: false, note: "disabled" });
  });
});

describe("install progress and failures", () => {
  it.each([
    [{ phase: "downloading", received: 0, total: 200_000_000 }, "Downloading 0.0 of 200.0 MB (0%)"],
    [{ phase: "downloading", received: 50_000_000, total: 200_000_000 }, "Downloading 50.0 of 200.0 MB (25%)"],
    [{ phase: "downloading", received: 3_000_000, total: null }, "Downloading 3.0 MB"],
    [{ phase: "installing", received: 9, total: 9 }, "Installing Claude Code…"],
  ] as const)("%j", (progress, text) => {
    expect(installProgressText({ provider: "claude", ...progress })).toBe(text);
  });

  it("turns the back end's codes into words and passes other texts through", () => {
    expect(failureWords("claude", "CLAUDE_LOGIN_CANCELLED")).toBe("Sign-in cancelled.");
    expect(failureWords("claude", "this platform is not supported")).toContain("no Claude Code build to install");
    expect(failureWords("claude", "claude is not set up")).toContain("is not installed");
    expect(failureWords("codex", "local_agent_not_installed: codex")).toContain("`codex`");
    expect(failureWords("claude", "download did not match its published checksum (ab)")).toBe("download did not match its published checksum (ab)");
  });

  it("a failed sign-out shows the program's words; an unconfirmed revocation is said", () => {
    expect(logoutWords({ ok: true, detail: null })).toBeNull();
    expect(logoutWords({ ok: true, detail: "remote_revocation_unconfirmed" })).toContain("did not confirm");
    expect(logoutWords({ ok: false, detail: "not logged in" })).toBe("Sign-out failed: not logged in");
    expect(logoutWords({ ok: false, detail: "" })).toBe("Sign-out failed.");
  });
});

describe("the chosen runner", () => {
  beforeEach(() => runnerStore.setState({ runner: HOSTED }));

  it("names the model of the chat's request", () => {
    expect(runnerModelId(HOSTED)).toBeUndefined();
    expect(runnerModelId({ kind: "local", provider: "claude", model: null })).toBe("local:claude");
    expect(runnerModelId({ kind: "local", provider: "codex", model: "gpt-5:high" })).toBe("local:codex:gpt-5:high");
  });

  it("is what selectedRunner answers after a choice", () => {
    selectRunner({ kind: "local", provider: "claude", model: "opus" });
    expect(selectedRunner()).toEqual({ kind: "local", provider: "claude", model: "opus" });
    selectRunner(HOSTED);
    expect(selectedRunner()).toEqual(HOSTED);
  });

  it.each([
    [null, HOSTED],
    ["not json", HOSTED],
    ['{"kind":"local","provider":"gemini"}', HOSTED],
    ['{"kind":"local","provider":"codex","model":""}', { kind: "local", provider: "codex", model: null }],
    ['{"kind":"local","provider":"claude","model":"sonnet"}', { kind: "local", provider: "claude", model: "sonnet" }],
  ])("a stored %s reads back as %j", (text, runner) => {
    expect(readRunner(text)).toEqual(runner);
  });

  it("defaults to the account's default model among the ones it may use", () => {
    const m = (id: string, is_default: boolean, available?: boolean): LocalModel => ({ id, label: id, description: "", is_default, effort_levels: [], default_effort: null, available });
    expect(defaultModel([m("a", false), m("b", true)])).toBe("b");
    expect(defaultModel([m("a", false), m("b", true, false)])).toBe("a");
    expect(defaultModel([])).toBeNull();
  });
});
