#!/usr/bin/env python3
"""The agent panel end to end: the real tavik-app on a display (run under
`xvfb-run -a`), driven through WebKitWebDriver, against the product-server
stand-in on loopback, whose chat stream plays scripted model turns.

Usage: agent_panel_e2e.py <path to tavik-app> <path to product_server_stand_in>

Signed in, with a project holding one placed clip (its picture and its
linked sound), the user works in the panel beside the timeline: a turn
whose model stages a trim shows the call waiting for review, leaves the
timeline alone until Accept, then trims the clip inside the turn's one
undo entry; a second turn whose model trims live shows the call done and
is taken back with one click, leaving the timeline as it was before it;
a message typed while a long turn runs steers it and reaches the
stand-in's steer route, and Stop ends the turn.
"""

import json
import os
import unittest
import urllib.request

import shell_e2e as shell
from shell_e2e import StandInApp, wait_until

STAND_IN = None  # set from the command line


def secs(time):
    return time["num"] / time["den"]


class AgentPanel(StandInApp):
    @classmethod
    def stand_in_command(cls):
        return [STAND_IN, "--agent-chat"]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.parent = os.path.join(cls.home, "projects")
        os.mkdir(cls.parent)
        cls.root = os.path.join(cls.parent, "E2E Panel")
        cls.clip = None

    def invoked(self, command, args=None):
        status, value = self.in_window("main").invoke(command, args)
        self.assertEqual(status, "ok", f"{command}: {value}\n{self.app_log()[-4000:]}")
        return value

    def clips(self):
        sequence = self.invoked("get_sequence")
        return {c["id"]: c for t in sequence["tracks"] for c in t.get("clips", [])}

    def stand_in_requests(self):
        with urllib.request.urlopen(self.base_url + "/v0/test/agent-panel/requests", timeout=10) as reply:
            return json.loads(reply.read())

    def shown(self, css):
        return self.in_window("main").run("return !!document.querySelector(arguments[0])", css)

    def wait_shown(self, css, what):
        wait_until(lambda: self.shown(css), what=what)

    def wait_idle(self):
        self.wait_shown("#agent-panel[data-running='false']", "the turn's end in the panel")

    def send(self, text):
        self.type_into("#agent-input", text)
        self.click("#agent-send")

    def need_project(self):
        if self.clip is None:
            self.skipTest("an earlier step failed: the project")

    def test_1_a_project_with_a_clip_and_the_panel_open(self):
        page = self.in_window("project-manager")
        status, answer = page.invoke("server_set_config", {"config": {"base_url": self.base_url, "api_key": ""}})
        self.assertEqual(status, "ok", answer)
        self.assertEqual(page.invoke("auth_request_otp", {"email": "ada@example.com", "locale": "en"})[0], "ok")
        status, user = page.invoke("auth_verify_otp", {"email": "ada@example.com", "code": "123456", "locale": "en"})
        self.assertEqual(status, "ok", user)

        self.type_into("#pm-new-name", "E2E Panel")
        self.type_into("#pm-new-folder", self.parent)
        self.click("#pm-create")
        wait_until(lambda: self.window_ids("Tavik - E2E Panel"), timeout=shell.STARTUP_TIMEOUT,
                   what="the editor window titled with the project")
        page = self.in_window("main")
        wait_until(lambda: page.run("const s = window.__tavikPage.state();"
                                    "return s.pending === 0 && s.project ? s.project.project_info : null"),
                   what="the project in the editor")
        footage = os.path.join(self.root, "footage")
        os.mkdir(footage)
        path = os.path.join(footage, "clip.mp4")
        shell.make_clip(path, 4, "teal")
        [item] = self.invoked("import_media", {"paths": [path], "expectedProjectRoot": self.root})
        sequence = self.invoked("get_sequence")
        video = next(t for t in sequence["tracks"] if t.get("track_type", t.get("type")) in ("Video", "video"))
        answer = json.loads(self.invoked("agent_apply_edit", {
            "operation": "add_clip_from_media",
            "args": {"media_id": item["id"], "track_id": video["id"], "start_sec": 0,
                     "source_in_sec": 0, "source_out_sec": 4}}))
        self.assertTrue(answer.get("ok", True), answer)
        self.invoked("save_project", {"path": self.root})
        [clip] = [c for c in self.clips().values() if c["track_id"] == video["id"]]
        self.assertAlmostEqual(secs(clip["timeline_out"]) - secs(clip["timeline_in"]), 4, places=2)
        self.click("#agent-toggle")
        self.wait_shown("#agent-panel", "the agent panel")
        type(self).clip = clip["id"]

    def test_2_a_staged_trim_is_reviewed_then_accepted_inside_the_turn(self):
        self.need_project()
        page = self.in_window("main")
        before = self.clips()
        entries_before = len(self.invoked("get_undo_history")["entries"])
        self.send("panel:review " + json.dumps({"clip_id": self.clip, "tail_delta_sec": 1}))
        card = ".agent-card[data-kind='changes'][data-card-id='panel-review-1']"
        self.wait_shown(card + "[data-state='waiting']", "the staged trim's review card")
        self.assertTrue(self.shown(".agent-tool-call[data-tool-call-id='panel-review-1'][data-state='waiting']"))
        rows = page.run("return [...document.querySelectorAll(arguments[0] + ' .agent-review-rows > li')]"
                        ".map(e => e.dataset.op)", card)
        self.assertEqual(rows, ["trim_clip_range"])
        # Nothing is applied before the user accepts; the turn stays open for it.
        self.assertEqual(self.clips(), before)
        self.assertTrue(self.shown("#agent-panel[data-running='true']"))

        self.click(card + " .agent-card-accept")
        self.wait_shown(card + "[data-state='done']", "the accepted trim applied")
        self.wait_idle()
        after = self.clips()
        self.assertAlmostEqual(secs(after[self.clip]["timeline_out"]),
                               secs(before[self.clip]["timeline_out"]) - 1, places=2)
        history = self.invoked("get_undo_history")
        self.assertEqual(len(history["entries"]), entries_before + 1, history)
        self.assertTrue(history["entries"][-1]["label"].startswith("AI Edit: "), history)
        # The timeline shows what the turn changed: the trimmed clip is selected.
        selected = page.run("return window.__tavikPage.state().selection")
        self.assertIn(self.clip, selected)
        results = [r for r in self.stand_in_requests()["tool_results"] if r.get("tool_call_id") == "panel-review-1"]
        self.assertEqual(len(results), 1, results)
        self.assertEqual(json.loads(results[0]["result"])["status"], "applied")

    def test_3_a_second_turn_is_rolled_back_with_one_click(self):
        self.need_project()
        before = self.clips()
        self.send("panel:live " + json.dumps({"clip_id": self.clip, "tail_delta_sec": 0.5}))
        self.wait_shown(".agent-tool-call[data-tool-call-id='panel-live-1'][data-state='done']", "the live trim done")
        self.wait_idle()
        trimmed = self.clips()
        self.assertAlmostEqual(secs(trimmed[self.clip]["timeline_out"]),
                               secs(before[self.clip]["timeline_out"]) - 0.5, places=2)

        undo = "#agent-messages > li:last-child .agent-turn-undo"
        self.wait_shown(undo, "the turn's undo button")
        self.click(undo)
        self.wait_shown("#agent-messages > li:last-child .agent-turn-changes[data-undone='true']", "the turn undone")
        self.assertEqual(self.clips(), before)

    def test_4_a_message_sent_mid_turn_steers_it_and_stop_ends_it(self):
        self.need_project()
        page = self.in_window("main")
        self.send("transcript:slow")
        wait_until(lambda: "ticktick" in page.run(
            "const m = document.querySelector('#agent-messages > li:last-child'); return m ? m.textContent : ''"),
            what="the slow turn streaming")
        self.assertEqual(page.run("return document.getElementById('agent-send').textContent"), "Steer")
        self.send("Use the second take")

        def steered():
            steers = self.stand_in_requests()["steers"]
            return [s for s in steers if "Use the second take" in json.dumps(s)]
        [steer] = wait_until(steered, what="the steer at the stand-in")
        self.assertIn("Use the second take", json.dumps(steer))

        self.click("#agent-stop")
        self.wait_idle()
        status = page.run("return document.querySelector('#agent-messages > li:last-child').dataset.status")
        self.assertEqual(status, "cancelled")


if __name__ == "__main__":
    STAND_IN, = shell.take_arguments("agent_panel_e2e.py", "<product_server_stand_in>")
    unittest.main(verbosity=2)
