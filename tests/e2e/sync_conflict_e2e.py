#!/usr/bin/env python3
"""One synced team project on two computers, end to end: two copies of the
real tavik-app on one display (run under `xvfb-run -a`), each with its own
data folders and WebDriver session, against the product-server stand-in on
loopback serving the team, its projects and their sync documents.

Usage: sync_conflict_e2e.py <path to tavik-app> <path to product_server_stand_in>

Computer A makes the team project; computer B, signed in to the same
account, opens it from the team. Both editor pages show the project synced.
A changes the frame rate and B renames the project, each pressing "Sync
now" in its sync bar: the two saves of the project settings are merged, so
the server ends with both edits and, after A's next "Sync now", so do both
computers, with no conflict to decide. Then A deletes a sequence that B,
not knowing, renames: B's "Sync now" stops on a conflict, which B decides
in the page's dialog with both copies shown (its own not offered, since a
team project keeps the server's timeline; the server's taken) and ends up
to date, nothing else lost on either
computer. Last, "Sync now" sends the file of a personal project the server
holds no file of yet.
"""

import json
import os
import subprocess
import unittest
import uuid

import instances
import shell_e2e
from shell_e2e import wait_until

STAND_IN = None  # set from the command line
# A project with files may still be sending one when its timeline is in step.
SETTLED = ("synced", "pending")
SETTINGS = {"default_sequence_width": 1920, "default_sequence_height": 1080, "default_fps": 29.97,
            "scratch_disk_path": None}


class TeamProjectOnTwoComputers(unittest.TestCase):
    """The tests run in name order against the same two applications."""

    project_id = str(uuid.uuid4())
    team_id = None

    @classmethod
    def setUpClass(cls):
        cls.server = subprocess.Popen(
            [STAND_IN, "--sync-documents", "--timeline-documents", "--team-admin"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        cls.base_url = cls.server.stdout.readline().strip()
        cls.failed = False
        try:
            cls.a, cls.b = instances.start_instances(
                ["a", "b"], lambda home: {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos")})
        except BaseException:
            cls.stop_server()
            raise

    @classmethod
    def tearDownClass(cls):
        instances.stop_instances([cls.a, cls.b], report=cls.failed)
        cls.stop_server()

    @classmethod
    def stop_server(cls):
        cls.server.stdin.close()
        try:
            cls.server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            cls.server.kill()

    def tearDown(self):
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is not None and any(test is self for test, _ in result.errors + result.failures):
            type(self).failed = True

    # ---- helpers ----

    def tell(self, line):
        self.server.stdin.write(line + "\n")
        self.server.stdin.flush()
        return self.server.stdout.readline().strip()

    def server_settings(self):
        return json.loads(self.tell(f"sync-report {self.project_id}"))["settings"]["state"]

    def ok(self, computer, command, args=None):
        status, answer = computer.invoke(command, args)
        self.assertEqual(status, "ok", f"{computer.name} {command}: {answer}")
        return answer

    def sign_in(self, computer):
        self.ok(computer, "server_set_config", {"config": {"base_url": self.base_url, "api_key": ""}})
        self.ok(computer, "auth_request_otp", {"email": "ada@example.com", "locale": "en"})
        self.ok(computer, "auth_verify_otp", {"email": "ada@example.com", "code": "123456", "locale": "en"})

    def show_editor(self, computer):
        self.assertEqual(computer.invoke("plugin:window|show", {"label": "main"}), ["ok", None])
        computer.run("location.reload()")
        wait_until(lambda: computer.has("#editor-project-name") and computer.has("#sync-bar"),
                   what=f"the editor of {computer.name} with its sync bar")

    def press(self, computer, css):
        # Binding or syncing rewrites the project folder, and the editor may ask
        # about that change on disk; this window's copy is the one to keep.
        if computer.has("#external-edit-keep"):
            computer.click("#external-edit-keep")
        computer.click(css)

    def sync_mode(self, computer):
        return computer.run("return document.getElementById('sync-bar')?.dataset.syncMode ?? null")

    def press_sync_now(self, computer):
        """Presses "Sync now" and waits for the status its answer brings."""
        wait_until(lambda: computer.has("#sync-flush:not([disabled])"), what=f"Sync now on {computer.name}")
        computer.run("window.__e2eSync ??= (window.__TAVIK_IPC__.listen('project-sync-state-changed',"
                     " () => { window.__e2eSyncHeard = (window.__e2eSyncHeard ?? 0) + 1; }), true);")
        before = computer.run("return window.__e2eSyncHeard ?? 0")
        self.press(computer, "#sync-flush")
        wait_until(lambda: computer.run("return window.__e2eSyncHeard ?? 0") > before
                   and not computer.has("#sync-bar button[disabled]"), what=f"the answer to {computer.name}'s Sync now")

    def sync_now(self, computer, settled=("synced",)):
        """Presses "Sync now" and waits until the bar shows the project settled."""
        self.press_sync_now(computer)
        wait_until(lambda: self.sync_mode(computer) in settled, what=f"{computer.name} settled again")
        self.assertIsNone(computer.text("#sync-error"), f"{computer.name}'s sync bar reports an error")
        self.assertFalse(computer.has("#sync-conflict-open"), f"{computer.name} was asked to decide a conflict")

    def sequence_names(self, computer):
        return [s["name"] for s in self.ok(computer, "get_project_state")["sequences"]]

    def server_sequence_names(self):
        timeline = json.loads(self.tell(f"sync-report {self.project_id}"))["timeline"]
        return [s["name"] for s in timeline["state"]["timeline"]["sequences"]] if timeline else None

    def project_settings(self, computer):
        project = self.ok(computer, "get_project_state")
        return project["project_info"]["name"], project["project_settings"]["default_fps"]

    # ---- the path ----

    def test_1_both_computers_open_the_team_project_synced(self):
        a, b = self.a, self.b
        self.sign_in(a)
        self.sign_in(b)
        team = self.ok(a, "teams_create", {"name": "Harbour crew"})
        type(self).team_id = team.get("team_id") or team.get("id")
        self.ok(a, "create_managed_team_project", {"name": "Harbour", "teamId": self.team_id,
                                                   "projectId": self.project_id, "settings": SETTINGS})
        self.assertEqual(self.tell(f"team-project {self.team_id} {self.project_id} user-ada"), "ok")
        self.ok(b, "open_shared_project", {"projectId": self.project_id, "name": "Harbour", "teamId": self.team_id,
                                           "ownershipKind": "owned"})
        for computer in (a, b):
            self.show_editor(computer)
            self.sync_now(computer)
            self.assertEqual(self.ok(computer, "get_project_sync_state")["projectId"], self.project_id)
        self.assertEqual((self.server_settings()["name"], self.server_settings()["settings"]["default_fps"]),
                         ("Harbour", 29.97))

    def test_2_edits_of_both_computers_are_merged_and_nothing_is_lost(self):
        a, b = self.a, self.b
        self.ok(a, "update_project_settings", {"name": "Harbour", "settings": dict(SETTINGS, default_fps=25)})
        self.sync_now(a)
        self.assertEqual(self.server_settings()["settings"]["default_fps"], 25)

        # B has not heard of A's frame rate: its save is refused by the server
        # and merged with A's, field by field.
        self.ok(b, "update_project_settings", {"name": "Harbour North", "settings": SETTINGS})
        self.sync_now(b)
        held = self.server_settings()
        self.assertEqual((held["name"], held["settings"]["default_fps"]), ("Harbour North", 25))
        self.assertEqual(self.project_settings(b), ("Harbour North", 25))

        self.sync_now(a)
        wait_until(lambda: self.project_settings(a) == ("Harbour North", 25), what="B's name on A")
        for computer in (a, b):
            self.assertEqual(self.sync_mode(computer), "synced")

    def test_3_a_rename_of_a_deleted_sequence_is_a_conflict_decided_in_the_page(self):
        a, b = self.a, self.b
        # With a file in its bin the timeline is worth sending: it and the file
        # reach the server and B.
        clip = os.path.join(a.home, "red.mp4")
        shell_e2e.make_clip(clip, 2, "red")
        self.ok(a, "import_media", {"paths": [clip]})
        self.ok(a, "create_sequence", {"name": "Reel two", "width": 1920, "height": 1080, "fps": 29.97})
        # The timeline goes out after the answer to "Sync now": what arrived is
        # waited for where it lands.
        self.sync_now(a, settled=SETTLED)
        wait_until(lambda: self.server_sequence_names() == ["Sequence 1", "Reel two"], what="A's timeline on the server")
        self.sync_now(b, settled=SETTLED)
        wait_until(lambda: self.sequence_names(b) == ["Sequence 1", "Reel two"], what="A's timeline on B")
        [reel] = [s["id"] for s in self.ok(b, "get_project_state")["sequences"] if s["name"] == "Reel two"]

        # A deletes the reel and sends it; B, not knowing, renames it.
        self.ok(a, "delete_sequence", {"sequenceId": reel})
        self.sync_now(a, settled=SETTLED)
        wait_until(lambda: self.server_sequence_names() == ["Sequence 1"], what="the deletion on the server")
        self.ok(b, "rename_sequence", {"sequenceId": reel, "newName": "Kept on B"})
        self.press_sync_now(b)
        wait_until(lambda: self.sync_mode(b) == "conflict" and b.has("#sync-conflict-open"),
                   what="the conflict in B's sync bar")
        self.assertEqual(self.sequence_names(b), ["Sequence 1", "Kept on B"], "B's work was kept")

        # The decision shows both copies. A team project keeps the server's
        # timeline: B's copy is shown with the reason it cannot be kept, and
        # the dialog offers no button the back end would refuse.
        revision = json.loads(self.tell(f"sync-report {self.project_id}"))["timeline"]["revision"]
        self.press(b, "#sync-conflict-open")
        wait_until(lambda: b.has("#sync-conflict"), what="the conflict dialog")
        sides = b.run("return [...document.querySelectorAll('#sync-conflict .sync-conflict-side')]"
                      ".map(s => s.dataset.strategy)")
        self.assertEqual(sides, ["keep-local", "use-remote"])
        self.assertFalse(b.has("#sync-conflict [data-strategy='keep-local'] button"),
                         "the dialog offers B's copy, which a team project refuses")
        self.assertIn("team project keeps the server's timeline", b.text("#sync-conflict [data-strategy='keep-local']"))
        self.assertEqual(self.sync_mode(b), "conflict")

        # B takes the server's copy, which the page says replaces its own.
        self.assertIn("takes the server's copy in place of yours", b.text("#sync-conflict [data-strategy='use-remote']"))
        self.press(b, "#sync-use-remote")
        try:
            wait_until(lambda: not b.has("#sync-conflict") and self.sync_mode(b) in SETTLED,
                       what="the decision taken")
        except AssertionError as timed_out:
            raise AssertionError(f"{timed_out}: the bar says {b.text('#sync-bar')!r}") from None
        self.assertIsNone(b.text("#sync-error"))
        self.assertFalse(b.has("#sync-conflict-open"))
        # Nothing is left to send: the file is on the server and the timeline
        # is the server's, so the bar settles on "up to date".
        wait_until(lambda: self.sync_mode(b) == "synced", what="B settled after the decision")
        status = self.ok(b, "get_project_sync_state")
        self.assertEqual((status["pendingChanges"], status["failedChanges"], status["lastError"]), (0, 0, None), status)
        self.assertEqual(b.text("#sync-line"), "Sync: up to date")
        self.assertEqual(self.sequence_names(b), ["Sequence 1"])
        # Nothing else is lost: both computers' other edits are there, and the
        # server took nothing from B's side.
        self.assertEqual([m["file_name"] for m in self.ok(b, "get_project_state")["media_items"]], ["red.mp4"])
        self.assertEqual(self.project_settings(b), ("Harbour North", 25))
        self.assertEqual(self.server_sequence_names(), ["Sequence 1"])
        self.assertEqual(json.loads(self.tell(f"sync-report {self.project_id}"))["timeline"]["revision"], revision)
        self.sync_now(a, settled=SETTLED)
        self.assertEqual(self.sequence_names(a), ["Sequence 1"])
        self.assertEqual(self.project_settings(a), ("Harbour North", 25))

    def test_4_sync_now_sends_the_file_of_a_personal_project_new_to_the_server(self):
        # The server holds no file of this project yet: its media index is
        # empty, and the file goes up.
        b = self.b
        self.ok(b, "close_project")
        created = self.ok(b, "create_local_project")
        meta = os.path.join(os.path.dirname(created["project_info"]["file_path"]), "meta.json")
        with open(meta, encoding="utf-8") as f:
            personal = json.load(f)["project_id"]
        self.show_editor(b)
        wait_until(lambda: self.sync_mode(b) == "local-only", what="the personal project not synced yet")
        clip = os.path.join(b.home, "blue.mp4")
        shell_e2e.make_clip(clip, 2, "blue")
        [item] = self.ok(b, "import_media", {"paths": [clip]})
        self.press(b, "#sync-enable")
        wait_until(lambda: self.sync_mode(b) not in ("local-only", "unknown"), what="sync switched on")
        self.sync_now(b, settled=SETTLED)

        def media_state():
            status = self.ok(b, "get_project_sync_state")
            return (status.get("media") or {}).get(item["id"], {}).get("state")
        state = wait_until(lambda: media_state() in ("onServer", "failed") and media_state(), what="the file's fate")
        status = self.ok(b, "get_project_sync_state")
        self.assertEqual((state, status["projectId"], status["lastError"]), ("onServer", personal, None), status)
        self.assertIsNone(b.text("#sync-error"))


if __name__ == "__main__":
    STAND_IN, = shell_e2e.take_arguments("sync_conflict_e2e.py", "<product_server_stand_in>")
    unittest.main(verbosity=2)
