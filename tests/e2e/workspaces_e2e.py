#!/usr/bin/env python3
"""AI studio workspaces end to end: the real tavik-app on a display (run
under `xvfb-run -a`), driven through WebKitWebDriver, against the
product-server stand-in on loopback.

Usage: workspaces_e2e.py <path to tavik-app> <path to product_server_stand_in>

Signed in, with a new personal project open, the page creates a personal
workspace, commits a new revision of it, lists it and deletes it; then it
writes a recovery copy of a workspace and lists it, and the copy lies in
the private recovery folder of the application data folder.
"""

import json
import os
import stat
import unittest

import shell_e2e as shell
from shell_e2e import StandInApp, wait_until

STAND_IN = None  # set from the command line
WORKSPACE = "e2e-workspace-1"


def workspace_document(user, title, marker=0):
    return {"version": 4, "workspaceId": WORKSPACE, "title": title, "ownerUserId": user,
            "linkedShotIds": [], "participantUserIds": [user], "scope": {"kind": "private"},
            "activePageId": "p1",
            "pages": [{"pageId": "p1", "workspaceId": WORKSPACE, "title": "Page 1", "orderKey": "0000",
                       "graph": {"nodes": [], "edges": []}, "view": {"x": 0, "y": 0, "zoom": 1},
                       "marker": marker}]}


class Workspaces(StandInApp):
    """The tests run in name order; each builds on the one before."""

    @classmethod
    def stand_in_command(cls):
        return [STAND_IN]

    @classmethod
    def more_env(cls, home):
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos")}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.parent = os.path.join(cls.home, "projects")
        os.mkdir(cls.parent)
        cls.project_id = None
        cls.user = None

    def invoked(self, command, args=None):
        status, value = self.in_window("main").invoke(command, args)
        self.assertEqual(status, "ok", f"{command}: {value}\n{self.app_log()[-4000:]}")
        return value

    def test_1_sign_in_and_open_a_project(self):
        page = self.in_window("project-manager")
        status, answer = page.invoke("server_set_config", {"config": {"base_url": self.base_url, "api_key": ""}})
        self.assertEqual(status, "ok", answer)
        self.assertEqual(page.invoke("auth_request_otp", {"email": "ada@example.com", "locale": "en"})[0], "ok")
        status, user = page.invoke("auth_verify_otp", {"email": "ada@example.com", "code": "123456", "locale": "en"})
        self.assertEqual(status, "ok", user)
        self.type_into("#pm-new-name", "E2E Workspaces")
        self.type_into("#pm-new-folder", self.parent)
        self.click("#pm-create")
        wait_until(lambda: self.window_ids("Tavik - E2E Workspaces"), timeout=shell.STARTUP_TIMEOUT,
                   what="the editor window titled with the project")
        main = self.in_window("main")
        wait_until(lambda: main.run("const s = window.__tavikPage.state();"
                                    "return s.pending === 0 && s.project ? s.project.project_info : null"),
                   what="the project in the editor")
        type(self).project_id = self.invoked("get_active_project_id")
        self.assertTrue(self.project_id)

    def test_2_a_personal_workspace_is_created_committed_listed_and_deleted(self):
        if self.project_id is None:
            self.skipTest("an earlier step failed: no project open")
        created = self.invoked("project_workspace_create_local", {"request": {
            "expectedProjectId": self.project_id, "document": workspace_document("someone-else", "Moodboard")}})
        self.assertEqual(created["revision"], 0, created)
        self.assertEqual(created["authority"], "private-local")
        user = created["owner_user_id"]
        self.assertNotEqual(user, "someone-else", "the signed-in user owns a new draft")
        committed = self.invoked("project_workspace_commit_local", {"request": {
            "expectedProjectId": self.project_id, "workspaceId": WORKSPACE, "expectedRevision": 0,
            "document": workspace_document(user, "Renamed", 1)}})
        self.assertEqual((committed["revision"], committed["title"]), (1, "Renamed"))
        listed = self.invoked("project_workspaces_list_local", {"expectedProjectId": self.project_id})
        self.assertEqual([w["workspace_id"] for w in listed], [WORKSPACE])
        self.assertEqual(listed[0]["revision"], 1)
        status, stale = self.in_window("main").invoke("project_workspace_delete_local", {"request": {
            "expectedProjectId": self.project_id, "workspaceId": WORKSPACE, "expectedRevision": 0}})
        self.assertEqual((status, stale), ("err", "Workspace revision conflict: expected 0, actual 1"))
        self.assertIsNone(self.invoked("project_workspace_delete_local", {"request": {
            "expectedProjectId": self.project_id, "workspaceId": WORKSPACE, "expectedRevision": 1}}))
        self.assertEqual(self.invoked("project_workspaces_list_local", {"expectedProjectId": self.project_id}), [])
        self.assertIsNone(self.invoked("project_workspace_get_local",
                                       {"expectedProjectId": self.project_id, "workspaceId": WORKSPACE}))

    def test_3_a_recovery_copy_is_written_and_listed(self):
        if self.project_id is None:
            self.skipTest("an earlier step failed: no project open")
        document = {"pages": [], "note": "unsaved"}
        self.assertIsNone(self.invoked("project_workspace_recovery_write", {"request": {
            "expectedProjectId": self.project_id, "workspaceId": WORKSPACE, "authority": "private-local",
            "expectedRevision": 1, "document": document}}))
        listed = self.invoked("project_workspace_recovery_list", {"expectedProjectId": self.project_id})
        self.assertEqual(len(listed), 1, listed)
        self.assertEqual((listed[0]["workspaceId"], listed[0]["expectedRevision"], listed[0]["document"]),
                         (WORKSPACE, 1, document))
        self.assertTrue(listed[0]["savedAt"].endswith("+00:00"), listed[0])
        folder = os.path.join(self.home, "data", "tavik", "workspace-recovery", self.project_id.lower())
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        with open(os.path.join(folder, WORKSPACE + ".json")) as f:
            self.assertEqual(json.load(f)["document"], document)
        status, refused = self.in_window("main").invoke("project_workspace_recovery_write", {"request": {
            "expectedProjectId": self.project_id, "workspaceId": "../escape", "authority": "private-local",
            "expectedRevision": 1, "document": document}})
        self.assertEqual((status, refused), ("err", "Workspace ID contains unsafe path characters"))


if __name__ == "__main__":
    STAND_IN, = shell.take_arguments("workspaces_e2e.py", "<product_server_stand_in>")
    unittest.main(verbosity=2)
