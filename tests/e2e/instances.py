"""Several copies of the real tavik-app at once, each under WebKitWebDriver
with a private user of its own (HOME, XDG folders, runtime folder, single
instance socket, WebDriver port), as two computers of one person would run
it. A test starts them with `start_instances`, talks to each through its
own `Instance`, and ends them all with `stop_instances`.

Single-application tests build on shell_e2e.RunningApp instead; this module
reuses its WebDriver session and its start checks.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

import shell_e2e
from shell_e2e import Session, free_port, wait_until


class Instance:
    """One running application with its own home folder."""

    def __init__(self, name, more_env=None):
        self.name = name
        self.home = tempfile.mkdtemp(prefix=f"tavik-e2e-{name}-")
        runtime = os.path.join(self.home, "runtime")
        os.mkdir(runtime, 0o700)
        self.log = os.path.join(self.home, "app.log")
        self.status = os.path.join(self.home, "status")
        extra = more_env(self.home) if more_env else {}
        self.env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=runtime,
                        XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                        XDG_DATA_HOME=os.path.join(self.home, "data"),
                        XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                        TAVIK_E2E_APP=shell_e2e.APP, TAVIK_E2E_LOG=self.log, TAVIK_E2E_STATUS=self.status,
                        **shell_e2e.WEB_ENGINE_ENV, **extra)
        self.driver = None
        self.session = None
        self.windows = {}

    # ---- life ----

    def start(self):
        port = free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        self.session = Session(f"http://127.0.0.1:{port}")
        wait_until(self.driver_ready, what=f"WebKitWebDriver of {self.name}")
        self.session.start(shell_e2e.WRAPPER)

        def labels():
            found = {}
            for handle in self.session.handles():
                self.session.switch_to(handle)
                label = self.session.run("return window.__TAVIK_IPC__ ? window.__TAVIK_IPC__.label : null")
                if label:
                    found[label] = handle
            return found if {"main", "project-manager"} <= found.keys() else None
        self.windows = wait_until(labels, timeout=shell_e2e.STARTUP_TIMEOUT, interval=0.5,
                                  what=f"both windows of {self.name}")
        for handle in self.windows.values():
            self.session.switch_to(handle)
            wait_until(lambda: self.session.run("return document.getElementById('status')?.dataset.state") == "ready",
                       what=f"the page's own checks in {self.name}")

    def driver_ready(self):
        try:
            self.session.request("GET", "/status", timeout=2)
            return True
        except (OSError, shell_e2e.WebDriverError):
            return False

    def stop(self, report=False):
        """Ends the session, the driver and the application (which the driver leaves
        running), then removes the home folder; with `report`, the end of the
        application's log goes to standard error first."""
        if self.session is not None:
            self.session.delete()
        if self.driver is not None:
            self.driver.terminate()
            try:
                self.driver.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
        self.end_app()
        text = self.app_log()
        if report or any(mark in text for mark in shell_e2e.APP_FAULT_MARKS):
            sys.stderr.write(f"== the end of {self.name}'s log:\n" + "\n".join(text.splitlines()[-80:]) + "\n")
        shutil.rmtree(self.home, ignore_errors=True)

    def is_our_app(self, pid):
        # A pid read from the status file may by now be another process's.
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                return f"TAVIK_E2E_STATUS={self.status}".encode() in f.read().split(b"\0")
        except OSError:
            return False

    def end_app(self):
        try:
            with open(self.status + ".pid", encoding="utf-8") as f:
                pid = int(f.read().strip())
        except (FileNotFoundError, ValueError):
            return
        for signal_number in (signal.SIGTERM, signal.SIGKILL):
            if os.path.exists(self.status) or not self.is_our_app(pid):
                return
            try:
                os.kill(pid, signal_number)
            except ProcessLookupError:
                return
            try:
                wait_until(lambda: os.path.exists(self.status), timeout=10, what="the application to end")
            except AssertionError:
                pass

    def app_log(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    # ---- its pages ----

    def page(self, label="main"):
        self.session.switch_to(self.windows[label])
        return self.session

    def invoke(self, command, args=None, label="main"):
        return self.page(label).invoke(command, args)

    def run(self, script, *args, label="main"):
        return self.page(label).run(script, *args)

    def has(self, css, label="main"):
        return self.run("return !!document.querySelector(arguments[0])", css, label=label)

    def text(self, css, label="main"):
        return self.run("const e = document.querySelector(arguments[0]); return e ? e.textContent : null",
                        css, label=label)

    def element(self, css):
        found = self.session.request("POST", self.session.path("/element"), {"using": "css selector", "value": css})
        return next(iter(found.values()))

    def click(self, css, label="main"):
        self.page(label)
        self.run("document.querySelector(arguments[0]).scrollIntoView({block: 'nearest', inline: 'nearest'})",
                 css, label=label)
        element = self.element(css)
        self.session.request("POST", self.session.path(f"/element/{element}/click"), {})

    def type_into(self, css, text, label="main"):
        self.page(label)
        element = self.element(css)
        self.session.request("POST", self.session.path(f"/element/{element}/clear"), {})
        self.session.request("POST", self.session.path(f"/element/{element}/value"), {"text": text})


def start_instances(names, more_env=None):
    """Starts one application per name, one after the other; all or none: a
    failed start ends the ones already running."""
    started = []
    try:
        for name in names:
            instance = Instance(name, more_env)
            started.append(instance)
            instance.start()
    except BaseException:
        stop_instances(started, report=True)
        raise
    return started


def stop_instances(instances, report=False):
    for instance in instances:
        instance.stop(report=report)
