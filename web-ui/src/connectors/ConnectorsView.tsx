// The outside generation connectors: each one's saved accounts (use,
// rename, sign out, remove), signing in (in the browser, or with a device
// code for Dreamina), the credit balance where the provider reports one, and
// the tools of a connected connector with a way to try one. The view
// follows "mcp-connector-accounts-changed".

import { useCallback, useEffect, useRef, useState } from "react";
import { commands } from "../api/commands.gen";
import { listen } from "../ipc";
import { ErrorText } from "../ui/ErrorText";
import { failureText, useBusyRun } from "../ui/useBusyRun";
import { pageLocale } from "../account/account";
import "../projectsManage/older.css";
import {
  ACCOUNTS_CHANGED_EVENT,
  accountActions,
  accountName,
  balanceText,
  mergeStatus,
  nextPollStep,
  offersBalance,
  parseArguments,
  statusText,
  usesDeviceCode,
  type ConnectorBalance,
  type ConnectorStatus,
  type ConnectorTool,
  type LoginChallenge,
  type LoginPoll,
  type ToolReply,
} from "./connectors";

export function ConnectorsView() {
  const [statuses, setStatuses] = useState<ConnectorStatus[]>([]);
  const [error, setError] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    setStatuses((await commands.mcpConnectorStatus()) as ConnectorStatus[]);
  }, []);

  useEffect(() => {
    const stop = listen<ConnectorStatus>(ACCOUNTS_CHANGED_EVENT, (selection) => {
      if (selection && typeof selection === "object" && "id" in selection) setStatuses((list) => mergeStatus(list, selection));
    });
    refresh().catch((failure) => setError(failureText(failure)));
    return stop;
  }, [refresh]);

  return (
    <section className="manager-connectors" aria-label="Connectors" id="connectors">
      <h2>Connectors</h2>
      <ErrorText message={error} id="connectors-error" />
      <ul id="connectors-list">
        {statuses.map((status) => (
          <ConnectorRow key={status.id} status={status} onStatus={(next) => setStatuses((list) => mergeStatus(list, next))} />
        ))}
      </ul>
    </section>
  );
}

function ConnectorRow({ status, onStatus }: { status: ConnectorStatus; onStatus: (status: ConnectorStatus) => void }) {
  const id = status.id;
  const { busy, error, setError, run } = useBusyRun();
  const [signingIn, setSigningIn] = useState(false);
  const [challenge, setChallenge] = useState<LoginChallenge | null>(null);
  const [balance, setBalance] = useState<string | null>(null);
  const [tools, setTools] = useState<ConnectorTool[] | null>(null);
  const [renaming, setRenaming] = useState<{ key: string; label: string } | null>(null);
  const polling = useRef<{ stopped: boolean } | null>(null);
  const locale = pageLocale();

  useEffect(
    () => () => {
      if (polling.current) polling.current.stopped = true;
    },
    [],
  );

  const pollDeviceCode = async (interval: number, token: { stopped: boolean }) => {
    let wait = interval;
    for (;;) {
      await new Promise((resolve) => setTimeout(resolve, wait * 1000));
      if (token.stopped) return;
      const step = nextPollStep((await commands.mcpConnectorLoginPoll({ id })) as LoginPoll, interval);
      if (token.stopped) return;
      if (step.kind === "done") {
        if (step.status) onStatus(step.status);
        return;
      }
      if (step.kind === "failed") throw new Error(step.message);
      wait = step.seconds;
    }
  };

  // The sign-in waits for the browser, so it runs beside the other buttons:
  // only "Cancel" is offered while it is open.
  const signIn = async (accountKey: string | null) => {
    if (signingIn) return;
    setSigningIn(true);
    setError(null);
    const token = { stopped: false };
    polling.current = token;
    try {
      if (usesDeviceCode(id)) {
        const started = (await commands.mcpConnectorLoginStart({ id, locale, accountKey })) as LoginChallenge;
        setChallenge(started);
        await pollDeviceCode(started.poll_interval, token);
      } else {
        onStatus((await commands.mcpConnectorLogin({ id, locale, accountKey })) as ConnectorStatus);
      }
    } catch (failure) {
      if (!token.stopped) setError(failureText(failure));
    } finally {
      setChallenge(null);
      setSigningIn(false);
      if (polling.current === token) polling.current = null;
    }
  };

  const cancelSignIn = () => {
    if (polling.current) polling.current.stopped = true;
    void commands.mcpConnectorLoginCancel({ id }).catch((failure) => setError(failureText(failure)));
  };

  const select = (accountKey: string) =>
    void run(async () => {
      onStatus((await commands.mcpConnectorAccountSelect({ id, accountKey })) as ConnectorStatus);
    });
  const signOut = (accountKey: string) =>
    void run(async () => {
      await commands.mcpConnectorLogout({ id, accountKey });
      setTools(null);
      setBalance(null);
    });
  const remove = (accountKey: string) =>
    void run(async () => {
      await commands.mcpConnectorAccountRemove({ id, accountKey });
    });
  const saveLabel = () =>
    void run(async () => {
      if (!renaming) return;
      await commands.mcpConnectorAccountInfo({ id, accountKey: renaming.key, label: renaming.label.trim() });
      setRenaming(null);
    });
  const showBalance = () =>
    void run(async () => {
      try {
        setBalance(balanceText((await commands.mcpConnectorBalance({ id })) as ConnectorBalance));
      } catch (failure) {
        setBalance(failureText(failure));
      }
    });
  const showTools = () =>
    void run(async () => {
      setTools((await commands.mcpConnectorTools({ id })) as ConnectorTool[]);
    });

  const idle = busy || signingIn;
  return (
    <li className="connector" data-connector={id} data-connected={status.connected ? "true" : "false"}>
      <strong>{status.label}</strong> <span className="muted connector-state">{statusText(status)}</span>
      {status.detail && <p className="muted connector-detail">{status.detail}</p>}
      <ErrorText message={error} id={`connector-${id}-error`} />
      {status.accounts.length > 0 && (
        <ul className="connector-accounts">
          {status.accounts.map((account) => {
            const can = accountActions(status, account);
            return (
              <li key={account.key} data-key={account.key} data-connected={account.connected ? "true" : "false"}>
                {renaming?.key === account.key ? (
                  <form className="row" onSubmit={(e) => { e.preventDefault(); saveLabel(); }}>
                    <input className="connector-label-input" value={renaming.label} autoFocus onChange={(e) => setRenaming({ key: account.key, label: e.target.value })} />
                    <button type="submit" disabled={idle}>Save</button>
                    <button type="button" onClick={() => setRenaming(null)}>Cancel</button>
                  </form>
                ) : (
                  <>
                    <span className="connector-account-name">{accountName(account)}</span>{" "}
                    {!account.connected && <span className="muted">Signed out</span>}
                    {status.active_account === account.key ? <strong> (in use)</strong> : null}{" "}
                    {can.select && <button type="button" className="connector-select" onClick={() => select(account.key)} disabled={idle}>Use</button>}
                    <button type="button" className="connector-rename" onClick={() => setRenaming({ key: account.key, label: account.info.label ?? "" })} disabled={idle}>Rename…</button>
                    {can.signOut && <button type="button" className="connector-sign-out" onClick={() => signOut(account.key)} disabled={idle}>Sign Out</button>}
                    {can.reauthenticate && <button type="button" className="connector-reauthenticate" onClick={() => void signIn(account.key)} disabled={idle}>Sign In Again…</button>}
                    {can.remove && <button type="button" className="connector-remove" onClick={() => remove(account.key)} disabled={idle}>Remove</button>}
                  </>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {signingIn ? (
        <div className="connector-signing-in">
          {challenge ? (
            <p className="connector-challenge">
              Enter the code <strong className="connector-user-code">{challenge.user_code}</strong> at{" "}
              <span className="connector-verification-uri">{challenge.verification_uri}</span>
            </p>
          ) : (
            <p className="muted">{usesDeviceCode(id) ? "Starting the sign-in…" : "Finish signing in in your browser…"}</p>
          )}
          <button type="button" className="connector-cancel" onClick={cancelSignIn}>Cancel</button>
        </div>
      ) : (
        <button type="button" className="connector-sign-in" onClick={() => void signIn(null)} disabled={idle || status.setup_required}>Sign In…</button>
      )}
      {status.connected && offersBalance(id) && (
        <button type="button" className="connector-balance" onClick={showBalance} disabled={idle}>Balance</button>
      )}
      {status.connected && (
        <button type="button" className="connector-tools" onClick={showTools} disabled={idle}>Tools</button>
      )}
      {balance && <p className="connector-balance-text">{balance}</p>}
      {tools && status.connected && <ToolList tools={tools} />}
    </li>
  );
}

function ToolList({ tools }: { tools: ConnectorTool[] }) {
  const [chosen, setChosen] = useState<string | null>(null);
  const [args, setArgs] = useState("");
  const [reply, setReply] = useState<ToolReply | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  if (tools.length === 0) return <p className="muted connector-no-tools">No tools offered.</p>;

  const call = async () => {
    if (!chosen || busy) return;
    const parsed = parseArguments(args);
    if ("error" in parsed) {
      setError(parsed.error);
      return;
    }
    setBusy(true);
    setError(null);
    setReply(null);
    try {
      setReply((await commands.mcpConnectorCall({ name: chosen, arguments: parsed.value })) as ToolReply);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="connector-tool-list">
      <ul>
        {tools.map((tool) => (
          <li key={tool.name} data-tool={tool.name}>
            <button type="button" className="connector-tool" onClick={() => { setChosen(tool.name); setReply(null); setError(null); }} aria-pressed={chosen === tool.name}>
              {tool.name}
            </button>{" "}
            <span className="muted">{tool.description}</span>
          </li>
        ))}
      </ul>
      {chosen && (
        <form className="row connector-call" onSubmit={(e) => { e.preventDefault(); void call(); }}>
          <label>
            Arguments (JSON) <input className="connector-call-arguments" value={args} onChange={(e) => setArgs(e.target.value)} placeholder="{}" />
          </label>
          <button type="submit" className="connector-call-run" disabled={busy}>Call {chosen}</button>
        </form>
      )}
      <ErrorText message={error} />
      {reply && (
        <pre className="connector-call-reply" data-is-error={reply.is_error ? "true" : "false"}>
          {reply.text}
        </pre>
      )}
    </div>
  );
}
