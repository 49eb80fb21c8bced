#!/usr/bin/env python3
"""The agent's graphic authoring end to end: the real tavik-app on a display
(run under `xvfb-run -a`), driven through WebKitWebDriver.

Usage: agent_graphics_e2e.py <path to tavik-app>

A project is created in the project manager; the agent's create_graphic
writes a graphic into its Graphics folder and places it on the sequence's
first track; the page's timeline shows the new clip where the placement put
it (once it reloads its sequence, as its agent client does after a call), and one undo takes the clip off the timeline again.
"""

import json
import os
import unittest

import shell_e2e
from shell_e2e import RunningApp, wait_until

SESSION = "e2e-graphics"
GRAPHIC = (
    "<!doctype html><html><head><style>html,body{margin:0;background:transparent}"
    "#root{position:relative;width:640px;height:360px;overflow:hidden}"
    "#box{position:absolute;left:20px;top:20px;width:120px;height:60px;background:#e0a030}"
    "</style></head><body><div id=\"root\" data-composition-id=\"e2e\" data-width=\"640\" data-height=\"360\" "
    "data-duration=\"3\" data-fps=\"25\"><div id=\"box\"></div></div></body></html>")

SEQUENCE = ("const s = window.__tavikPage.state();"
            "return JSON.parse(JSON.stringify({project: s.project && s.project.project_info,"
            " sequence: s.sequence, pending: s.pending}));")


def secs(time):
    return time["num"] / time["den"]


def clips_of(sequence):
    return {clip["id"]: (track["id"], clip) for track in sequence["tracks"] for clip in track["clips"]}


class AgentGraphics(RunningApp):
    @classmethod
    def more_env(cls, home):
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos")}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.parent = os.path.join(cls.home, "projects")
        os.mkdir(cls.parent)
        cls.root = os.path.join(cls.parent, "E2E Graphics")

    def state(self):
        return self.session.run(SEQUENCE)

    def reload(self, page):
        page.run_async("const done = arguments[0];"
                       "window.__tavikPage.state().reloadSequence().then(() => done(null), e => done(String(e)));")

    def test_an_agent_graphic_is_placed_shown_and_undone(self):
        self.in_window("project-manager")
        self.type_into("#pm-new-name", "E2E Graphics")
        self.type_into("#pm-new-folder", self.parent)
        self.click("#pm-create")
        page = self.in_window("main")
        wait_until(lambda: (lambda s: s if s["project"] else None)(self.state()), timeout=shell_e2e.STARTUP_TIMEOUT,
                   what="the project in the editor")
        # The new project's own sequence, as the back end and the page hold it.
        status, active = page.invoke("get_sequence")
        self.assertEqual(status, "ok", active)
        wait_until(lambda: (lambda s: s if s["sequence"] and s["sequence"]["id"] == active["id"] else None)(
            self.state()), what="the active sequence on the page")
        track_id = active["tracks"][0]["id"]

        status, answer = page.invoke("agent_execute_client_tool_cmd", {
            "sessionId": SESSION, "toolCallId": "local:e2e-graphic", "name": "create_graphic",
            "arguments": {"name": "Lower third", "html": GRAPHIC, "track_id": track_id, "start_sec": 1}})
        self.assertEqual(status, "ok", answer)
        self.assertFalse(answer["isError"], answer)
        result = json.loads(answer["result"])
        self.assertEqual(result["document_path"], "Graphics/Lower third.html")
        self.assertTrue(os.path.isfile(os.path.join(self.root, "Graphics", "Lower third.html")))
        clip_id = result["clip_id"]
        self.assertIsInstance(clip_id, str, result)

        # The page reloads its sequence after a tool call, as its agent client
        # does; its timeline then holds and draws the clip, 1 s to 4 s.
        self.reload(page)
        shown = wait_until(lambda: clips_of(self.state()["sequence"]).get(clip_id), what="the graphic clip on the page")
        on_track, clip = shown
        self.assertEqual(on_track, track_id)
        self.assertEqual(clip.get("media_ref"), result["media_id"])
        # On the new project's 29.97 fps frame grid: within a frame.
        self.assertAlmostEqual(secs(clip["timeline_in"]), 1.0, delta=0.04)
        self.assertAlmostEqual(secs(clip["timeline_out"]) - secs(clip["timeline_in"]), 3.0, delta=0.04)
        # The timeline places it on its track's row.
        point = page.run("return window.__tavikPage.clipPoint(arguments[0])", clip_id)
        self.assertIsNotNone(point)
        self.assertEqual(point, page.run("return window.__tavikPage.pointAt(arguments[0], arguments[1])",
                                         (secs(clip["timeline_in"]) + secs(clip["timeline_out"])) / 2, track_id))

        # One undo takes the placement back.
        status, undone = page.invoke("undo", {})
        self.assertEqual(status, "ok", undone)
        self.reload(page)
        wait_until(lambda: clip_id not in clips_of(self.state()["sequence"]), what="the clip gone from the page")
        self.assertIsNone(page.run("return window.__tavikPage.clipPoint(arguments[0])", clip_id))


if __name__ == "__main__":
    shell_e2e.take_arguments("agent_graphics_e2e.py")
    unittest.main(verbosity=2)
