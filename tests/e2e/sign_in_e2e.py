#!/usr/bin/env python3
"""Sign-in end to end: the real tavik-app on a display (run under
`xvfb-run -a`), driven through WebKitWebDriver, against the product-server
stand-in on loopback.

Usage: sign_in_e2e.py <path to tavik-app> <path to product_server_stand_in>

The page signs in with an e-mail code and hears the identity event; after a
restart the cached identity still answers; signing out clears the refresh
token and the cached identity and empties the saved cookies.
"""

import os
import unittest

import shell_e2e
from shell_e2e import STARTUP_TIMEOUT, WRAPPER, StandInApp, wait_until

STAND_IN = None  # set from the command line
IDENTITY_EVENT = "tavik://auth-identity-changed"


class SignIn(StandInApp):
    """The tests run in name order against one user's folders."""

    @classmethod
    def stand_in_command(cls):
        return [STAND_IN, "--refresh-cookie"]

    def credential(self, name):
        return os.path.join(self.home, "config", "tavik", name)

    def saved_cookies(self):
        try:
            with open(self.credential("cookies.json"), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def restart(self):
        """Quits the application as the page confirms it, then starts it again
        on the same folders and waits for its pages."""
        page = self.in_window("main")
        page.run("setTimeout(() => window.__TAVIK_IPC__.invoke('confirm_app_quit'), 100)")
        wait_until(lambda: self.exit_status() is not None, timeout=STARTUP_TIMEOUT, what="the quit")
        self.assertEqual(self.exit_status(), 0, self.app_log())
        os.remove(self.status)
        session = self.session
        session.delete()
        session.start(WRAPPER)
        type(self).windows = self.find_windows()
        for handle in self.windows.values():
            session.switch_to(handle)
            wait_until(lambda: session.run("return document.getElementById('status')?.dataset.state") == "ready",
                       what="the page's own checks")

    def test_1_the_page_signs_in_by_email_code_and_hears_the_identity(self):
        page = self.in_window("main")
        status, answer = page.invoke("server_set_config", {"config": {"base_url": self.base_url, "api_key": ""}})
        self.assertEqual(status, "ok", answer)
        self.listen("main", IDENTITY_EVENT)

        self.assertEqual(page.invoke("auth_request_otp", {"email": "ada@example.com", "locale": "en"})[0], "ok")
        status, refused = page.invoke("auth_verify_otp", {"email": "ada@example.com", "code": "000000",
                                                          "locale": "en"})
        self.assertEqual(status, "err")
        status, user = page.invoke("auth_verify_otp", {"email": "ada@example.com", "code": "123456",
                                                       "locale": "en"})
        self.assertEqual(status, "ok", user)
        [heard] = self.heard("main", IDENTITY_EVENT)
        self.assertEqual(heard["user_id"], "user-ada")
        self.assertEqual(page.invoke("auth_cached_identity")[1]["user_id"], "user-ada")
        self.assertTrue(os.path.isfile(self.credential("refresh_token_v2")))
        self.assertEqual(os.stat(self.credential("refresh_token_v2")).st_mode & 0o777, 0o600)
        # The server's refresh cookie is saved too, soon after the sign-in.
        wait_until(lambda: "refresh_token" in self.saved_cookies(), what="the saved refresh cookie")
        self.assertEqual(os.stat(self.credential("cookies.json")).st_mode & 0o777, 0o600)

    def test_2_after_a_restart_the_cached_identity_answers_and_sign_out_clears_it(self):
        self.restart()
        page = self.in_window("main")
        status, cached = page.invoke("auth_cached_identity")
        self.assertEqual(status, "ok", cached)
        self.assertEqual(cached["user_id"], "user-ada")
        # The refresh token from the last run signs the new one in again.
        status, me = page.invoke("auth_get_me", {"locale": "en"})
        self.assertEqual(status, "ok", me)
        self.assertEqual(me["user_id"], "user-ada")

        self.listen("main", IDENTITY_EVENT)
        self.assertEqual(page.invoke("auth_logout"), ["ok", None])
        self.assertIsNone(self.heard("main", IDENTITY_EVENT)[0])
        self.assertEqual(page.invoke("auth_cached_identity"), ["ok", None])
        for name in ("refresh_token_v2", "last_identity.json"):
            self.assertFalse(os.path.exists(self.credential(name)), name)
        # The cookie jar is emptied and written again in the background.
        wait_until(lambda: "refresh_token" not in self.saved_cookies(), what="the emptied cookie file")


if __name__ == "__main__":
    STAND_IN, = shell_e2e.take_arguments("sign_in_e2e.py", "<product_server_stand_in>")
    unittest.main(verbosity=2)
