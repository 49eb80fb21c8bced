#!/usr/bin/env python3
"""watch_media end to end: the real tavik-app on a display (run under
`xvfb-run -a`), driven through WebKitWebDriver, against the product-server
stand-in on loopback, whose watcher answers every "media_describe" task
with a scripted viewer answer.

Usage: watch_e2e.py <path to tavik-app> <path to product_server_stand_in>

Signed in, with an ffmpeg-made clip imported into a new project, the
read-only tool command watches the clip as a viewer: the proxy is rendered
and uploaded, the task asked, and the answer comes back with the window
and its clock text.
"""

import json
import os
import shutil
import unittest

import shell_e2e as shell
from shell_e2e import StandInApp, wait_until

STAND_IN = None  # set from the command line
SEEN = {"viewed": "a teal field, still, for two seconds"}


class WatchMedia(StandInApp):
    @classmethod
    def stand_in_command(cls):
        return [STAND_IN, "--media-describe", json.dumps(SEEN)]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.parent = os.path.join(cls.home, "projects")
        os.mkdir(cls.parent)
        cls.root = os.path.join(cls.parent, "E2E Watch")

    def invoked(self, command, args=None):
        status, value = self.in_window("main").invoke(command, args)
        self.assertEqual(status, "ok", f"{command}: {value}\n{self.app_log()[-4000:]}")
        return value

    def test_watch_media_answers_what_the_watcher_saw(self):
        page = self.in_window("project-manager")
        status, answer = page.invoke("server_set_config", {"config": {"base_url": self.base_url, "api_key": ""}})
        self.assertEqual(status, "ok", answer)
        self.assertEqual(page.invoke("auth_request_otp", {"email": "ada@example.com", "locale": "en"})[0], "ok")
        status, user = page.invoke("auth_verify_otp", {"email": "ada@example.com", "code": "123456", "locale": "en"})
        self.assertEqual(status, "ok", user)

        self.type_into("#pm-new-name", "E2E Watch")
        self.type_into("#pm-new-folder", self.parent)
        self.click("#pm-create")
        wait_until(lambda: self.window_ids("Tavik - E2E Watch"), timeout=shell.STARTUP_TIMEOUT,
                   what="the editor window titled with the project")
        page = self.in_window("main")
        wait_until(lambda: page.run("const s = window.__tavikPage.state();"
                                    "return s.pending === 0 && s.project ? s.project.project_info : null"),
                   what="the project in the editor")
        footage = os.path.join(self.root, "footage")
        os.mkdir(footage)
        clip = os.path.join(footage, "teal.mp4")
        shell.make_clip(clip, 4, "teal")
        self.invoked("import_media", {"paths": [clip], "expectedProjectRoot": self.root})

        answer = self.invoked("agent_run_readonly_tool", {
            "name": "watch_media", "arguments": {"query": "teal", "end_seconds": 2, "viewer": True}})
        self.assertFalse(answer["isError"], answer)
        result = json.loads(answer["result"])
        self.assertEqual(result["file_name"], "teal.mp4")
        self.assertEqual(result["window"], {"start_sec": 0, "end_sec": 2})
        self.assertEqual(result["viewed"], SEEN["viewed"], result)
        self.assertEqual(result["clock"], "times in viewed count from the window start: add 0.00 s for source time")


if __name__ == "__main__":
    STAND_IN, = shell.take_arguments("watch_e2e.py", "<product_server_stand_in>")
    if shutil.which("ffmpeg") is None:
        raise SystemExit("ffmpeg is missing: run scripts/setup")
    unittest.main(verbosity=2)
