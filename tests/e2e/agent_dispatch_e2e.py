#!/usr/bin/env python3
"""The agent tool dispatcher end to end: the real tavik-app on a display
(run under `xvfb-run -a`), driven through WebKitWebDriver, against the
product-server stand-in on loopback.

Usage: agent_dispatch_e2e.py <path to tavik-app> <path to product_server_stand_in>

Signed in, with a project holding two placements of an ffmpeg-made file
(each a picture clip and its linked sound): the page's approved edit
removes all four clips and one undo brings them all back; a
hosted client tool call of a tool that does not exist answers an error
result and still posts it to the server, so the turn goes on; and the
read-only tool command refuses a tool that edits.
"""

import json
import os
import shutil
import unittest

import shell_e2e as shell
from shell_e2e import StandInApp, wait_until

STAND_IN = None  # set from the command line


class AgentDispatch(StandInApp):
    @classmethod
    def stand_in_command(cls):
        return [STAND_IN]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.parent = os.path.join(cls.home, "projects")
        os.mkdir(cls.parent)
        cls.root = os.path.join(cls.parent, "E2E Dispatch")
        cls.clips = None

    def stand_in_report(self):
        self.server.stdin.write("report\n")
        self.server.stdin.flush()
        return json.loads(self.server.stdout.readline())

    def invoked(self, command, args=None):
        status, value = self.in_window("main").invoke(command, args)
        self.assertEqual(status, "ok", f"{command}: {value}\n{self.app_log()[-4000:]}")
        return value

    def clip_ids(self):
        sequence = self.invoked("get_sequence")
        return sorted(c["id"] for t in sequence["tracks"] for c in t.get("clips", []))

    def test_1_a_project_with_two_clips(self):
        page = self.in_window("project-manager")
        status, answer = page.invoke("server_set_config", {"config": {"base_url": self.base_url, "api_key": ""}})
        self.assertEqual(status, "ok", answer)
        self.assertEqual(page.invoke("auth_request_otp", {"email": "ada@example.com", "locale": "en"})[0], "ok")
        status, user = page.invoke("auth_verify_otp", {"email": "ada@example.com", "code": "123456", "locale": "en"})
        self.assertEqual(status, "ok", user)

        self.type_into("#pm-new-name", "E2E Dispatch")
        self.type_into("#pm-new-folder", self.parent)
        self.click("#pm-create")
        wait_until(lambda: self.window_ids("Tavik - E2E Dispatch"), timeout=shell.STARTUP_TIMEOUT,
                   what="the editor window titled with the project")
        page = self.in_window("main")
        wait_until(lambda: page.run("const s = window.__tavikPage.state();"
                                    "return s.pending === 0 && s.project ? s.project.project_info : null"),
                   what="the project in the editor")
        footage = os.path.join(self.root, "footage")
        os.mkdir(footage)
        clip = os.path.join(footage, "clip.mp4")
        shell.make_clip(clip, 4, "teal")
        [item] = self.invoked("import_media", {"paths": [clip], "expectedProjectRoot": self.root})
        sequence = self.invoked("get_sequence")
        video = next(t for t in sequence["tracks"] if t.get("track_type", t.get("type")) in ("Video", "video"))
        for start in (0, 5):
            answer = json.loads(self.invoked("agent_apply_edit", {
                "operation": "add_clip_from_media",
                "args": {"media_id": item["id"], "track_id": video["id"], "start_sec": start,
                         "source_in_sec": 0, "source_out_sec": 2}}))
            self.assertTrue(answer.get("ok", True), answer)
        # Each placement brings the clip's sound along, linked to it.
        clips = self.clip_ids()
        self.assertEqual(len(clips), 4, clips)
        type(self).clips = clips

    def test_2_an_approved_removal_undoes_in_one_step(self):
        if self.clips is None:
            self.skipTest("an earlier step failed: the project")
        page = self.in_window("main")
        # The same removal from the hosted chat is not approved: refused.
        status, live = page.invoke("agent_execute_client_tool_cmd", {
            "sessionId": "e2e-dispatch", "toolCallId": "local:e2e-live-removal", "name": "remove_clips",
            "arguments": {"clip_ids": self.clips}})
        self.assertEqual(status, "ok", live)
        self.assertTrue(live["isError"], live)
        self.assertEqual(self.clip_ids(), self.clips)

        removed = json.loads(self.invoked("agent_apply_edit", {"operation": "remove_clips",
                                                                "args": {"clip_ids": self.clips}}))
        self.assertNotIn("error", removed)
        self.assertEqual(self.clip_ids(), [])
        self.invoked("undo")
        self.assertEqual(self.clip_ids(), self.clips)

        status, failure = page.invoke("agent_apply_edit", {"operation": "no_such_tool", "args": {}})
        self.assertEqual(status, "err", failure)
        self.assertIn("unknown tool: no_such_tool", json.dumps(failure))

    def test_3_an_unknown_client_tool_answers_an_error_and_reaches_the_server(self):
        page = self.in_window("main")
        status, answer = page.invoke("agent_execute_client_tool", {
            "sessionId": "e2e-dispatch", "toolCallId": "e2e-unknown-1", "name": "no_such_tool", "arguments": {}})
        self.assertEqual(status, "ok", answer)
        self.assertTrue(answer["isError"], answer)
        self.assertEqual(json.loads(answer["result"]), {"error": "unknown tool: no_such_tool"})
        posted = [r for r in self.stand_in_report()["tool_results"] if r.get("tool_call_id") == "e2e-unknown-1"]
        self.assertEqual(len(posted), 1, posted)
        self.assertEqual(json.loads(posted[0]["result"]), {"error": "unknown tool: no_such_tool"})
        self.assertTrue(posted[0].get("is_error"), posted[0])

    def test_4_the_read_only_command_refuses_an_editing_tool(self):
        page = self.in_window("main")
        before = self.clip_ids()
        status, answer = page.invoke("agent_run_readonly_tool", {
            "name": "edit_timeline", "arguments": {"commands": [{"type": "RemoveClips", "clip_ids": before}]}})
        refused = status == "err" or (status == "ok" and answer.get("isError"))
        self.assertTrue(refused, answer)
        self.assertEqual(self.clip_ids(), before)


if __name__ == "__main__":
    STAND_IN, = shell.take_arguments("agent_dispatch_e2e.py", "<product_server_stand_in>")
    if shutil.which("ffmpeg") is None:
        raise SystemExit("ffmpeg is missing: run scripts/setup")
    unittest.main(verbosity=2)
