#!/usr/bin/env python3
"""Connectors end to end: the real tavik-app on a display (run under
`xvfb-run -a`), driven through WebKitWebDriver, against a stand-in Kling
served here.

Usage: connectors_e2e.py <path to tavik-app>

The project manager's Connectors section signs in to Kling in the browser:
a stand-in browser follows the address the app opens, through the stand-in's
authorization page, straight back to the app's loopback callback. The
stand-in serves the protected-resource and authorization-server metadata,
client registration, the token endpoint and an MCP endpoint that checks the
bearer and answers initialize, tools/list and tools/call (with Kling's
identity tool). The page hears "mcp-connector-accounts-changed", lists the
connector's tools and calls one.
"""

import http.server
import json
import os
import threading
import unittest
import urllib.parse

import shell_e2e
from shell_e2e import RunningApp, wait_until

ACCESS_TOKEN = "kling-access-1"
EVENT = "mcp-connector-accounts-changed"
DREAMINA_TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "dreamina", "dreamina-canvas")
DREAMINA_SITE = "https://dreamina.capcut.com"


class Kling:
    """The provider's OAuth server and MCP endpoint on loopback."""

    def __init__(self):
        self.lock = threading.Lock()
        self.registrations = []
        self.token_forms = []
        self.calls = []
        self.refused = 0
        kling = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self, status, body=None, headers=()):
                data = b"" if body is None else json.dumps(body).encode()
                self.send_response(status)
                if body is not None:
                    self.send_header("Content-Type", "application/json")
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def body(self):
                length = int(self.headers.get("Content-Length", "0"))
                return self.rfile.read(length).decode()

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                origin = kling.origin
                if url.path.startswith("/.well-known/oauth-protected-resource"):
                    return self.answer(200, {"resource": origin + "/mcp", "authorization_servers": [origin]})
                if url.path == "/.well-known/oauth-authorization-server":
                    return self.answer(200, {"issuer": origin,
                                             "authorization_endpoint": origin + "/authorize",
                                             "token_endpoint": origin + "/token",
                                             "registration_endpoint": origin + "/register",
                                             "code_challenge_methods_supported": ["S256"]})
                if url.path == "/authorize":
                    query = dict(urllib.parse.parse_qsl(url.query))
                    back = query["redirect_uri"] + "?" + urllib.parse.urlencode(
                        {"code": "code-1", "state": query.get("state", "")})
                    return self.answer(302, None, [("Location", back)])
                return self.answer(404, {})

            def do_POST(self):
                url = urllib.parse.urlsplit(self.path)
                text = self.body()
                if url.path == "/register":
                    with kling.lock:
                        kling.registrations.append(json.loads(text))
                    return self.answer(201, {"client_id": "kling-client"})
                if url.path == "/token":
                    form = dict(urllib.parse.parse_qsl(text))
                    with kling.lock:
                        kling.token_forms.append(form)
                    if form.get("grant_type") != "authorization_code" or form.get("code") != "code-1" \
                            or not form.get("code_verifier"):
                        return self.answer(400, {"error": "invalid_grant"})
                    return self.answer(200, {"access_token": ACCESS_TOKEN, "token_type": "Bearer",
                                             "expires_in": 3600, "refresh_token": "kling-refresh-1"})
                if url.path == "/mcp":
                    return self.mcp(text)
                return self.answer(404, {})

            def do_DELETE(self):
                return self.answer(405 if urllib.parse.urlsplit(self.path).path == "/mcp" else 404, None)

            def mcp(self, text):
                if self.headers.get("Authorization") != "Bearer " + ACCESS_TOKEN:
                    with kling.lock:
                        kling.refused += 1
                    metadata = kling.origin + "/.well-known/oauth-protected-resource/mcp"
                    return self.answer(401, {}, [("WWW-Authenticate", f'Bearer resource_metadata="{metadata}"')])
                message = json.loads(text)
                if "id" not in message:
                    return self.answer(202, None)
                method = message.get("method")
                if method == "initialize":
                    result = {"protocolVersion": "2025-06-18", "capabilities": {"tools": {}},
                              "serverInfo": {"name": "kling-stand-in", "version": "1"}}
                elif method == "tools/list":
                    result = {"tools": [
                        {"name": "who_am_i", "description": "The signed-in user",
                         "inputSchema": {"type": "object", "properties": {}}},
                        {"name": "echo_prompt", "description": "Repeats the prompt",
                         "inputSchema": {"type": "object", "properties": {"prompt": {"type": "string"}}}}]}
                elif method == "tools/call":
                    params = message.get("params", {})
                    with kling.lock:
                        kling.calls.append(params)
                    if params.get("name") == "who_am_i":
                        identity = {"user": {"userId": 4242}}
                        result = {"content": [{"type": "text", "text": json.dumps(identity)}],
                                  "structuredContent": identity}
                    elif params.get("name") == "echo_prompt":
                        prompt = params.get("arguments", {}).get("prompt", "")
                        result = {"content": [{"type": "text", "text": "echo: " + prompt}]}
                    else:
                        result = {"content": [{"type": "text", "text": "no such tool"}], "isError": True}
                else:
                    return self.answer(200, {"jsonrpc": "2.0", "id": message["id"],
                                             "error": {"code": -32601, "message": "method not found"}})
                return self.answer(200, {"jsonrpc": "2.0", "id": message["id"], "result": result})

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()


class Connectors(RunningApp):
    """The tests run in name order against one user's folders."""

    @classmethod
    def setUpClass(cls):
        cls.kling = Kling()
        try:
            super().setUpClass()
        except BaseException:
            cls.kling.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.kling.stop()

    @classmethod
    def more_env(cls, home):
        # The "browser": notes the address and follows it, redirects and all,
        # to the app's loopback callback.
        bin_dir = os.path.join(home, "bin")
        os.makedirs(bin_dir)
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w", encoding="utf-8") as f:
            # Only loopback addresses are followed: Dreamina's sign-in page
            # is a real site and stays unvisited.
            f.write(f"#!/bin/sh\nprintf '%s' \"$1\" > '{home}/opened'\n"
                    f"case \"$1\" in http://127.0.0.1:*) curl -s -L -o '{home}/result.html' \"$1\" & ;; esac\n")
        os.chmod(opener, 0o755)
        os.makedirs(os.path.join(home, "dreamina-fixtures"))
        return {"PATH": bin_dir + ":" + os.environ["PATH"],
                "TAVIK_MCP_ENDPOINT_KLING": cls.kling.origin + "/mcp",
                "TAVIK_MCP_CLIENT_URI": "https://tavik.test",
                "TAVIK_DREAMINA_CLI": DREAMINA_TOOL,
                "DREAMINA_FAKE_FIXTURES": os.path.join(home, "dreamina-fixtures")}

    def dreamina_answer(self, name, data=None, error=None):
        """The stand-in Dreamina tool's reply to `name` from now on."""
        body = {"ok": False, "error": error} if error else {"ok": True, "data": data}
        path = os.path.join(self.home, "dreamina-fixtures", name + ".stdout")
        with open(path + ".part", "w", encoding="utf-8") as f:
            json.dump(body, f)
        os.replace(path + ".part", path)

    def kling_row(self):
        return ".connector[data-connector='kling']"

    def text_of(self, css):
        return self.session.run("return document.querySelector(arguments[0])?.textContent ?? null", css)

    def test_1_the_page_signs_in_lists_tools_and_calls_one(self):
        page = self.in_window("project-manager")
        row = self.kling_row()
        wait_until(lambda: page.run("return !!document.querySelector(arguments[0] + ' .connector-sign-in')", row),
                   what="the Kling connector in the page")
        self.assertEqual(page.run("return document.querySelector(arguments[0]).dataset.connected", row), "false")
        self.assertEqual(page.run("return [...document.querySelectorAll('#connectors-list > li')]"
                                  ".map(li => li.dataset.connector)"),
                         ["higgsfield", "magnific", "runway", "kling", "dreamina", "artlist"])
        self.listen("project-manager", EVENT)

        page = self.in_window("project-manager")
        self.click(row + " .connector-sign-in")
        [changed] = self.heard("project-manager", EVENT)
        self.assertEqual(changed["id"], "kling")
        self.assertTrue(changed["connected"])
        self.assertIn("selection_revision", changed)
        [account] = changed["accounts"]
        self.assertEqual(account["info"]["provider_id"], "4242")

        page = self.in_window("project-manager")
        wait_until(lambda: page.run("return document.querySelector(arguments[0]).dataset.connected", row) == "true",
                   what="Kling shown connected", timeout=60)
        self.assertIn("(in use)", self.text_of(row + " .connector-accounts li"))
        self.assertEqual(self.text_of(row + " .connector-account-name"), "4242")
        with open(os.path.join(self.home, "opened"), encoding="utf-8") as f:
            opened = urllib.parse.urlsplit(f.read())
        query = dict(urllib.parse.parse_qsl(opened.query))
        self.assertEqual(opened.path, "/authorize")
        self.assertEqual(query["client_id"], "kling-client")
        self.assertEqual(query["code_challenge_method"], "S256")
        self.assertEqual(query["resource"], self.kling.origin + "/mcp")
        [registration] = self.kling.registrations
        self.assertEqual(registration.get("client_uri"), "https://tavik.test")
        [form] = self.kling.token_forms
        self.assertEqual(form["client_id"], "kling-client")

        self.click(row + " .connector-tools")
        wait_until(lambda: page.run("return document.querySelectorAll(arguments[0] + ' [data-tool]').length", row),
                   what="the connector's tools")
        tools = page.run("return [...document.querySelectorAll(arguments[0] + ' [data-tool]')]"
                         ".map(li => li.dataset.tool)", row)
        self.assertEqual(tools, ["kling_who_am_i", "kling_echo_prompt"])

        status, listed = page.invoke("mcp_connector_tools", {"id": "kling"})
        self.assertEqual(status, "ok", listed)
        self.assertEqual([tool["name"] for tool in listed], tools)

        page.run("document.querySelector(arguments[0] + \" [data-tool='kling_echo_prompt'] button\").click()", row)
        self.type_into(row + " .connector-call-arguments", '{"prompt": "a red kite"}')
        self.click(row + " .connector-call-run")
        wait_until(lambda: self.text_of(row + " .connector-call-reply"), what="the tool's reply in the page", timeout=60)
        self.assertEqual(self.text_of(row + " .connector-call-reply"), "echo: a red kite")
        self.assertEqual(page.run("return document.querySelector(arguments[0] + ' .connector-call-reply')"
                                  ".dataset.isError", row), "false")
        with self.kling.lock:
            calls = [call for call in self.kling.calls if call.get("name") == "echo_prompt"]
        self.assertEqual(calls, [{"name": "echo_prompt", "arguments": {"prompt": "a red kite"}}])

    def test_2_signing_out_from_the_page_leaves_a_removable_account(self):
        page = self.in_window("project-manager")
        row = self.kling_row()
        page.run("window.__e2eHeard[arguments[0]] = []", EVENT)  # still listening since the sign-in
        self.click(row + " .connector-sign-out")
        [changed] = self.heard("project-manager", EVENT)
        self.assertFalse(changed["connected"])
        page = self.in_window("project-manager")
        wait_until(lambda: page.run("return !!document.querySelector(arguments[0] + ' .connector-remove')", row),
                   what="the signed-out account's Remove button")
        self.assertEqual(page.run("return document.querySelector(arguments[0]).dataset.connected", row), "false")
        self.assertFalse(page.run("return !!document.querySelector(arguments[0] + ' .connector-tools')", row))
        self.click(row + " .connector-remove")
        wait_until(lambda: len(self.heard("project-manager", EVENT, count=2)) == 2, what="the removal's event")
        page = self.in_window("project-manager")
        wait_until(lambda: page.run("return document.querySelectorAll(arguments[0] + ' .connector-accounts li')"
                                    ".length", row) == 0, what="the account gone from the page")

    def test_3_dreamina_signs_in_with_the_code_the_page_shows(self):
        # The older single sign-in is looked for first and found signed out;
        # the device code stays pending until the test lets it through.
        self.dreamina_answer("version", {"distribution": "global"})
        self.dreamina_answer("status", {"distribution": "global", "loggedIn": False})
        self.dreamina_answer("login", {"distribution": "global",
                                       "challenge": {"verificationUri": DREAMINA_SITE + "/device",
                                                     "userCode": "WXYZ", "deviceCode": "dev-7", "pollSeconds": 1}})
        self.dreamina_answer("wait", error={"code": "cli.login_wait_timeout", "message": "still waiting"})
        page = self.in_window("project-manager")
        row = ".connector[data-connector='dreamina']"
        self.assertEqual(self.text_of(row + " .connector-state"), "Not connected")
        page.run("window.__e2eHeard[arguments[0]] = []", EVENT)
        self.click(row + " .connector-sign-in")
        wait_until(lambda: self.text_of(row + " .connector-user-code"), what="the device code in the page", timeout=60)
        self.assertEqual(self.text_of(row + " .connector-user-code"), "WXYZ")
        self.assertEqual(self.text_of(row + " .connector-verification-uri"), DREAMINA_SITE + "/device")
        with open(os.path.join(self.home, "opened"), encoding="utf-8") as f:
            self.assertEqual(f.read(), DREAMINA_SITE + "/device")

        self.dreamina_answer("status", {"distribution": "global", "loggedIn": True})
        self.dreamina_answer("account", {"userId": 901})
        self.dreamina_answer("wait", {"state": {"loggedIn": True}})
        [changed] = self.heard("project-manager", EVENT)
        self.assertEqual(changed["id"], "dreamina")
        self.assertTrue(changed["connected"])
        self.assertEqual(changed["account"], "901")
        page = self.in_window("project-manager")
        wait_until(lambda: page.run("return document.querySelector(arguments[0]).dataset.connected", row) == "true",
                   what="Dreamina shown connected", timeout=60)
        self.assertFalse(page.run("return !!document.querySelector(arguments[0] + ' .connector-user-code')", row))
        self.assertFalse(page.run("return !!document.querySelector(arguments[0] + ' .connector-balance')", row),
                         "Dreamina reports no balance")


if __name__ == "__main__":
    shell_e2e.take_arguments("connectors_e2e.py")
    unittest.main(verbosity=2)
