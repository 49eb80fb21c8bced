#!/usr/bin/env python3
"""The command-line client end to end: the real `tavik` against the real
tavik-app (run under `xvfb-run -a`), each in a private home.

Usage: cli_e2e.py <path to tavik-app> <path to tavik> <path to product_server_stand_in>

With command-line control on, `tavik status` starts the application in the
background and prints its status; after the application is killed, the
endpoint file it left behind is stale and the next run starts it again;
with control off a run ends with exit code 3. The control endpoint refuses
a request without its token.

Against the application under WebKitWebDriver, signed in to the
product-server stand-in: a project a person has open is refused to a
session; `tavik new` opens a project window whose turn hands the session
its briefing and tools; a server tool runs at the stand-in, a tool the
window runs waits on its card, bad arguments are refused; closing records
the turn; a second open reuses that window; card answers and closes of a
session the application does not know are its errors.
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest
import urllib.error
import urllib.request

import shell_e2e
from shell_e2e import WEB_ENGINE_ENV, STARTUP_TIMEOUT, StandInApp, wait_until

TAVIK = None  # set from the command line
STAND_IN = None


def ended(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class Cli(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tavik-cli-e2e-")
        runtime = os.path.join(self.home, "runtime")
        os.mkdir(runtime, 0o700)
        self.data = os.path.join(self.home, "data", "tavik")
        os.makedirs(self.data, mode=0o700)
        self.env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=runtime,
                        XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                        XDG_DATA_HOME=os.path.join(self.home, "data"),
                        XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                        TAVIK_APP_BIN=shell_e2e.APP, **WEB_ENGINE_ENV)
        self.env["ASAN_OPTIONS"] = self.env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        for name in ("TAVIK_SESSION", "TAVIK_APP_ID", "TAVIK_OUT_DIR"):
            self.env.pop(name, None)
        self.pids = []

    def tearDown(self):
        for pid in self.pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.home, ignore_errors=True)

    def control(self, enabled):
        with open(os.path.join(self.data, "cli-control.json"), "w", encoding="utf-8") as f:
            f.write(json.dumps({"enabled": enabled}, indent=2))

    def tavik(self, *args):
        ran = subprocess.run([TAVIK, *args], env=self.env, capture_output=True, text=True,
                             timeout=STARTUP_TIMEOUT + 30)
        self.assertEqual(ran.stderr, "")
        return ran.returncode, json.loads(ran.stdout)

    def endpoint(self):
        with open(os.path.join(self.data, "control-endpoint.json"), encoding="utf-8") as f:
            return json.load(f)

    def test_status_starts_the_application_and_a_stale_file_restarts_it(self):
        self.control(True)
        code, printed = self.tavik("status")
        self.assertEqual(code, 0, printed)
        first = printed["status"]["pid"]
        self.pids.append(first)
        self.assertEqual(printed["status"]["sessions"], [])
        self.assertEqual(self.endpoint()["pid"], first)

        # The endpoint answers only with its token.
        port = self.endpoint()["port"]
        request = urllib.request.Request(f"http://127.0.0.1:{port}/control", method="POST",
                                         data=b'{"jsonrpc":"2.0","id":1,"method":"status"}',
                                         headers={"Content-Type": "application/json"})
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(request, timeout=10)
        self.assertEqual(refused.exception.code, 401)

        code, printed = self.tavik("projects")
        self.assertEqual(code, 0, printed)
        self.assertIsInstance(printed["projects"], list)

        os.kill(first, signal.SIGKILL)
        wait_until(lambda: ended(first), what="the killed application to end")
        self.assertTrue(os.path.exists(os.path.join(self.data, "control-endpoint.json")))
        code, printed = self.tavik("status")
        self.assertEqual(code, 0, printed)
        second = printed["status"]["pid"]
        self.pids.append(second)
        self.assertNotEqual(second, first)

    def test_with_control_off_a_run_is_unreachable(self):
        self.control(False)
        code, printed = self.tavik("status")
        self.assertEqual(code, 3, printed)
        self.assertEqual(printed["error"], "Tavik is not accepting command-line control")

    def test_usage_faults_exit_2_before_anything_starts(self):
        code, printed = self.tavik("open")
        self.assertEqual((code, printed["error"]), (2, "which project?"))
        code, printed = self.tavik("tools")
        self.assertEqual((code, printed["error"]), (2, "no open session"))
        self.assertFalse(os.path.exists(os.path.join(self.data, "control-endpoint.json")))


class Sessions(StandInApp):
    """Sessions on project windows of the application under WebKitWebDriver,
    signed in to the stand-in, whose editor pages answer a session's turn
    request. The tests run in name order on one application; the test plays
    the page's side of a card (its notice that the card waits for the user)."""

    # The turn the stand-in answers for `tavik new`: a tool the stand-in
    # runs and one the window runs behind a card.
    TURN = {"session_id": "sess-cli", "system_prompt": "You edit video.",
            "message": "Trailer: one empty sequence",
            "tools": [{"name": "timeline_read", "description": "Reads the timeline",
                       "input_schema": {"type": "object"}, "executor": "server"},
                      {"name": "trim_clip", "description": "Trims a clip",
                       "input_schema": {"type": "object", "required": ["clip_id"],
                                        "properties": {"clip_id": {"type": "string"},
                                                       "frames": {"type": "integer"}}},
                       "executor": "client"}]}

    @classmethod
    def stand_in_command(cls):
        return [STAND_IN, "--agent-chat"]

    @classmethod
    def more_env(cls, home):
        # Command-line control is on before the application starts.
        data = os.path.join(home, "data", "tavik")
        os.makedirs(data, mode=0o700)
        with open(os.path.join(data, "cli-control.json"), "w", encoding="utf-8") as f:
            f.write(json.dumps({"enabled": True}, indent=2))
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos")}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.data = os.path.join(cls.home, "data", "tavik")
        cls.user_root = os.path.join(cls.home, "User Cut")

    def cli_env(self):
        env = dict(self.env, TAVIK_APP_BIN=shell_e2e.APP)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        for name in ("TAVIK_SESSION", "TAVIK_APP_ID", "TAVIK_OUT_DIR"):
            env.pop(name, None)
        return env

    def tavik(self, *args):
        ran = subprocess.run([TAVIK, *args], env=self.cli_env(), capture_output=True, text=True,
                             timeout=STARTUP_TIMEOUT + 60)
        self.assertEqual(ran.stderr, "")
        return ran.returncode, json.loads(ran.stdout)

    def control_call(self, method, params):
        """One request to the control endpoint with its token: the JSON-RPC answer."""
        with open(os.path.join(self.data, "control-endpoint.json"), encoding="utf-8") as f:
            endpoint = json.load(f)
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params}).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{endpoint['port']}/control", method="POST", data=body,
                                         headers={"Content-Type": "application/json",
                                                  "Authorization": "Bearer " + endpoint["token"]})
        with urllib.request.urlopen(request, timeout=STARTUP_TIMEOUT) as answer:
            return json.load(answer)

    def stand_in(self, line):
        """One line to the stand-in: its one-line answer."""
        self.server.stdin.write(line + "\n")
        self.server.stdin.flush()
        return self.server.stdout.readline().strip()

    def report(self):
        return json.loads(self.stand_in("report"))

    def projects(self):
        code, printed = self.tavik("projects")
        self.assertEqual(code, 0, printed)
        return {p["name"]: p for p in printed["projects"]}

    def test_1_a_project_in_a_users_window_is_refused(self):
        page = self.in_window("main")
        status, answer = page.invoke("server_set_config", {"config": {"base_url": self.base_url, "api_key": ""}})
        self.assertEqual(status, "ok", answer)
        self.assertEqual(page.invoke("auth_request_otp", {"email": "ada@example.com", "locale": "en"})[0], "ok")
        status, user = page.invoke("auth_verify_otp", {"email": "ada@example.com", "code": "123456", "locale": "en"})
        self.assertEqual(status, "ok", user)
        status, created = page.invoke("create_sequence_with_settings",
                                      {"name": "Main", "width": 1920, "height": 1080, "fps": 25})
        self.assertEqual(status, "ok", created)
        self.assertEqual(page.invoke("save_project", {"path": self.user_root}), ["ok", None])
        # The person opens it as they would from the project manager.
        status, opened = self.in_window("project-manager").invoke("open_project", {"path": self.user_root})
        self.assertEqual(status, "ok", opened)
        with open(os.path.join(self.user_root, ".tavik", "meta.json"), encoding="utf-8") as f:
            project_id = json.load(f)["project_id"]

        listed = self.projects()["User Cut"]
        self.assertEqual((listed["project_id"], listed["open_by"]), (project_id, {"by": "user"}))
        windows = len(self.session.handles())
        for project in (project_id, self.user_root):
            code, printed = self.tavik("open", project)
            self.assertEqual(code, 1, printed)
            self.assertEqual((printed["error"], printed["hint"]),
                             ("this project is open in a Tavik window",
                              "close the project in Tavik, then run tavik open again"))
        answer = self.control_call("session.start", {"project": {"id": project_id}, "purpose": "cut"})
        self.assertEqual(answer["error"]["code"], -32002, answer)
        self.assertEqual(len(self.session.handles()), windows, "a refused open opened a window")
        self.assertEqual(self.tavik("status")[1]["status"]["sessions"], [])

    def test_2_new_runs_the_sessions_turn_through_its_tools(self):
        self.assertEqual(self.stand_in("local-turn " + json.dumps(self.TURN)), "ok")
        windows = len(self.session.handles())
        code, printed = self.tavik("new", "Trailer", "--size", "1080x1920")
        self.assertEqual(code, 0, printed)
        session_id = printed["session_id"]
        # The briefing is what the application hands its own agent: the
        # turn's prompt and the project as the stand-in described it.
        with open(printed["briefing"], encoding="utf-8") as f:
            briefing = f.read()
        self.assertTrue(briefing.startswith("# How Tavik works with its agent\n\nYou edit video."), briefing)
        self.assertIn("# This project now\n\nTrailer: one empty sequence", briefing)
        self.assertEqual(os.stat(printed["briefing"]).st_mode & 0o077, 0)

        # The window holds the new project, in the size asked for.
        [new_window] = set(self.session.handles()) - set(self.windows.values())
        self.assertEqual(len(self.session.handles()), windows + 1)
        self.session.switch_to(new_window)
        wait_until(lambda: self.session.run("return document.getElementById('status')?.dataset.state") == "ready",
                   what="the new window's page")
        status, sequence = self.session.invoke("get_sequence")
        self.assertEqual(status, "ok", sequence)
        self.assertEqual((sequence["width"], sequence["height"]), (1080, 1920))
        root = os.path.join(self.home, "videos", "Tavik", "Trailer")
        self.assertTrue(os.path.isfile(os.path.join(root, ".tavik", "meta.json")))
        [listed] = self.tavik("status")[1]["status"]["sessions"]
        self.assertEqual(listed["session_id"], session_id)

        # The session's tools are the turn's.
        code, printed = self.tavik("tools")
        self.assertEqual(code, 0, printed)
        self.assertEqual(sorted(t["name"] for t in printed["tools"]), ["timeline_read", "trim_clip"])
        code, printed = self.tavik("help", "trim-clip")
        self.assertEqual(code, 0, printed)
        self.assertEqual(printed["tool"], "trim_clip")
        self.assertEqual(sorted(f["flag"] for f in printed["flags"]), ["--clip-id", "--frames"])

        # A server tool runs at the stand-in.
        code, printed = self.tavik("timeline_read")
        self.assertEqual((code, printed), (0, {"ok": True, "result": "timeline_read ran"}))
        [ran] = self.report()["local_tools"]
        self.assertEqual(ran["name"], "timeline_read")

        # A tool the window runs waits on its card. The test plays the
        # window's card view: once it says the card waits for the user, the
        # call returns with the card; the repeat finds the same card.
        trim = ("trim_clip", "--clip-id", "c1", "--frames", "12")
        call = subprocess.Popen([TAVIK, *trim], env=self.cli_env(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        try:
            [card] = wait_until(lambda: [c for t in self.session.invoke("agent_active_turns")[1]
                                         for c in t["pending_client_tool_ids"]], what="the call's card")
            self.assertEqual(self.session.invoke("agent_tool_waits_for_user", {"toolCallId": card}), ["ok", True])
            out, err = call.communicate(timeout=60)
        finally:
            call.kill()
        self.assertEqual(err, "")
        printed = json.loads(out)
        self.assertEqual((call.returncode, printed["status"], printed["card"]), (4, "waiting_for_approval", card),
                         printed)
        self.assertTrue(card.startswith("local:"), card)
        code, again = self.tavik(*trim)
        self.assertEqual((code, again["card"]), (4, card))
        # A card answer goes to the window's agent panel, which shows the
        # card: approved, the window runs the call and the repeat picks up
        # its result; a card not shown there is refused.
        code, printed = self.tavik("reject", "local:no-such-card")
        self.assertEqual(code, 1, printed)
        code, printed = self.tavik("approve", card)
        self.assertEqual(code, 0, printed)
        code, again = self.tavik(*trim)
        self.assertNotIn("card", again, again)
        self.assertIn("invalid args for trim_clip", json.dumps(again))
        # Another call's card, which the panel itself says waits for the
        # user: rejected, the repeat hears that the user declined it.
        other = ("trim_clip", "--clip-id", "c2", "--frames", "6")
        code, printed = self.tavik(*other)
        self.assertEqual((code, printed["status"]), (4, "waiting_for_approval"), printed)
        self.assertNotEqual(printed["card"], card)
        code, answered = self.tavik("reject", printed["card"])
        self.assertEqual(code, 0, answered)
        code, again = self.tavik(*other)
        self.assertNotIn("card", again, again)
        self.assertIn("rejected", json.dumps(again))

        # The window's endpoint refuses arguments its schema does not take,
        # as sent; flags the schema does not name never leave this machine.
        code, printed = self.tavik("call", "trim_clip", json.dumps({"clip_id": 5}))
        self.assertEqual(code, 1, printed)
        self.assertFalse(printed["ok"])
        self.assertIn("invalid args for trim_clip", json.dumps(printed["error"]))
        code, printed = self.tavik("trim_clip", "--clip-id", "c1", "--speed", "2")
        self.assertEqual(code, 2, printed)
        code, printed = self.tavik("trim_clip", "--frames", "twelve", "--clip-id", "c1")
        self.assertEqual(code, 2, printed)
        code, printed = self.tavik("timeline_read", "--nope", "1")
        self.assertEqual(code, 2, printed)
        self.assertEqual(len(self.report()["local_tools"]), 1)
        # The approved card is answered: none is left waiting.
        [turn] = self.session.invoke("agent_active_turns")[1]
        self.assertEqual(turn["pending_client_tool_ids"], [])

        # The window is the session's; the person's project stays theirs.
        listed = self.projects()
        self.assertEqual(listed["Trailer"]["open_by"], {"by": "session", "session_id": session_id})
        self.assertEqual(listed["User Cut"]["open_by"], {"by": "user"})

        # Closing unsaved ends the turn, which is recorded with its calls.
        code, printed = self.tavik("close", "--no-save", "--summary", "read the timeline")
        self.assertEqual((code, printed), (0, {"ok": True, "closed": session_id, "saved": False}))
        [record] = wait_until(lambda: self.report()["local_records"], what="the turn's record")
        self.assertEqual(record["content"], "read the timeline")
        self.assertIn("timeline_read", json.dumps(record["tools"]))
        self.assertEqual(self.tavik("status")[1]["status"]["sessions"], [])
        code, printed = self.tavik("tools")
        self.assertEqual((code, printed["error"]), (2, "no open session"))
        self.assertNotIn("open_by", self.projects()["Trailer"])

    def test_3_a_new_open_reuses_the_window(self):
        before = self.projects()["Trailer"]
        windows = len(self.session.handles())
        code, printed = self.tavik("open", before["project_id"])
        self.assertEqual(code, 0, printed)
        self.assertEqual(printed["project_id"], before["project_id"])
        # No new window, and the project was not opened again.
        self.assertEqual(len(self.session.handles()), windows)
        listed = self.projects()["Trailer"]
        self.assertEqual(listed["last_opened"], before["last_opened"])
        self.assertEqual(listed["open_by"], {"by": "session", "session_id": printed["session_id"]})
        # The stand-in's usual turn this time.
        code, tools = self.tavik("tools")
        self.assertEqual([t["name"] for t in tools["tools"]], ["timeline_read"])
        # A turn in which nothing was said and no tool ran leaves no record:
        # the next session's turn, closed with a summary, is the only record
        # after the first one.
        code, closed = self.tavik("close", "--no-save")
        self.assertEqual((code, closed["closed"]), (0, printed["session_id"]))
        self.assertEqual(self.tavik("status")[1]["status"]["sessions"], [])
        # The folder names the same window.
        code, printed = self.tavik("open", os.path.join(self.home, "videos", "Tavik", "Trailer"))
        self.assertEqual(code, 0, printed)
        self.assertEqual(len(self.session.handles()), windows)
        self.assertEqual(self.tavik("close", "--no-save", "--summary", "looked")[0], 0)
        wait_until(lambda: len(self.report()["local_records"]) >= 2, what="the third turn's record")
        records = self.report()["local_records"]
        self.assertEqual([r["content"] for r in records], ["read the timeline", "looked"])
        self.assertEqual(records[1]["tools"], [])

    def test_4_cards_and_closes_of_a_session_the_application_does_not_know(self):
        # A session this machine remembers from an application that has
        # since ended: the running one never heard of it.
        gone = "0" * 32
        with open(os.path.join(self.data, "cli-sessions.json"), "w", encoding="utf-8") as f:
            json.dump({"current": gone, "sessions": {gone: {
                "mcp_url": f"http://127.0.0.1:{shell_e2e.free_port()}/mcp/{'1' * 32}",
                "project_id": self.projects()["Trailer"]["project_id"]}}}, f)
        os.chmod(os.path.join(self.data, "cli-sessions.json"), 0o600)
        unknown = ("no open session " + gone, "tavik status lists the open sessions")
        for command in ("approve", "reject"):
            code, printed = self.tavik(command, "card-1")
            self.assertEqual(code, 1, printed)
            self.assertEqual((printed["error"], printed["hint"]), unknown)
        code, printed = self.tavik("close", "--no-save", "--summary", "cut")
        self.assertEqual(code, 1, printed)
        self.assertEqual((printed["error"], printed["hint"]), unknown)
        # The session stays remembered, to be closed once its application answers.
        with open(os.path.join(self.data, "cli-sessions.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["current"], gone)
        # Its tools are out of reach.
        code, printed = self.tavik("tools")
        self.assertEqual(code, 3, printed)

if __name__ == "__main__":
    TAVIK, STAND_IN = shell_e2e.take_arguments("cli_e2e.py", "<tavik>", "<product_server_stand_in>")
    unittest.main(verbosity=2)
