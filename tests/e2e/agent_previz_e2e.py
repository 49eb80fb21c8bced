#!/usr/bin/env python3
"""The agent's previz placement end to end: the real tavik-app on a display
(run under `xvfb-run -a`), driven through WebKitWebDriver.

Usage: agent_previz_e2e.py <path to tavik-app>

A project is created in the project manager; the agent stages a scene
(scene_stage, then scene_set_camera for two cameras); scene_place_shots puts
the two shots on the sequence's first track, one after the other; the page's
timeline shows both clips where the placement put them (once it reloads its
sequence, as its agent client does after a call), and undo takes them off
the timeline again.
"""

import json
import os
import unittest

import shell_e2e
from shell_e2e import RunningApp, wait_until

SESSION = "e2e-previz"
SCENE = "Kitchen"
TABLE = {"id": "t1", "name": "Table", "kind": "table", "position": [0, 0, 0], "size": [1.2, 0.75, 0.8]}
CAMERAS = [
    {"id": "c1", "code": "1A", "in": 0, "out": 2,
     "marks": [{"t": 0, "position": [0, 1.6, 4], "target": [0, 1, 0], "focal": 35}]},
    {"id": "c2", "code": "1B", "in": 2, "out": 3.5,
     "marks": [{"t": 2, "position": [2, 1.6, 4], "target": [0, 1, 0], "focal": 35}]},
]

SEQUENCE = ("const s = window.__tavikPage.state();"
            "return JSON.parse(JSON.stringify({project: s.project && s.project.project_info,"
            " sequence: s.sequence, pending: s.pending}));")


def secs(time):
    return time["num"] / time["den"]


def clips_of(sequence):
    return {clip["id"]: (track["id"], clip) for track in sequence["tracks"] for clip in track["clips"]}


class AgentPreviz(RunningApp):
    @classmethod
    def more_env(cls, home):
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos")}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.parent = os.path.join(cls.home, "projects")
        os.mkdir(cls.parent)
        cls.root = os.path.join(cls.parent, "E2E Previz")

    def state(self):
        return self.session.run(SEQUENCE)

    def reload(self, page):
        page.run_async("const done = arguments[0];"
                       "window.__tavikPage.state().reloadSequence().then(() => done(null), e => done(String(e)));")

    def tool(self, page, call_id, name, arguments):
        status, answer = page.invoke("agent_execute_client_tool_cmd", {
            "sessionId": SESSION, "toolCallId": "local:" + call_id, "name": name, "arguments": arguments})
        self.assertEqual(status, "ok", answer)
        self.assertFalse(answer["isError"], answer)
        return json.loads(answer["result"])

    def test_placed_shots_are_shown_and_undone(self):
        self.in_window("project-manager")
        self.type_into("#pm-new-name", "E2E Previz")
        self.type_into("#pm-new-folder", self.parent)
        self.click("#pm-create")
        page = self.in_window("main")
        wait_until(lambda: (lambda s: s if s["project"] else None)(self.state()), timeout=shell_e2e.STARTUP_TIMEOUT,
                   what="the project in the editor")
        status, active = page.invoke("get_sequence")
        self.assertEqual(status, "ok", active)
        wait_until(lambda: (lambda s: s if s["sequence"] and s["sequence"]["id"] == active["id"] else None)(
            self.state()), what="the active sequence on the page")
        track_id = active["tracks"][0]["id"]
        before = set(clips_of(self.state()["sequence"]))

        staged = self.tool(page, "e2e-stage", "scene_stage", {"scene": SCENE, "set": [TABLE]})
        self.assertEqual(staged["set"], ["t1"], staged)
        self.assertTrue(staged["created"], staged)
        self.tool(page, "e2e-cameras", "scene_set_camera", {"scene": SCENE, "cameras": CAMERAS})

        placed = self.tool(page, "e2e-place", "scene_place_shots",
                           {"scene": SCENE, "track_id": track_id, "start_sec": 1})
        self.assertEqual(placed["track_id"], track_id, placed)
        self.assertEqual([entry["code"] for entry in placed["clips"]], ["1A", "1B"], placed)
        ids = [entry["clip_id"] for entry in placed["clips"]]
        for clip_id in ids:
            self.assertIsInstance(clip_id, str, placed)

        # The page reloads its sequence after a tool call, as its agent client
        # does; its timeline then holds and draws both shots, back to back
        # from 1 s: 2 s then 1.5 s, within a frame of the new project's grid.
        self.reload(page)
        shown = wait_until(lambda: (lambda c: [c[i] for i in ids] if all(i in c for i in ids) else None)(
            clips_of(self.state()["sequence"])), what="the placed shots on the page")
        starts = [1.0, 3.0]
        lengths = [2.0, 1.5]
        for (on_track, clip), entry, start, length in zip(shown, placed["clips"], starts, lengths):
            self.assertEqual(on_track, track_id)
            self.assertAlmostEqual(secs(clip["timeline_in"]), start, delta=0.04)
            self.assertAlmostEqual(secs(clip["timeline_out"]) - secs(clip["timeline_in"]), length, delta=0.04)
            self.assertAlmostEqual(secs(clip["timeline_in"]), entry["start_sec"], delta=1e-6)
            point = page.run("return window.__tavikPage.clipPoint(arguments[0])", clip["id"])
            self.assertIsNotNone(point)
            self.assertEqual(point, page.run("return window.__tavikPage.pointAt(arguments[0], arguments[1])",
                                             (secs(clip["timeline_in"]) + secs(clip["timeline_out"])) / 2, track_id))
        # The shot pages the clips play are in the scene's folder.
        for code in ("1A", "1B"):
            self.assertTrue(os.path.isfile(os.path.join(self.root, "Previz", SCENE, code + ".html")), code)

        # Undo takes the placements back: one step inside an agent turn,
        # one a clip outside it; never more steps than clips.
        for _ in ids:
            status, undone = page.invoke("undo", {})
            self.assertEqual(status, "ok", undone)
            self.reload(page)
            if not any(i in clips_of(self.state()["sequence"]) for i in ids):
                break
        wait_until(lambda: not any(i in clips_of(self.state()["sequence"]) for i in ids),
                   what="the shots gone from the page")
        self.assertEqual(set(clips_of(self.state()["sequence"])), before)
        for clip_id in ids:
            self.assertIsNone(page.run("return window.__tavikPage.clipPoint(arguments[0])", clip_id))


if __name__ == "__main__":
    shell_e2e.take_arguments("agent_previz_e2e.py")
    unittest.main(verbosity=2)
