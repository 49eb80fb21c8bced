#!/usr/bin/env python3
"""Subscription accounts end to end: the real tavik-app on a display (run
under `xvfb-run -a`), driven through WebKitWebDriver, against the
product-server stand-in and a provider stand-in served here.

Usage: subscription_e2e.py <path to tavik-app> <path to product_server_stand_in>

Signed in to the product server, the project manager's account section
connects a ChatGPT subscription through the browser (a stand-in browser
follows the address the app opens to the loopback callback, and the
provider checks the exchange's PKCE verifier), lists the account and its
usage, then disconnects it and reports the provider's confirmation.
"""

import base64
import hashlib
import http.server
import json
import os
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

import shell_e2e
from shell_e2e import StandInApp, wait_until

STAND_IN = None  # set from the command line
CODEX_CLIENT = "codex-client"
AUTH_CLAIM = "https://api.test/auth"
PROFILE_CLAIM = "https://api.test/profile"
MINT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "openai", "mint_tokens.py")


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


class Provider:
    """The provider's authorization server and ChatGPT backend on loopback."""

    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.challenge = None
        self.token_reply = None
        self.key_set = {"keys": []}
        self.token_forms = []
        self.revocations = []
        self.usage_requests = []
        provider = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self, status, body=None):
                data = b"" if body is None else json.dumps(body).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                if path == "/.well-known/jwks.json":
                    with provider.lock:
                        return self.answer(200, provider.key_set)
                if path == "/.well-known/openid-configuration":
                    return self.answer(200, {"issuer": provider.origin,
                                             "revocation_endpoint": provider.origin + "/oauth/revoke"})
                if path == "/backend-api/wham/usage":
                    with provider.lock:
                        provider.usage_requests.append(dict(self.headers))
                    return self.answer(200, {"plan_type": "plus",
                                             "rate_limit": {"primary_window": {"used_percent": 12.5,
                                                                               "limit_window_seconds": 18000}}})
                return self.answer(404, {})

            def do_POST(self):
                path = urllib.parse.urlsplit(self.path).path
                length = int(self.headers.get("Content-Length", "0"))
                form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode()))
                if path == "/oauth/token":
                    with provider.lock:
                        provider.token_forms.append(form)
                        verifier = form.get("code_verifier", "")
                        digest = b64(hashlib.sha256(verifier.encode()).digest())
                        if form.get("grant_type") != "authorization_code" or digest != provider.challenge:
                            return self.answer(400, {"error": "invalid_grant"})
                        return self.answer(200, provider.token_reply)
                if path == "/oauth/revoke":
                    with provider.lock:
                        provider.revocations.append(form)
                    return self.answer(200)
                return self.answer(404, {})

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()

    def mint_id_token(self, claims):
        """Signs `claims` with PyJWT (an implementation independent of ours)
        and publishes the key; answers the token."""
        keys = [os.path.join(self.folder, name) for name in ("key.pem", "other.pem")]
        for key in keys:
            if not os.path.exists(key):
                subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                "-out", key], check=True, capture_output=True)
        order = {"key": keys[0], "other_key": keys[1], "tokens": [{"claims": claims, "headers": {"kid": "k1"}}]}
        minted = json.loads(subprocess.run([MINT], input=json.dumps(order), capture_output=True, text=True,
                                           check=True).stdout)
        jwk = dict(minted["jwk"], kid="k1")
        with self.lock:
            self.key_set = {"keys": [jwk]}
        return minted["tokens"][0]

    def answer_exchange(self, challenge, nonce):
        """The token reply for this attempt: a ChatGPT account's login."""
        now = int(time.time())
        account = {"chatgpt_account_id": "acct_1"}
        id_token = self.mint_id_token({"iss": self.origin, "aud": CODEX_CLIENT, "sub": "user-1", "exp": now + 3600,
                                       "iat": now - 10, "nonce": nonce, "email": "ada@example.com",
                                       AUTH_CLAIM: account})
        # The access token is the provider's own to check; its claims are read.
        access = ".".join([b64(b'{"alg":"RS256"}'),
                           b64(json.dumps({"sub": "user-1", "exp": now + 3600, AUTH_CLAIM: account,
                                           PROFILE_CLAIM: {"email": "ada@example.com"}}).encode()),
                           "c2ln"])
        with self.lock:
            self.challenge = challenge
            self.token_reply = {"access_token": access, "refresh_token": "refresh-1", "id_token": id_token,
                                "token_type": "Bearer", "expires_in": 3600, "scope": "openid profile email"}


class Subscriptions(StandInApp):
    """The tests run in name order against one user's folders."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="tavik-e2e-provider-")
        cls.provider = Provider(cls.scratch)
        try:
            super().setUpClass()
        except BaseException:
            cls.provider.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.provider.stop()

    @classmethod
    def stand_in_command(cls):
        configuration = {"enabled": True, "codex_credential_enabled": True, "codex_oauth_client_id": CODEX_CLIENT,
                         "models": []}
        return [STAND_IN, "--subscription-configuration", json.dumps(configuration)]

    @classmethod
    def more_env(cls, home):
        # The "browser": writes down the address the app opens.
        bin_dir = os.path.join(home, "bin")
        os.makedirs(bin_dir)
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w", encoding="utf-8") as f:
            f.write(f"#!/bin/sh\nprintf '%s' \"$1\" > '{home}/opened.part' && mv '{home}/opened.part' '{home}/opened'\n")
        os.chmod(opener, 0o755)
        origin = cls.provider.origin
        return {"PATH": bin_dir + ":" + os.environ["PATH"],
                "CODEX_HOME": os.path.join(home, "no-codex"),
                "TAVIK_PROVIDER_AUTH_ORIGIN": origin,
                "TAVIK_PROVIDER_API_RESOURCE": origin + "/v1/",
                "TAVIK_PROVIDER_CHATGPT_BACKEND": origin + "/backend-api/codex/",
                "TAVIK_PROVIDER_AUTH_CLAIM": AUTH_CLAIM,
                "TAVIK_PROVIDER_PROFILE_CLAIM": PROFILE_CLAIM,
                "TAVIK_PROVIDER_CODEX_CLIENT_ID": CODEX_CLIENT}

    def text_of(self, css):
        return self.session.run("return document.querySelector(arguments[0])?.textContent ?? null", css)

    def test_1_a_subscription_is_connected_listed_with_its_usage_and_disconnected(self):
        page = self.in_window("project-manager")
        status, answer = page.invoke("server_set_config", {"config": {"base_url": self.base_url, "api_key": ""}})
        self.assertEqual(status, "ok", answer)
        self.assertEqual(page.invoke("auth_request_otp", {"email": "ada@example.com", "locale": "en"})[0], "ok")
        status, user = page.invoke("auth_verify_otp", {"email": "ada@example.com", "code": "123456", "locale": "en"})
        self.assertEqual(status, "ok", user)
        wait_until(lambda: page.run("return !!document.getElementById('subscriptions-sign-in') && "
                                    "!document.getElementById('subscriptions-sign-in').disabled"),
                   what="the subscription section")

        self.click("#subscriptions-sign-in")
        opened = os.path.join(self.home, "opened")
        wait_until(lambda: os.path.exists(opened), what="the browser opened by the sign-in")
        with open(opened, encoding="utf-8") as f:
            url = urllib.parse.urlsplit(f.read())
        query = dict(urllib.parse.parse_qsl(url.query))
        self.assertEqual(url.path, "/oauth/authorize")
        self.assertEqual(query["client_id"], CODEX_CLIENT)
        self.assertEqual(query["code_challenge_method"], "S256")
        self.assertTrue(page.run("return !!document.getElementById('subscriptions-waiting')"))
        self.provider.answer_exchange(query["code_challenge"], query["nonce"])
        callback = query["redirect_uri"] + "?" + urllib.parse.urlencode({"code": "code-1", "state": query["state"]})
        with urllib.request.urlopen(callback, timeout=60) as tab:
            self.assertIn("Login complete", tab.read().decode())

        wait_until(lambda: page.run("return document.querySelector('#subscriptions-list li')?.dataset.phase") == "ready",
                   what="the connected account in the list", timeout=60)
        self.assertIn("ada@example.com", self.text_of("#subscriptions-list li"))
        self.assertIn("(in use)", self.text_of("#subscriptions-list li"))
        [form] = self.provider.token_forms
        self.assertEqual(form["client_id"], CODEX_CLIENT)

        self.click("#subscriptions-list li .subscription-usage")
        wait_until(lambda: self.text_of(".subscription-usage-text"), what="the account's usage")
        self.assertEqual(self.text_of(".subscription-usage-text"), "Plan plus. Usage: 12.5% used of 5 h")
        [asked] = self.provider.usage_requests
        self.assertEqual({k.lower(): v for k, v in asked.items()}["chatgpt-account-id"], "acct_1")

        self.click("#subscriptions-list li .subscription-disconnect")
        wait_until(lambda: self.text_of("#subscriptions-notice"), what="the disconnect's outcome")
        self.assertEqual(self.text_of("#subscriptions-notice"), "Disconnected; the provider confirmed the sign-out.")
        self.assertEqual(page.run("return document.querySelector('#subscriptions-list li')?.dataset.phase"),
                         "signed_out")
        self.assertEqual([r.get("token") for r in self.provider.revocations], ["refresh-1"])


if __name__ == "__main__":
    STAND_IN, = shell_e2e.take_arguments("subscription_e2e.py", "<product_server_stand_in>")
    unittest.main(verbosity=2)
