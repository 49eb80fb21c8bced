#!/usr/bin/env python3
"""The production tracker end to end: the real tavik-app on a display (run
under `xvfb-run -a`), driven through WebKitWebDriver, against the
product-server stand-in on loopback, whose tracker keeps the team project's
board.

Usage: production_e2e.py <path to tavik-app> <path to product_server_stand_in>

The page has no production board view of its own yet, so the test calls the
production commands through the page's bridge. The page signs in, makes a
team project and lists its production board; with the tracker out of reach
a shot edit waits on the device and the board shows it pending; once the
tracker is back, the project's sync flush sends it, the tracker applies it
once, and the board the page reads shows it committed.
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


class ProductionBoard(StandInApp):
    """The tests run in name order against one application and one stand-in."""

    project_id = str(uuid.uuid4())

    @classmethod
    def more_env(cls, home):
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos")}

    @classmethod
    def stand_in_command(cls):
        return [STAND_IN, "--sync-documents"]

    def tell(self, line):
        """One line to the stand-in; its one-line answer."""
        self.server.stdin.write(line + "\n")
        self.server.stdin.flush()
        return self.server.stdout.readline().strip()

    def tracker(self):
        return json.loads(self.tell("production-report " + self.project_id))

    def ok(self, command, args=None):
        status, answer = self.in_window("main").invoke(command, args)
        self.assertEqual(status, "ok", f"{command}: {answer}")
        return answer

    def board(self):
        return self.ok("project_production_get", {"expectedProjectId": self.project_id})

    def shot(self, board, shot_id):
        return next(s for s in board["state"]["shots"] if s["shot_id"] == shot_id)

    def test_1_the_team_projects_board_is_listed(self):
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

        board = self.board()
        self.assertEqual(board["revision"], 17)
        self.assertEqual(sorted(s["shot_id"] for s in board["state"]["shots"]), ["shot-010", "shot-020"])

    def test_2_a_shot_edited_out_of_reach_waits_on_the_device(self):
        self.assertEqual(self.tell("production-down"), "ok")
        result = self.ok("project_production_shot_update", {"request": {
            "expectedProjectId": self.project_id, "commitId": "c-e2e-1", "operationId": "op-e2e-1",
            "expectedRevision": 17, "shotId": "shot-010", "patch": {"status": "final"},
            "expectedFieldRevisions": {"status": 4}}})
        self.assertIs(result["pending_on_device"], True)
        self.assertEqual(self.shot(result["snapshot"], "shot-010")["status"], "final")
        # Still out of reach: the board shown is the device's, with the edit
        # over it, and the tracker has applied nothing.
        board = self.board()
        self.assertEqual(board["revision"], 17)
        self.assertEqual(self.shot(board, "shot-010")["status"], "final")
        self.assertEqual(self.tracker()["commits"], 0)

    def test_3_back_in_reach_the_sync_flush_sends_it_once(self):
        self.assertEqual(self.tell("production-up"), "ok")
        self.ok("flush_project_sync")
        report = wait_until(lambda: self.tracker() if self.tracker()["commits"] else None,
                            what="the waiting edit at the tracker")
        self.assertEqual(report["commits"], 1)
        self.assertEqual(self.shot(report["board"], "shot-010")["status"], "final")
        self.assertEqual(report["board"]["revision"], 18)

        board = self.board()
        self.assertEqual(board["revision"], 18)
        self.assertEqual(self.shot(board, "shot-010")["status"], "final")
        # A second flush finds nothing waiting: the edit is not sent again.
        self.ok("flush_project_sync")
        self.assertEqual(self.tracker()["commits"], 1)


if __name__ == "__main__":
    STAND_IN, = shell_e2e.take_arguments("production_e2e.py", "<product_server_stand_in>")
    unittest.main(verbosity=2)
