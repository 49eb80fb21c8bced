// The account: signing in by an e-mail code or in the browser, the
// signed-in person's profile (with the server's choices for its answers),
// and signing out. The view follows "tavik://auth-identity-changed".

import { useEffect, useState } from "react";
import { commands } from "../api/commands.gen";
import { listen } from "../ipc";
import { ErrorText } from "../ui/ErrorText";
import { useBusyRun } from "../ui/useBusyRun";
import { SubscriptionAccounts } from "./SubscriptionAccounts";
import "../projectsManage/older.css";
import { emailProblem, formOf, normaliseCode, optionLists, pageLocale, PROFILE_FIELDS, PROFILE_LABELS, profilePatch, type ProfileForm, type UserRecord } from "./account";

export const IDENTITY_EVENT = "tavik://auth-identity-changed";

export function AccountView() {
  const [user, setUser] = useState<UserRecord | null>(null);
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [codeSent, setCodeSent] = useState(false);
  const [profile, setProfile] = useState<ProfileForm | null>(null);
  const [choices, setChoices] = useState<ReturnType<typeof optionLists>>({});
  const { busy, error, run } = useBusyRun();
  const locale = pageLocale();

  useEffect(() => {
    const stop = listen<UserRecord | null>(IDENTITY_EVENT, (who) => {
      setUser(who);
      if (!who) setProfile(null);
    });
    void commands.authGetMe({ locale }).then(
      (who) => setUser((current) => current ?? (who as UserRecord | null) ?? null),
      // Not reachable or not configured yet: the page offers the sign-in, which says what fails.
      () => undefined,
    );
    return stop;
  }, [locale]);

  const sendCode = () =>
    void run(async () => {
      const problem = emailProblem(email);
      if (problem) throw new Error(problem);
      await commands.authRequestOtp({ email: email.trim(), locale });
      setCodeSent(true);
    });

  const verify = () =>
    void run(async () => {
      const who = (await commands.authVerifyOtp({ email: email.trim(), code: normaliseCode(code), locale })) as UserRecord;
      setUser(who);
      setCode("");
      setCodeSent(false);
    });

  const browser = () =>
    void run(async () => {
      setUser((await commands.authGoogleLogin({ locale })) as UserRecord);
    });

  const editProfile = () =>
    void run(async () => {
      if (!user) return;
      setChoices(optionLists(await commands.authProfileOptions({ locale })));
      setProfile(formOf(user));
    });

  const saveProfile = () =>
    void run(async () => {
      if (!user || !profile) return;
      const patch = profilePatch(user, profile);
      if ("error" in patch) throw new Error(String(patch.error));
      if (Object.keys(patch).length) setUser((await commands.authUpdateProfile({ patch, locale })) as UserRecord);
      setProfile(null);
    });

  const signOut = () =>
    void run(async () => {
      await commands.authLogout();
      setUser(null);
      setProfile(null);
    });

  return (
    <section className="manager-account" aria-label="Account" id="account" data-signed-in={user ? "true" : "false"} data-user-id={user?.user_id ?? ""}>
      <h2>Account</h2>
      <ErrorText message={error} id="account-error" />
      {user ? (
        <>
          <p id="account-who">
            Signed in as <strong>{user.name || user.email}</strong> ({user.email})
          </p>
          {profile ? (
            <form className="account-profile" id="account-profile" onSubmit={(e) => { e.preventDefault(); saveProfile(); }}>
              {PROFILE_FIELDS.map((field) => {
                const list = choices[field];
                return (
                  <label key={field}>
                    {PROFILE_LABELS[field]}{" "}
                    {list ? (
                      <select id={`account-${field}`} value={profile[field]} onChange={(e) => setProfile({ ...profile, [field]: e.target.value })}>
                        <option value="">—</option>
                        {list.map((o) => (
                          <option key={o.value} value={o.value}>{o.label}</option>
                        ))}
                      </select>
                    ) : (
                      <input id={`account-${field}`} value={profile[field]} onChange={(e) => setProfile({ ...profile, [field]: e.target.value })} />
                    )}
                  </label>
                );
              })}
              <button type="submit" id="account-profile-save" disabled={busy}>Save Profile</button>
              <button type="button" onClick={() => setProfile(null)}>Cancel</button>
            </form>
          ) : (
            <button type="button" id="account-edit" onClick={editProfile} disabled={busy}>Edit Profile…</button>
          )}
          <button type="button" id="account-sign-out" onClick={signOut} disabled={busy}>Sign Out</button>
          <SubscriptionAccounts key={user.user_id} />
        </>
      ) : (
        <>
          <form className="row" onSubmit={(e) => { e.preventDefault(); if (codeSent) verify(); else sendCode(); }}>
            <label>
              E-mail <input id="account-email" type="email" autoComplete="email" value={email} onChange={(e) => { setEmail(e.target.value); setCodeSent(false); }} />
            </label>
            {codeSent && (
              <label>
                Code <input id="account-code" inputMode="numeric" autoComplete="one-time-code" value={code} autoFocus onChange={(e) => setCode(e.target.value)} />
              </label>
            )}
            <button type="submit" id={codeSent ? "account-verify" : "account-send-code"} disabled={busy}>
              {codeSent ? "Sign In" : "Send Code"}
            </button>
          </form>
          {codeSent && <p className="muted" id="account-code-sent">We sent a sign-in code to {email.trim()}.</p>}
          <button type="button" id="account-browser" onClick={browser} disabled={busy}>Sign In in the Browser…</button>
        </>
      )}
    </section>
  );
}
