// The ChatGPT subscriptions of the signed-in person: the accounts kept on
// this device with their phase, a sign-in in the browser, each account's
// usage windows, and signing an account out of this device. Every action
// sends back the store's intent epoch it was shown, so an action taken on
// a stale list is refused instead of touching another account.

import { useCallback, useEffect, useState } from "react";
import { commands } from "../api/commands.gen";
import { ErrorText } from "../ui/ErrorText";
import { failureText, useBusyRun } from "../ui/useBusyRun";
import { pageLocale } from "./account";
import { describeUsage, phaseLabel, revocationText, type AccountsView, type UsageRecord } from "./subscriptions";

const act = (action: Record<string, unknown>) => commands.subscriptionAccountAction({ action });

export function SubscriptionAccounts() {
  const [view, setView] = useState<AccountsView | null>(null);
  const [usage, setUsage] = useState<Record<string, string>>({});
  const [notice, setNotice] = useState<string | null>(null);
  const [signingIn, setSigningIn] = useState(false);
  const { busy, error, setError, run } = useBusyRun();
  const locale = pageLocale();

  const refresh = useCallback(async () => {
    setView((await act({ kind: "accounts" })) as AccountsView);
  }, []);

  useEffect(() => {
    refresh().catch((failure) => setError(failureText(failure)));
  }, [refresh]);

  // The sign-in waits for the browser, so it runs beside the other buttons:
  // only "Cancel" is offered while it is open.
  const signIn = async () => {
    if (!view || signingIn) return;
    setSigningIn(true);
    setError(null);
    setNotice(null);
    try {
      setView((await act({ kind: "sign_in", intent_epoch: view.intent_epoch, locale })) as AccountsView);
    } catch (failure) {
      setError(failureText(failure));
      await refresh().catch(() => undefined);
    } finally {
      setSigningIn(false);
    }
  };

  const cancelSignIn = () => void act({ kind: "cancel_sign_in" }).catch((failure) => setError(failureText(failure)));

  const showUsage = (key: string) =>
    void run(async () => {
      try {
        const record = (await act({ kind: "usage", account_key: key })) as UsageRecord;
        setUsage((shown) => ({ ...shown, [key]: describeUsage(record) }));
      } catch (failure) {
        setUsage((shown) => ({ ...shown, [key]: failureText(failure) }));
      }
    });

  const select = (key: string) =>
    void run(async () => {
      if (!view) return;
      setView((await act({ kind: "select", account_key: key, intent_epoch: view.intent_epoch })) as AccountsView);
    });

  const disconnect = (key: string) =>
    void run(async () => {
      if (!view) return;
      const answer = (await act({ kind: "disconnect", account_key: key, intent_epoch: view.intent_epoch })) as {
        accounts: AccountsView;
        revocation: string;
      };
      setView(answer.accounts);
      setNotice(revocationText(answer.revocation));
    });

  return (
    <section className="manager-subscriptions" aria-label="Subscriptions" id="subscriptions">
      <h3>ChatGPT Subscriptions</h3>
      <ErrorText message={error} id="subscriptions-error" />
      {notice && (
        <p id="subscriptions-notice" className="muted">
          {notice}
        </p>
      )}
      {view && view.accounts.length === 0 && <p className="muted">No subscription is connected on this device.</p>}
      {view && view.accounts.length > 0 && (
        <ul id="subscriptions-list">
          {view.accounts.map((account) => (
            <li key={account.key} data-key={account.key} data-phase={account.phase}>
              <span className="subscription-email">{account.email ?? "Subscription account"}</span>{" "}
              <span className="muted">{phaseLabel(account.phase)}</span>
              {view.active === account.key ? <strong> (in use)</strong> : null}{" "}
              {view.active !== account.key && account.phase === "ready" && (
                <button type="button" className="subscription-select" onClick={() => select(account.key)} disabled={busy || signingIn}>
                  Use
                </button>
              )}
              <button type="button" className="subscription-usage" onClick={() => showUsage(account.key)} disabled={busy || signingIn}>
                Usage
              </button>
              {account.phase !== "signed_out" && (
                <button type="button" className="subscription-disconnect" onClick={() => disconnect(account.key)} disabled={busy || signingIn}>
                  Disconnect
                </button>
              )}
              {usage[account.key] && <p className="subscription-usage-text">{usage[account.key]}</p>}
            </li>
          ))}
        </ul>
      )}
      {signingIn ? (
        <>
          <p className="muted" id="subscriptions-waiting">Finish signing in in your browser…</p>
          <button type="button" id="subscriptions-cancel" onClick={cancelSignIn}>Cancel</button>
        </>
      ) : (
        <button type="button" id="subscriptions-sign-in" onClick={() => void signIn()} disabled={busy || !view}>
          Connect a Subscription…
        </button>
      )}
    </section>
  );
}
