#!/usr/bin/env python3
"""The page's production tracker and sync bar end to end: the real tavik-app
on a display (run under `xvfb-run -a`), driven through WebKitWebDriver,
against the product-server stand-in on loopback, whose tracker keeps the team
project's board.

Usage: tracker_page_e2e.py <path to tavik-app> <path to product_server_stand_in>

With a team project open in the editor, the person opens the Tracker tab and
sees the board; with the tracker out of reach they write a note, and the tab
says it waits on this device; once the tracker is back they press "Sync now"
in the editor bar, the tracker receives the note once, and the tab no longer
lists anything waiting.
"""

import json
import os
import unittest
import uuid

import shell_e2e
from shell_e2e import StandInApp, wait_until

STAND_IN = None  # set from the command line
HERE = os.path.dirname(os.path.abspath(__file__))
FULL_BOARD = os.path.join(HERE, "..", "data", "production", "full_board.json")
SETTINGS = {"default_sequence_width": 1920, "default_sequence_height": 1080, "default_fps": 29.97,
            "scratch_disk_path": None}
NOTE = "Grain too heavy in the sky"


class TrackerPage(StandInApp):
    """The tests run in name order against one application and one stand-in."""

    project_id = str(uuid.uuid4())

    @classmethod
    def more_env(cls, home):
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos")}

    @classmethod
    def stand_in_command(cls):
        return [STAND_IN, "--sync-documents"]

    def tell(self, line):
        self.server.stdin.write(line + "\n")
        self.server.stdin.flush()
        return self.server.stdout.readline().strip()

    def tracker(self):
        return json.loads(self.tell("production-report " + self.project_id))

    def ok(self, command, args=None):
        status, answer = self.in_window("main").invoke(command, args)
        self.assertEqual(status, "ok", f"{command}: {answer}")
        return answer

    def page_has(self, css):
        return self.in_window("main").run("return !!document.querySelector(arguments[0])", css)

    def text_of(self, css):
        return self.in_window("main").run("const el = document.querySelector(arguments[0]); return el ? el.textContent : null;", css)

    def press(self, css):
        """Clicks a control of the editor page, brought into view first (the tab strip and the bar are long)."""
        page = self.in_window("main")
        # Binding the team project writes its folder, and the editor may ask
        # about that change on disk; this window's copy is the one to keep.
        if page.run("return !!document.getElementById('external-edit-keep')"):
            self.click("#external-edit-keep")
        page.run("document.querySelector(arguments[0]).scrollIntoView({block: 'nearest', inline: 'nearest'})", css)
        try:
            self.click(css)
        except shell_e2e.WebDriverError as failure:
            over = page.run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                            "const e = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);"
                            "return [r.x, r.y, r.width, r.height, innerWidth, innerHeight, e && e.outerHTML.slice(0, 200)]", css)
            raise AssertionError(f"{css}: {failure}: {over}")

    def test_1_the_board_is_shown_in_the_tracker_tab(self):
        self.ok("server_set_config", {"config": {"base_url": self.base_url, "api_key": ""}})
        self.ok("auth_request_otp", {"email": "ada@example.com", "locale": "en"})
        self.ok("auth_verify_otp", {"email": "ada@example.com", "code": "123456", "locale": "en"})
        team = self.ok("teams_create", {"name": "Harbour crew"})
        team_id = team["id"] if "id" in team else team["team_id"]
        self.ok("create_managed_team_project", {"name": "Harbour", "teamId": team_id, "projectId": self.project_id,
                                                "settings": SETTINGS})
        with open(FULL_BOARD, encoding="utf-8") as f:
            snapshot = json.load(f)["snapshot"]
        snapshot["project_id"] = self.project_id
        self.assertEqual(self.tell("production-board " + json.dumps(snapshot)), "ok")

        page = self.in_window("main")
        self.assertEqual(page.invoke("plugin:window|show", {"label": "main"}), ["ok", None])
        # The editor page takes the project open in its window when it starts.
        self.in_window("main").run("location.reload()")
        wait_until(lambda: self.page_has("#editor-project-name"), what="the editor with the project")
        # The sync state is in the editor bar from the start.
        wait_until(lambda: (self.text_of("#sync-line") or "").startswith("Sync"), what="the sync state in the bar")

        self.press("#tab-tracker")
        wait_until(lambda: self.page_has("#tracker[data-revision='17']"), what="the board in the tracker tab")
        self.assertTrue(self.page_has("#tracker-shots [data-shot-id='shot-010']"))
        # The trashed shot is not listed.
        self.assertFalse(self.page_has("#tracker-shots [data-shot-id='shot-020']"))

    def test_2_a_note_written_out_of_reach_waits_on_the_device(self):
        self.assertEqual(self.tell("production-down"), "ok")
        self.in_window("main").run("document.querySelector('#tracker-note-body').scrollIntoView({block: 'nearest'})")
        self.type_into("#tracker-note-body", NOTE)
        self.press("#tracker-note-add")
        wait_until(lambda: self.page_has("#tracker-waiting"), what="the note listed as waiting")
        self.assertIn(NOTE, self.text_of("#tracker-notes"))
        self.assertIsNone(self.in_window("main").run("return document.querySelector('#tracker-error')?.textContent ?? null"))
        self.assertEqual(self.tracker()["commits"], 0)

    def test_3_back_in_reach_sync_now_sends_it_once(self):
        self.assertEqual(self.tell("production-up"), "ok")
        wait_until(lambda: self.page_has("#sync-flush"), what="the Sync now button")
        self.press("#sync-flush")
        report = wait_until(lambda: self.tracker() if self.tracker()["commits"] else None,
                            what="the waiting note at the tracker")
        self.assertEqual(report["commits"], 1)
        self.assertEqual([n["body"] for n in report["board"]["state"]["notes"] if n["body"] == NOTE], [NOTE])
        wait_until(lambda: not self.page_has("#tracker-waiting"), what="nothing listed as waiting")
        wait_until(lambda: self.page_has("#tracker[data-revision='18']"), what="the tracker's board in the tab")
        self.ok("flush_project_sync")
        self.assertEqual(self.tracker()["commits"], 1)


if __name__ == "__main__":
    STAND_IN, = shell_e2e.take_arguments("tracker_page_e2e.py", "<product_server_stand_in>")
    unittest.main(verbosity=2)
