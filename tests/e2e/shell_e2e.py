#!/usr/bin/env python3
"""End-to-end test of the desktop shell: the real tavik-app on a display
(run it under `xvfb-run -a`), driven through WebKitWebDriver.

Usage: shell_e2e.py <path to tavik-app>

The test speaks WebDriver's HTTP/JSON protocol with the standard library.
Keys are pressed with xdotool through the X server, as a user would press
them: WebDriver's own key actions go straight to the page and never reach
the window's shortcuts.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
WRAPPER = os.path.join(HERE, "app_under_test.sh")
APP = None  # set from the command line

# Generous: a sanitizer build starts slowly, and CI runs many tests at once.
STARTUP_TIMEOUT = 120
WAIT_TIMEOUT = 30


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, timeout=WAIT_TIMEOUT, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


class WebDriverError(Exception):
    pass


class Session:
    """One WebDriver session against tavik-app."""

    def __init__(self, base):
        self.base = base
        self.id = None

    def request(self, method, path, body=None, timeout=STARTUP_TIMEOUT):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.load(response)["value"]
        except urllib.error.HTTPError as error:
            value = json.load(error).get("value", {})
            raise WebDriverError(f"{value.get('error')}: {value.get('message')}") from None

    def start(self, binary):
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}}
        self.id = self.request("POST", "/session", capabilities)["sessionId"]
        self.request("POST", self.path("/timeouts"), {"script": WAIT_TIMEOUT * 1000})

    def path(self, suffix):
        return f"/session/{self.id}{suffix}"

    def run(self, script, *args):
        return self.request("POST", self.path("/execute/sync"), {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        """Runs a script whose last argument is its completion callback."""
        return self.request("POST", self.path("/execute/async"), {"script": script, "args": list(args)})

    def invoke(self, command, args=None):
        """Calls a command through the page's bridge: ["ok", value] or ["err", failure]."""
        return self.run_async(
            "const [command, args, done] = arguments;"
            "window.__TAVIK_IPC__.invoke(command, args ?? undefined)"
            "  .then(v => done(['ok', v]), e => done(['err', e]));",
            command, args)

    def handles(self):
        return self.request("GET", self.path("/window/handles"))

    def switch_to(self, handle):
        self.request("POST", self.path("/window"), {"handle": handle})

    def delete(self):
        if self.id is not None:
            try:
                self.request("DELETE", self.path(""), timeout=10)
            except (WebDriverError, OSError):
                pass
            self.id = None


class ShellEndToEnd(unittest.TestCase):
    """One application for the whole class; the tests run in name order and
    the last one quits it."""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="tavik-e2e-")
        runtime = os.path.join(cls.home, "runtime")
        os.mkdir(runtime, 0o700)
        cls.log = os.path.join(cls.home, "app.log")
        cls.status = os.path.join(cls.home, "status")
        cls.socket = os.path.join(runtime, "tavik", "single-instance.sock")
        # A private user: folders, runtime folder and single instance of its own.
        cls.env = dict(os.environ, HOME=cls.home, XDG_RUNTIME_DIR=runtime,
                       XDG_CONFIG_HOME=os.path.join(cls.home, "config"),
                       XDG_DATA_HOME=os.path.join(cls.home, "data"),
                       XDG_CACHE_HOME=os.path.join(cls.home, "cache"),
                       TAVIK_E2E_APP=APP, TAVIK_E2E_LOG=cls.log, TAVIK_E2E_STATUS=cls.status)
        port = free_port()
        cls.driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=cls.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        cls.session = Session(f"http://127.0.0.1:{port}")
        try:
            wait_until(cls.driver_ready, what="WebKitWebDriver")
            cls.session.start(WRAPPER)
            cls.windows = cls.find_windows()
            for handle in cls.windows.values():
                cls.session.switch_to(handle)
                wait_until(lambda: cls.session.run(
                    "return document.getElementById('status')?.dataset.state") == "ready",
                    what="the page's own checks")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def driver_ready(cls):
        try:
            cls.session.request("GET", "/status", timeout=2)
            return True
        except (OSError, WebDriverError):
            return False

    @classmethod
    def find_windows(cls):
        """Window label → WebDriver handle, once both configured windows are there."""
        def labels():
            found = {}
            for handle in cls.session.handles():
                cls.session.switch_to(handle)
                label = cls.session.run("return window.__TAVIK_IPC__ ? window.__TAVIK_IPC__.label : null")
                if label:
                    found[label] = handle
            return found if {"main", "project-manager"} <= found.keys() else None
        return wait_until(labels, timeout=STARTUP_TIMEOUT, interval=0.5, what="both windows")

    @classmethod
    def tearDownClass(cls):
        cls.session.delete()
        cls.driver.terminate()
        try:
            cls.driver.wait(timeout=10)
        except subprocess.TimeoutExpired:
            cls.driver.kill()
        shutil.rmtree(cls.home, ignore_errors=True)

    def in_window(self, label):
        self.session.switch_to(self.windows[label])
        return self.session

    def app_log(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def exit_status(self):
        try:
            with open(self.status, encoding="utf-8") as f:
                return int(f.read().strip())
        except FileNotFoundError:
            return None

    def press_quit_shortcut(self):
        """Ctrl+Q in the visible main window, through the X server."""
        page = self.in_window("main")
        self.assertEqual(page.invoke("plugin:window|show", {"label": "main"}), ["ok", None])
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Tavik$",
                        "windowfocus", "--sync"], env=self.env, check=True, timeout=WAIT_TIMEOUT)
        subprocess.run(["xdotool", "key", "ctrl+q"], env=self.env, check=True, timeout=WAIT_TIMEOUT)

    def wait_for_quit_prompt(self):
        """The quit is put to the project manager's page (no project is open)."""
        page = self.in_window("project-manager")
        wait_until(lambda: page.run("return !document.getElementById('lifecycle-prompt').hidden"),
                   what="the page's quit prompt")
        return page

    def test_1_page_is_served_from_own_scheme_with_its_policy(self):
        page = self.in_window("main")
        self.assertTrue(page.run("return location.href").startswith("tavik://localhost/"))
        # An inline script without the page's nonce must be refused by the
        # policy that came with the page; the violation shows that policy.
        ran, policies = page.run_async(
            "const done = arguments[0]; const seen = [];"
            "document.addEventListener('securitypolicyviolation', e => seen.push(e.originalPolicy));"
            "const s = document.createElement('script'); s.textContent = 'window.__inlineRan = true';"
            "document.body.appendChild(s);"
            "setTimeout(() => done([window.__inlineRan === true, seen]), 500);")
        self.assertFalse(ran)
        self.assertTrue(policies, "no policy violation was reported")
        directives = {d.split()[0]: d.split()[1:] for d in policies[0].split("; ")}
        self.assertEqual(directives["default-src"], ["'self'"])
        script_src = directives["script-src"]
        self.assertEqual(script_src[0], "'self'")
        self.assertTrue(any(s.startswith("'nonce-") for s in script_src), script_src)
        self.assertTrue(any(s.startswith("'sha256-") for s in script_src), script_src)

    def test_2_commands_answer_once_each_with_their_own_answer(self):
        page = self.in_window("main")
        self.assertEqual(page.invoke("take_pending_editor_window_activation"), ["ok", None])
        # Many calls in flight at once: each settles exactly once, with the
        # answer of its own call.
        settled = page.run_async(
            "const done = arguments[0]; const ipc = window.__TAVIK_IPC__; const counts = [];"
            "const calls = [];"
            "for (let i = 0; i < 40; i++) {"
            "  counts.push(0);"
            "  const command = i % 2 ? `no_such_command_${i}` : 'take_pending_editor_window_activation';"
            "  calls.push(ipc.invoke(command).then(v => { counts[i]++; return ['ok', v]; },"
            "                                     e => { counts[i]++; return ['err', e]; }));"
            "}"
            "Promise.all(calls).then(r => setTimeout(() => done([r, counts]), 300));")
        results, counts = settled
        self.assertEqual(counts, [1] * 40)
        for i, result in enumerate(results):
            expected = ["err", f"Command no_such_command_{i} not found"] if i % 2 else ["ok", None]
            self.assertEqual(result, expected)

    def test_3_unknown_commands_are_refused_by_exact_name(self):
        page = self.in_window("main")
        for name in ["Undo", "undo ", "get_app_debug_info", "no_such_command"]:
            self.assertEqual(page.invoke(name), ["err", f"Command {name} not found"], name)

    def test_4_an_event_reaches_the_page_of_its_window(self):
        manager = self.in_window("project-manager")
        manager.run("window.__e2eEvents = [];"
                    "window.__TAVIK_IPC__.listen('tavik://editor-window-activation-recovery',"
                    "  p => window.__e2eEvents.push(p));")
        activation = f"e2e-{uuid.uuid4()}"
        self.assertEqual(self.in_window("main").invoke(
            "request_failed_editor_window_activation_recovery",
            {"activationId": activation, "error": "end-to-end"}), ["ok", None])
        manager = self.in_window("project-manager")
        received = wait_until(lambda: manager.run("return window.__e2eEvents"), what="the event")
        self.assertEqual(received, [{"activationId": activation, "error": "end-to-end"}])

    def test_5_a_call_with_another_invoke_key_is_dropped(self):
        page = self.in_window("main")
        # Were it accepted, this call would quit the application.
        page.run("window.webkit.messageHandlers.tavik.postMessage(JSON.stringify("
                 "{key: '0'.repeat(32), id: 1, cmd: 'confirm_app_quit', args: {}}))")
        wait_until(lambda: "dropped an IPC call in window main" in self.app_log(),
                   what="the dropped call's log line")
        time.sleep(1)
        self.assertIsNone(self.exit_status())
        self.assertEqual(page.invoke("take_pending_editor_window_activation"), ["ok", None])

    def test_5_b_keys_typed_into_a_page_field_stay_in_the_page(self):
        page = self.in_window("main")
        self.assertEqual(page.invoke("plugin:window|show", {"label": "main"}), ["ok", None])
        page.run("window.__e2eMenu = [];"
                 "window.__TAVIK_IPC__.listen('menu-action', p => window.__e2eMenu.push(p));"
                 "const field = document.createElement('input'); field.id = 'e2e-field';"
                 "document.body.appendChild(field); field.focus();")
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Tavik$",
                        "windowfocus", "--sync"], env=self.env, check=True, timeout=WAIT_TIMEOUT)
        # "i" is Mark In and Backspace is Clear in the menu: typed into the
        # field, both only edit it.
        subprocess.run(["xdotool", "type", "--delay", "50", "iii"], env=self.env, check=True,
                       timeout=WAIT_TIMEOUT)
        subprocess.run(["xdotool", "key", "BackSpace"], env=self.env, check=True, timeout=WAIT_TIMEOUT)
        wait_until(lambda: page.run("return document.getElementById('e2e-field').value") == "ii",
                   what="the typed text")
        time.sleep(1)
        self.assertEqual(page.run("return window.__e2eMenu"), [])
        # Outside a field the page leaves the key unhandled: it is the menu's.
        page.run("document.getElementById('e2e-field').remove(); document.body.focus();")
        subprocess.run(["xdotool", "key", "i"], env=self.env, check=True, timeout=WAIT_TIMEOUT)
        self.assertEqual(wait_until(lambda: page.run("return window.__e2eMenu"), what="the menu action"),
                         ["markIn"])

    def test_6_a_declined_quit_keeps_the_application_running(self):
        self.press_quit_shortcut()
        manager = self.wait_for_quit_prompt()
        manager.run("document.getElementById('lifecycle-cancel').click()")
        time.sleep(2)
        self.assertIsNone(self.exit_status(), self.app_log())
        self.assertEqual(self.in_window("main").invoke("take_pending_editor_window_activation"),
                         ["ok", None])

    def test_7_a_confirmed_quit_ends_the_application(self):
        self.press_quit_shortcut()
        manager = self.wait_for_quit_prompt()
        # Clicked after the script has returned: the application may be gone
        # before the click's script could answer.
        manager.run("setTimeout(() => document.getElementById('lifecycle-confirm').click(), 100)")
        status = wait_until(lambda: self.exit_status() is not None, what="the application's exit")
        self.assertTrue(status)
        self.assertEqual(self.exit_status(), 0, self.app_log())
        self.assertFalse(os.path.exists(self.socket), "the single-instance socket was left behind")

    def test_7b_the_quit_saved_the_frame_of_every_window(self):
        with open(os.path.join(self.home, "config", "tavik", ".window-state.json")) as saved:
            states = json.load(saved)
        self.assertEqual(sorted(states), ["main", "project-manager"])
        for label, state in states.items():
            self.assertGreater(state["width"], 0, label)
            self.assertGreater(state["height"], 0, label)
            self.assertIn("prev_x", state, label)


class LaunchHandOver(unittest.TestCase):
    """A background launch shows nothing; a second launch hands over to it
    and ends, and only a launch without "--background" brings it forward."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tavik-e2e-")
        runtime = os.path.join(self.home, "runtime")
        os.mkdir(runtime, 0o700)
        self.env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=runtime,
                        XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                        XDG_DATA_HOME=os.path.join(self.home, "data"),
                        XDG_CACHE_HOME=os.path.join(self.home, "cache"))
        self.env["ASAN_OPTIONS"] = self.env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        self.first = subprocess.Popen([APP, "--background"], env=self.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def tearDown(self):
        self.first.terminate()
        try:
            self.first.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.first.kill()
        shutil.rmtree(self.home, ignore_errors=True)

    def visible_windows(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tavik"],
                               env=self.env, capture_output=True, text=True)
        names = []
        for window in found.stdout.split():
            name = subprocess.run(["xdotool", "getwindowname", window], env=self.env,
                                  capture_output=True, text=True).stdout.strip()
            names.append(name)
        return names

    def launch(self, *args):
        return subprocess.run([APP, *args], env=self.env, capture_output=True,
                              timeout=STARTUP_TIMEOUT).returncode

    def test_second_launches_hand_over(self):
        socket_path = os.path.join(self.home, "runtime", "tavik", "single-instance.sock")
        wait_until(lambda: os.path.exists(socket_path), timeout=STARTUP_TIMEOUT,
                   what="the first instance")
        time.sleep(1)
        self.assertEqual(self.visible_windows(), [])

        self.assertEqual(self.launch("--background"), 0)
        time.sleep(1)
        self.assertEqual(self.visible_windows(), [])
        self.assertIsNone(self.first.poll())

        self.assertEqual(self.launch(), 0)
        wait_until(lambda: self.visible_windows() == ["Tavik Project Manager"],
                   what="the project manager to come forward")
        self.assertIsNone(self.first.poll())


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: shell_e2e.py <tavik-app>")
    APP = os.path.abspath(sys.argv.pop(1))
    for tool in ("WebKitWebDriver", "xdotool"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: run scripts/setup")
    if not os.environ.get("DISPLAY"):
        sys.exit("no display: run this test under xvfb-run -a")
    unittest.main(verbosity=2)
