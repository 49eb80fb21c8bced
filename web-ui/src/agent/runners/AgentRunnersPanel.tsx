// Where the agent runs and what it may reach: the hosted agent or a local
// command-line agent (its program, sign-in and model), command-line control
// of this application, and the outside connectors whose tools the agent can
// call.

import { useCallback, useEffect, useState } from "react";
import { useStore } from "zustand";
import { commands } from "../../api/commands.gen";
import { listen } from "../../ipc";
import { pageLocale } from "../../account/account";
import type { AccountsView } from "../../account/subscriptions";
import { ConnectorsView } from "../../connectors/ConnectorsView";
import { ErrorText } from "../../ui/ErrorText";
import { failureText } from "../../ui/useBusyRun";
import {
  CLI_LINK_PROMPT,
  HOSTED,
  INSTALL_PROGRESS_EVENT,
  PROVIDER_LABELS,
  RUNNER_PROVIDERS,
  defaultModel,
  failureWords,
  findProvider,
  installProgressText,
  logoutWords,
  pickableModels,
  providerView,
  runnerStore,
  selectRunner,
  statusFailureWords,
  type InstallProgress,
  type LocalAgentStatus,
  type LocalModel,
  type LocalRunnerProvider,
  type LoginResult,
  type ProviderStatus,
} from "./runners";
import "./runners.css";

export function AgentRunnersPanel() {
  const [status, setStatus] = useState<LocalAgentStatus | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const runner = useStore(runnerStore, (s) => s.runner);

  const refresh = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      setStatus((await commands.localAgentStatus()) as LocalAgentStatus);
    } catch (failure) {
      setStatus(null);
      setError(statusFailureWords(failureText(failure)));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const gemini = findProvider(status, "gemini");
  return (
    <section className="agent-runners" id="agent-runners" aria-labelledby="agent-runners-heading" data-loaded={status ? "true" : "false"}>
      <h3 id="agent-runners-heading">Runner</h3>
      <fieldset className="runner-choice">
        <legend>Run the agent's turns on</legend>
        <label>
          <input type="radio" name="agent-runner" value="hosted" id="runner-hosted" checked={runner.kind === "hosted"} onChange={() => selectRunner(HOSTED)} />{" "}
          The hosted agent
        </label>
        {RUNNER_PROVIDERS.map((provider) => {
          const found = findProvider(status, provider);
          const usable = found ? providerView(found).usable : false;
          const chosen = runner.kind === "local" && runner.provider === provider;
          return (
            <label key={provider}>
              <input
                type="radio"
                name="agent-runner"
                value={provider}
                id={`runner-${provider}`}
                checked={chosen}
                disabled={!usable && !chosen}
                onChange={() => selectRunner({ kind: "local", provider, model: null })}
              />{" "}
              {PROVIDER_LABELS[provider]} on this machine
            </label>
          );
        })}
      </fieldset>
      <button type="button" id="runners-refresh" onClick={() => void refresh()} disabled={loading}>
        {loading ? "Checking…" : "Refresh"}
      </button>
      <ErrorText message={error} id="runners-error" />
      {status && (
        <ul className="runner-providers" id="runner-providers">
          {RUNNER_PROVIDERS.map((provider) => {
            const found = findProvider(status, provider);
            return found ? <ProviderRow key={provider} status={found} onChanged={refresh} /> : null;
          })}
          {gemini?.unavailable_reason && (
            <li data-provider="gemini" className="runner-provider muted">
              <strong>{PROVIDER_LABELS.gemini}</strong>: {gemini.unavailable_reason}
            </li>
          )}
        </ul>
      )}
      <CliControl />
      <ConnectorsView />
    </section>
  );
}

function ProviderRow({ status, onChanged }: { status: ProviderStatus; onChanged: () => Promise<void> }) {
  const provider = status.provider as LocalRunnerProvider;
  const view = providerView(status);
  const runner = useStore(runnerStore, (s) => s.runner);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [signingIn, setSigningIn] = useState(false);
  const [code, setCode] = useState("");
  const [progress, setProgress] = useState<InstallProgress | null>(null);
  const [models, setModels] = useState<LocalModel[] | null>(null);
  const [subscription, setSubscription] = useState<string | null>(null);
  const chosen = runner.kind === "local" && runner.provider === provider ? runner : null;

  useEffect(
    () =>
      listen<InstallProgress>(INSTALL_PROGRESS_EVENT, (payload) => {
        if (payload && payload.provider === provider) setProgress(payload);
      }),
    [provider],
  );

  // Codex runs on the ChatGPT subscription: the account it uses is the
  // subscription's active one.
  useEffect(() => {
    if (provider !== "codex") return;
    let live = true;
    commands
      .subscriptionAccountAction({ action: { kind: "accounts" } })
      .then((answer) => {
        const accounts = answer as AccountsView;
        const active = accounts.accounts.find((a) => a.key === accounts.active);
        if (live) setSubscription(active ? `ChatGPT subscription: ${active.email ?? active.key}` : "No ChatGPT subscription connected");
      })
      .catch(() => live && setSubscription(null));
    return () => {
      live = false;
    };
  }, [provider, status.logged_in]);

  // The model picker fills once the agent can run turns.
  useEffect(() => {
    if (!view.usable) {
      setModels(null);
      return;
    }
    let live = true;
    commands
      .localAgentModels({ provider })
      .then((answer) => live && setModels(answer as LocalModel[]))
      .catch((failure) => live && setError(failureWords(provider, failureText(failure))));
    return () => {
      live = false;
    };
  }, [provider, view.usable]);

  const act = async (call: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    setNotice(null);
    try {
      await call();
    } catch (failure) {
      setError(failureWords(provider, failureText(failure)));
    } finally {
      setBusy(false);
    }
  };

  const install = () =>
    void act(async () => {
      setProgress(null);
      try {
        await commands.localAgentInstall({ provider });
      } finally {
        setProgress(null);
        await onChanged();
      }
    });

  // The sign-in waits for the user in the agent's own program, so only
  // Cancel is offered while it runs.
  const signIn = async () => {
    if (signingIn) return;
    setSigningIn(true);
    setError(null);
    setNotice(null);
    try {
      const result = (await commands.localAgentLogin({ provider, locale: pageLocale() })) as LoginResult;
      if (!result.ok) setError(result.detail ?? "Sign-in failed.");
    } catch (failure) {
      setError(failureWords(provider, failureText(failure)));
    } finally {
      setSigningIn(false);
      await onChanged();
    }
  };
  const cancelSignIn = () => void commands.localAgentCancelLogin({ provider }).catch((failure) => setError(failureText(failure)));
  const submitCode = () =>
    void commands
      .localAgentSubmitCode({ code: code.trim() })
      .then(() => setCode(""))
      .catch((failure) => setError(failureText(failure)));
  const signOut = () =>
    void act(async () => {
      const words = logoutWords((await commands.localAgentLogout({ provider })) as LoginResult);
      if (words) setNotice(words);
      if (chosen) selectRunner(HOSTED);
      await onChanged();
    });

  const pickable = models ? pickableModels(models) : [];
  const shownModel = chosen?.model ?? (models ? defaultModel(models) : null);
  return (
    <li
      className="runner-provider"
      data-provider={provider}
      data-installed={status.installed ? "true" : "false"}
      data-signed-in={status.logged_in ? "true" : "false"}
    >
      <strong>{PROVIDER_LABELS[provider]}</strong> <span className="runner-summary">{view.summary}</span>
      {status.path && <p className="muted runner-path">{status.path}</p>}
      {view.note && <p className="muted runner-note">{view.note}</p>}
      {subscription && <p className="muted runner-subscription">{subscription}</p>}
      <ErrorText message={error} id={`runner-${provider}-error`} />
      {notice && <p className="runner-notice">{notice}</p>}
      {progress && <p className="runner-install-progress" role="status">{installProgressText(progress)}</p>}
      {view.canInstall && (
        <button type="button" className="runner-install" onClick={install} disabled={busy}>
          Install {PROVIDER_LABELS[provider]}
        </button>
      )}
      {signingIn ? (
        <div className="runner-signing-in">
          <p className="muted">Finish signing in where {PROVIDER_LABELS[provider]} asks you to…</p>
          <form className="row" onSubmit={(e) => { e.preventDefault(); submitCode(); }}>
            <label>
              Code shown by the sign-in <input className="runner-code" value={code} onChange={(e) => setCode(e.target.value)} />
            </label>
            <button type="submit" disabled={!code.trim()}>Send code</button>
          </form>
          <button type="button" className="runner-cancel" onClick={cancelSignIn}>Cancel</button>
        </div>
      ) : (
        view.canSignIn && (
          <button type="button" className="runner-sign-in" onClick={() => void signIn()} disabled={busy}>Sign In…</button>
        )
      )}
      {view.canSignOut && (
        <button type="button" className="runner-sign-out" onClick={signOut} disabled={busy || signingIn}>Sign Out</button>
      )}
      {view.usable && models && (
        <label className="runner-model">
          Model{" "}
          <select
            className="runner-model-select"
            value={shownModel ?? ""}
            disabled={pickable.length === 0}
            onChange={(e) => selectRunner({ kind: "local", provider, model: e.target.value || null })}
          >
            {pickable.length === 0 && <option value="">No models offered</option>}
            {pickable.map((m) => (
              <option key={m.id} value={m.id} title={m.description}>
                {m.label}
                {m.is_default ? " (default)" : ""}
              </option>
            ))}
          </select>
        </label>
      )}
    </li>
  );
}

function CliControl() {
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    commands
      .getCliControlEnabled()
      .then((answer) => setEnabled(answer === true))
      .catch((failure) => setError(failureText(failure)));
  }, []);

  const toggle = async (next: boolean) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      setEnabled((await commands.setCliControlEnabled({ enabled: next, prompt: CLI_LINK_PROMPT })) === true);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="cli-control" id="cli-control" data-enabled={enabled === null ? "unknown" : String(enabled)}>
      <label>
        <input type="checkbox" id="cli-control-enabled" checked={enabled === true} disabled={enabled === null || busy} onChange={(e) => void toggle(e.target.checked)} />{" "}
        Command-line control: let the <code>tavik</code> command drive this application
      </label>
      <p className="muted">
        {enabled ? "On: the tavik command can start sessions in project windows." : "Off: the tavik command is refused."}
      </p>
      <ErrorText message={error} id="cli-control-error" />
    </div>
  );
}
