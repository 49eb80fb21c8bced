#!/usr/bin/env python3
"""End-to-end test of the desktop shell: the real tavik-app on a display
(run it under `xvfb-run -a`), driven through WebKitWebDriver.

Usage: shell_e2e.py <path to tavik-app>

The test speaks WebDriver's HTTP/JSON protocol with the standard library.
Keys are pressed with xdotool through the X server, as a user would press
them: WebDriver's own key actions go straight to the page and never reach
the window's shortcuts.
"""

import ctypes
import ctypes.util
import json
import os
import shutil
import signal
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
# The test display has no GPU: the web engine's painting threads would run their
# GL beside its compositor's on Mesa's software rasteriser, whose shader compiler
# now and then crashes the page's process under load. Painted on the CPU, the
# page looks the same and only the compositor uses GL.
WEB_ENGINE_ENV = {"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"}

# Generous: a sanitizer build starts slowly, and CI runs many tests at once.
STARTUP_TIMEOUT = 120
WAIT_TIMEOUT = 30
# What the application's log holds when it stopped on a fault of its own.
APP_FAULT_MARKS = ("AddressSanitizer", "runtime error:", "Segmentation fault", "terminate called")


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


def request_close(window, env):
    """Asks an X window to close as a window manager's close button does: a
    WM_DELETE_WINDOW message, which the toolkit turns into a close request.
    (Xvfb runs no window manager, and xdotool's windowclose destroys.)"""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(env["DISPLAY"].encode())
    if not display:
        raise AssertionError("cannot open the display")
    try:
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
            raise AssertionError("the close request could not be sent")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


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


def make_clip(path, seconds, colour):
    """A small clip of one colour with a tone, made by ffmpeg."""
    subprocess.run(["ffmpeg", "-v", "error", "-y",
                    "-f", "lavfi", "-i", f"color=c={colour}:size=320x180:rate=30:duration={seconds}",
                    "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}",
                    "-c:v", "mpeg4", "-q:v", "5", "-c:a", "aac", "-shortest", path],
                   check=True, timeout=120)


class RunningApp(unittest.TestCase):
    """One application, under WebKitWebDriver, for each class built on this."""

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
                       TAVIK_E2E_APP=APP, TAVIK_E2E_LOG=cls.log, TAVIK_E2E_STATUS=cls.status,
                       **WEB_ENGINE_ENV, **cls.more_env(cls.home))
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
            # A start that never finished is read against the application's log too.
            cls.had_failure = True
            cls.tearDownClass()
            raise

    @classmethod
    def more_env(cls, home):
        """Further variables of the application under test, for classes that need them."""
        return {}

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
        cls.end_app()
        cls.report_app_faults()
        shutil.rmtree(cls.home, ignore_errors=True)

    def tearDown(self):
        # Remembered for the class's end: a failed test, a hung page above all, is read
        # against what the application logged meanwhile.
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is not None and any(test is self for test, _ in result.errors + result.failures):
            type(self).had_failure = True
        super().tearDown()

    @classmethod
    def report_app_faults(cls):
        """The end of the application's log when it reports a fault or a test failed, before the
        home folder goes: a page that dies or hangs under a test often means the application
        itself stopped or stalled."""
        try:
            with open(cls.log, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except FileNotFoundError:
            return
        if getattr(cls, "had_failure", False) or any(mark in text for mark in APP_FAULT_MARKS):
            sys.stderr.write("== the end of the application's log:\n" + "\n".join(text.splitlines()[-80:]) + "\n")

    @classmethod
    def is_our_app(cls, pid):
        """Whether `pid` is still this class's application. When the driver kills the wrapper
        script, the status is never written, and the application's pid may by now be another
        process's: only a process that carries this class's own status path is signalled."""
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                return f"TAVIK_E2E_STATUS={cls.status}".encode() in f.read().split(b"\0")
        except OSError:
            return False

    @classmethod
    def end_app(cls):
        """Ends an application still running after its session: the driver
        leaves it running, and its windows would stand in for those of the
        next class on the same display."""
        try:
            with open(cls.status + ".pid", encoding="utf-8") as f:
                pid = int(f.read().strip())
        except (FileNotFoundError, ValueError):
            return
        for signal_number in (signal.SIGTERM, signal.SIGKILL):
            if os.path.exists(cls.status) or not cls.is_our_app(pid):
                return
            try:
                os.kill(pid, signal_number)
            except ProcessLookupError:
                return
            try:
                wait_until(lambda: os.path.exists(cls.status), timeout=10, what="the application to end")
            except AssertionError:
                pass

    @classmethod
    def start_again(cls):
        """After the application ended: a new driver and session on the same private home."""
        cls.session.delete()
        cls.driver.terminate()
        cls.driver.wait(timeout=10)
        port = free_port()
        cls.driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=cls.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        cls.session = Session(f"http://127.0.0.1:{port}")
        wait_until(cls.driver_ready, what="WebKitWebDriver")
        os.remove(cls.status)
        cls.session.start(WRAPPER)
        cls.windows = cls.find_windows()
        for handle in cls.windows.values():
            cls.session.switch_to(handle)
            wait_until(lambda: cls.session.run("return document.getElementById('status')?.dataset.state") == "ready",
                       what="the page")

    def in_window(self, label):
        self.session.switch_to(self.windows[label])
        return self.session

    # ---- elements of the current window's page ----

    def element(self, css):
        found = self.session.request("POST", self.session.path("/element"), {"using": "css selector", "value": css})
        return next(iter(found.values()))

    def type_into(self, css, text):
        element = self.element(css)
        self.session.request("POST", self.session.path(f"/element/{element}/clear"), {})
        self.session.request("POST", self.session.path(f"/element/{element}/value"), {"text": text})

    def click(self, css):
        element = self.element(css)
        self.session.request("POST", self.session.path(f"/element/{element}/click"), {})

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

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, check=True, capture_output=True,
                              text=True, timeout=WAIT_TIMEOUT).stdout

    def window_ids(self, title):
        """The visible X windows whose whole title is `title`."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                               env=self.env, capture_output=True, text=True, timeout=WAIT_TIMEOUT)
        return [int(window) for window in found.stdout.split()]

    def wait_for_shown(self, shown, hidden):
        """Until the window titled `shown` is visible and the one titled `hidden` is not."""
        wait_until(lambda: self.window_ids(shown) and not self.window_ids(hidden),
                   what=f"{shown!r} shown and {hidden!r} hidden")

    def listen(self, label, event):
        """Starts keeping the payloads of `event` in the page of `label`."""
        page = self.in_window(label)
        page.run("const [event] = arguments; window.__e2eHeard ??= {}; window.__e2eHeard[event] = [];"
                 "window.__TAVIK_IPC__.listen(event, p => window.__e2eHeard[event].push(p));", event)

    def heard(self, label, event, count=1):
        """The payloads of `event` in the page of `label`, once `count` arrived."""
        page = self.in_window(label)

        def arrived():
            got = page.run("return window.__e2eHeard[arguments[0]]", event)
            return got if len(got) >= count else None
        return wait_until(arrived, what=f"{event} in {label}")

    def show_main_focused(self):
        page = self.in_window("main")
        self.assertEqual(page.invoke("plugin:window|show", {"label": "main"}), ["ok", None])
        self.xdotool("search", "--sync", "--onlyvisible", "--name", "^Tavik$", "windowfocus", "--sync")
        return page



class StandInApp(RunningApp):
    """The application against the product-server stand-in program, which a
    subclass names with `stand_in_command`: started before the application,
    its base address read from its first line, stopped after it by closing
    its standard input."""

    @classmethod
    def stand_in_command(cls):
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        cls.server = subprocess.Popen(cls.stand_in_command(), stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True)
        cls.base_url = cls.server.stdout.readline().strip()
        try:
            super().setUpClass()
        except BaseException:
            cls.stop_server()
            raise

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.stop_server()

    @classmethod
    def stop_server(cls):
        cls.server.stdin.close()
        try:
            cls.server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            cls.server.kill()

class ShellEndToEnd(RunningApp):
    """The tests run in name order and the last one quits the application."""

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

    def test_5_c_back_and_forward_buttons_stay_in_the_application(self):
        page = self.show_main_focused()
        # A history entry of the page's own: were the button to step the
        # webview's history, the page would leave it.
        page.run("window.__e2ePopped = 0; window.addEventListener('popstate', () => window.__e2ePopped++);"
                 "history.pushState({}, '', '#e2e-nav');")
        self.listen("main", "mouse-aux-nav")
        window = self.window_ids("Tavik")[0]
        self.xdotool("windowraise", str(window))
        self.xdotool("mousemove", "--window", str(window), "200", "200")
        self.xdotool("click", "8")
        self.xdotool("click", "9")
        self.assertEqual(self.heard("main", "mouse-aux-nav", 2), ["back", "forward"])
        # The wheel tells the page its source; a plain pointer is a mouse.
        self.xdotool("click", "5")
        wait_until(lambda: page.run("return window.__tavikWheelSource") == "mouse", what="the wheel source")
        self.assertEqual(page.run("return [location.hash, window.__e2ePopped]"), ["#e2e-nav", 0])

    def test_5_d_the_editor_takes_over_an_activation_and_hands_back(self):
        activation = f"e2e-{uuid.uuid4()}"
        self.listen("main", "tavik://editor-window-activate")
        self.listen("project-manager", "tavik://editor-window-activation-settled")
        manager = self.in_window("project-manager")
        self.assertEqual(manager.invoke("activate_editor_window",
                                        {"activationId": activation, "guide": "tour"}), ["ok", None])
        record = {"activationId": activation, "devAuthBypassEmail": None, "initialWorkspace": None,
                  "frameCanvas": None, "guide": "tour"}
        self.assertEqual(self.heard("main", "tavik://editor-window-activate"), [record])
        # Kept for a page that missed the event, until it is taken.
        editor = self.in_window("main")
        self.assertEqual(editor.invoke("take_pending_editor_window_activation"), ["ok", record])
        self.assertEqual(editor.invoke("take_pending_editor_window_activation"), ["ok", None])

        self.assertEqual(editor.invoke("complete_editor_window_activation", {"activationId": activation}),
                         ["ok", None])
        self.wait_for_shown("Tavik", "Tavik Project Manager")
        self.assertEqual(self.heard("project-manager", "tavik://editor-window-activation-settled"),
                         [{"activationId": activation, "error": None}])

        # After a failure the project manager comes back and learns why.
        manager = self.in_window("project-manager")
        self.assertEqual(manager.invoke("complete_failed_editor_window_activation",
                                        {"activationId": activation, "error": "e2e failure"}), ["ok", None])
        self.wait_for_shown("Tavik Project Manager", "Tavik")
        self.assertEqual(self.heard("project-manager", "tavik://editor-window-activation-settled", 2)[1],
                         {"activationId": activation, "error": "e2e failure"})

    def test_5_e_closing_the_main_window_is_put_to_its_page(self):
        self.show_main_focused()
        main_window = self.window_ids("Tavik")[0]
        prompt = "return !document.getElementById('lifecycle-prompt').hidden"
        request_close(main_window, self.env)
        page = self.in_window("main")
        wait_until(lambda: page.run(prompt), what="the page's close prompt")
        page.run("document.getElementById('lifecycle-cancel').click()")
        time.sleep(1)
        self.assertTrue(self.window_ids("Tavik"), "a declined close hid the window")

        # The Window menu's Close Window (Ctrl+W) takes the same way.
        self.xdotool("key", "ctrl+w")
        wait_until(lambda: page.run(prompt), what="the page's close prompt")
        page.run("document.getElementById('lifecycle-confirm').click()")
        # The main window is hidden, never destroyed; the project manager takes its place.
        self.wait_for_shown("Tavik Project Manager", "Tavik")
        self.assertEqual(self.in_window("main").invoke("take_pending_editor_window_activation"),
                         ["ok", None])

    def test_5_f_the_menu_brings_the_project_manager_back(self):
        page = self.show_main_focused()
        page.run("window.__e2eBeforeRescue = true; document.activeElement?.blur();")
        self.xdotool("key", "shift+ctrl+p")
        # Nothing is open in the editor: its page is reloaded and the
        # project manager takes its place.
        self.wait_for_shown("Tavik Project Manager", "Tavik")
        page = self.in_window("main")

        def reloaded():
            try:
                return page.run("return window.__e2eBeforeRescue === undefined && "
                                "document.getElementById('status')?.dataset.state === 'ready'")
            except WebDriverError:
                return False  # between the two pages
        wait_until(reloaded, what="the editor's page reloaded")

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


class ExitDeadline(RunningApp):
    """An allowed exit that the event loop cannot finish still ends the process."""

    def test_1_a_blank_title_is_shown_as_untitled(self):
        page = self.in_window("main")
        self.assertEqual(page.invoke("plugin:window|show", {"label": "main"}), ["ok", None])
        self.assertEqual(page.invoke("set_window_title", {"title": "  Cut 3 \t"}), ["ok", None])
        wait_until(lambda: self.window_ids("Tavik - Cut 3"), what="the trimmed title")
        self.assertEqual(page.invoke("set_window_title", {"title": " \n "}), ["ok", None])
        wait_until(lambda: self.window_ids("Tavik - Untitled"), what="the untitled title")

    def test_2_a_quit_under_a_modal_message_ends_by_the_deadline(self):
        # A modal message runs its own loop inside the event loop, which
        # therefore cannot return while the message is open.
        self.in_window("main").run("window.__TAVIK_IPC__.invoke('plugin:dialog|message',"
                                   " {title: 'E2E hold', message: 'held open'})")
        wait_until(lambda: self.window_ids("E2E hold"), what="the modal message")
        # Started after the script has returned: the process may end first.
        self.in_window("project-manager").run(
            "setTimeout(() => window.__TAVIK_IPC__.invoke('confirm_app_quit'), 100)")
        wait_until(lambda: self.exit_status() is not None, what="the end of the process")
        log = self.app_log()
        self.assertEqual(self.exit_status(), 0, log)
        self.assertIn("event loop did not finish an allowed exit; ending the process", log)
        self.assertFalse(os.path.exists(self.socket), "the single-instance socket was left behind")


class ProjectCreation(RunningApp):
    """A project made by the page in the managed projects folder is a real
    project folder that the open command reads back."""

    @classmethod
    def more_env(cls, home):
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos")}

    def test_1_the_page_creates_an_untitled_project_and_opens_it_from_its_folder(self):
        page = self.in_window("main")
        status, created = page.invoke("create_local_project")
        self.assertEqual(status, "ok", created)
        root = os.path.join(self.home, "videos", "Tavik", "Untitled Project")
        self.assertEqual(created["project_info"]["name"], "Untitled Project")
        self.assertEqual(created["project_info"]["file_path"], os.path.join(root, ".tavik", "project.tavik"))
        for entry in ("project.tavik", "meta.json", os.path.join("media", "index.tavik")):
            self.assertTrue(os.path.isfile(os.path.join(root, ".tavik", entry)), entry)
        with open(os.path.join(root, ".tavik", "meta.json"), encoding="utf-8") as f:
            project_id = json.load(f)["project_id"]

        # A second creation while the project is open is refused.
        status, refused = page.invoke("create_local_project")
        self.assertEqual(status, "err")
        self.assertEqual(refused, {"code": "EditRejected", "details": "A project is already open"})

        status, opened = self.in_window("project-manager").invoke("open_project", {"path": root})
        self.assertEqual(status, "ok", opened)
        self.assertEqual(opened["project_info"]["name"], "Untitled Project")
        self.assertEqual([s["id"] for s in opened["sequences"]], [s["id"] for s in created["sequences"]])
        with open(os.path.join(root, ".tavik", "meta.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["project_id"], project_id)


class ProjectSave(RunningApp):
    """The page saves its window's untitled project into a new folder, which
    becomes a workspace, then an edit in place: the page hears the project's
    sync state after each save and the history after the commit."""

    def test_1_the_page_saves_into_a_new_folder_then_saves_an_edit_in_place(self):
        self.listen("main", "history-updated")
        self.listen("main", "project-sync-state-changed")
        root = os.path.join(self.home, "Saved Cut")
        page = self.in_window("main")
        status, answer = page.invoke("save_project", {"path": root})
        self.assertEqual(status, "ok", answer)
        self.assertIsNone(answer)
        for entry in ("project.tavik", "meta.json", "materialization.json"):
            self.assertTrue(os.path.isfile(os.path.join(root, ".tavik", entry)), entry)
        # The save tells the page the new workspace's state (and the flush a
        # save starts in the background may tell it again).
        states = self.heard("main", "project-sync-state-changed")
        with open(os.path.join(root, ".tavik", "meta.json"), encoding="utf-8") as f:
            project_id = json.load(f)["project_id"]
        self.assertEqual({state["projectId"] for state in states}, {project_id})

        # The folder's new history holds that first save; an edit saved in
        # place is committed, and the page hears of the history.
        status, created = page.invoke("create_sequence_with_settings",
                                      {"name": "Second", "width": 1920, "height": 1080, "fps": 25})
        self.assertEqual(status, "ok", created)
        entry = os.path.join(root, ".tavik", "project.tavik")
        self.assertEqual(page.invoke("save_project", {"path": entry}), ["ok", None])
        self.heard("main", "history-updated")
        later = self.heard("main", "project-sync-state-changed", count=len(states) + 1)
        self.assertEqual({state["projectId"] for state in later}, {project_id})


class LaunchHandOver(unittest.TestCase):
    """A background launch shows nothing; a second launch hands over to it
    and ends, and only a launch without "--background" brings it forward.
    Background launches serve the command-line client, so its control is
    switched on: without it such a launch quits at once."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tavik-e2e-")
        runtime = os.path.join(self.home, "runtime")
        os.mkdir(runtime, 0o700)
        self.env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=runtime,
                        XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                        XDG_DATA_HOME=os.path.join(self.home, "data"),
                        XDG_CACHE_HOME=os.path.join(self.home, "cache"), **WEB_ENGINE_ENV)
        self.env["ASAN_OPTIONS"] = self.env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        data = os.path.join(self.home, "data", "tavik")
        os.makedirs(data, mode=0o700)
        with open(os.path.join(data, "cli-control.json"), "w", encoding="utf-8") as f:
            f.write('{\n  "enabled": true\n}')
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


def require_test_display():
    """Ends the run with a clear message when the driver, xdotool or the
    virtual display that every end-to-end test needs is missing."""
    for tool in ("WebKitWebDriver", "xdotool"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: run scripts/setup")
    if not os.environ.get("DISPLAY"):
        sys.exit("no display: run this test under xvfb-run -a")


def take_arguments(script, *names):
    """Reads a page test's command line, `script <tavik-app> names...`: sets
    the application to run, checks the display and answers the other
    arguments as absolute paths."""
    global APP
    if len(sys.argv) < 2 + len(names):
        sys.exit(" ".join(["usage:", script, "<tavik-app>", *names]))
    APP = os.path.abspath(sys.argv.pop(1))
    values = [os.path.abspath(sys.argv.pop(1)) for _ in names]
    require_test_display()
    return values


if __name__ == "__main__":
    take_arguments("shell_e2e.py")
    unittest.main(verbosity=2)
