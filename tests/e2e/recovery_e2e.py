#!/usr/bin/env python3
"""Crash recovery end to end: the real tavik-app on a display (run it under
`xvfb-run -a`), driven through WebKitWebDriver and xdotool.

A project is created and the application is killed, which leaves its
session lock behind; the folder is left as saved, with an auto-save
snapshot newer than its saved files that holds one more sequence. Started again, the page offers that
snapshot when the project opens, and recovering it shows the sequence. A
quit with an unsaved edit is refused and said so in the prompt; saving then
lets the application end.

Usage: recovery_e2e.py <path to tavik-app>
"""

import os
import shutil
import signal
import time
import unittest

import shell_e2e as shell
from shell_e2e import RunningApp, wait_until

PROJECT = "Untitled Project"
RECOVERED_SEQUENCE = "Recovered Cut"


def entry_text(dot):
    """The project's timeline-language text: its entry file and the parts
    it may be split into, auto-saves left out."""
    texts = []
    for folder, dirs, files in os.walk(dot):
        dirs[:] = [d for d in dirs if d not in ("autosave", ".git")]
        for name in sorted(files):
            if name.endswith(".tavik"):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    texts.append(f.read())
    return "\n".join(texts)


class AutosaveRecovery(RunningApp):
    """The tests run in name order; each builds on the one before."""

    @classmethod
    def more_env(cls, home):
        return {"TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos")}

    @property
    def root(self):
        return os.path.join(self.home, "videos", "Tavik", PROJECT)

    def page_state(self, page):
        return page.run("const s = window.__tavikPage.state();"
                        "return JSON.parse(JSON.stringify({project: s.project, recovery: s.recovery,"
                        " dirty: s.dirty, errors: s.errors, pending: s.pending}));")

    def test_1_a_killed_run_leaves_its_session_lock(self):
        page = self.in_window("main")
        status, created = page.invoke("create_local_project")
        self.assertEqual(status, "ok", created)
        dot = os.path.join(self.root, ".tavik")
        # The folder as saved, and as it would be with the edit the killed
        # run never saved (one more sequence): the auto-save's content.
        keep = shutil.ignore_patterns("autosave", "lock")
        shutil.copytree(dot, os.path.join(self.home, "saved"), ignore=keep)
        status, added = page.invoke("create_sequence_with_settings",
                                    {"name": RECOVERED_SEQUENCE, "width": 1920, "height": 1080, "fps": 30})
        self.assertEqual(status, "ok", added)
        self.assertEqual(page.invoke("save_project", {"path": os.path.join(dot, "project.tavik")}), ["ok", None])
        shutil.copytree(dot, os.path.join(self.home, "edited"), ignore=keep)

        with open(os.path.join(dot, "lock"), encoding="utf-8") as f:
            pid = int(f.readline().strip().removeprefix("pid="))
        os.kill(pid, signal.SIGKILL)
        wait_until(lambda: self.exit_status() is not None, what="the killed application's end")
        self.assertEqual(self.exit_status(), 128 + signal.SIGKILL)
        self.assertTrue(os.path.isfile(os.path.join(dot, "lock")), "the lock stays behind")

    def test_2_the_reopened_project_offers_its_snapshot_and_recovering_shows_the_edit(self):
        dot = os.path.join(self.root, ".tavik")
        for name in os.listdir(dot):
            if name not in ("lock", "autosave"):
                path = os.path.join(dot, name)
                shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
        shutil.copytree(os.path.join(self.home, "saved"), dot, dirs_exist_ok=True)
        snapshot = os.path.join(dot, "autosave", time.strftime("%Y%m%d-%H%M%S"))
        shutil.copytree(os.path.join(self.home, "edited"), snapshot)
        saved_at = time.time() - 120
        os.utime(os.path.join(dot, "project.tavik"), (saved_at, saved_at))
        self.assertNotIn(RECOVERED_SEQUENCE, entry_text(dot))

        self.start_again()
        self.open_in_editor()
        page = self.in_window("main")
        offer = wait_until(lambda: self.page_state(page)["recovery"], what="the recovery offer")
        self.assertEqual(os.path.realpath(offer["path"]), os.path.realpath(snapshot))
        self.assertFalse(offer["workspace_corrupt"])
        shown = page.run("return document.getElementById('recovery-question').textContent")
        self.assertIn("did not close properly", shown)

        page.run("document.getElementById('recovery-accept').click()")
        state = wait_until(lambda: (lambda s: s if s["pending"] == 0 and s["recovery"] is None else None)(self.page_state(page)),
                           what="the recovery")
        self.assertEqual(state["errors"], {}, state["errors"])
        self.assertIn(RECOVERED_SEQUENCE, [s["name"] for s in state["project"]["sequences"]])
        self.assertFalse(state["dirty"])
        self.assertIsNone(page.run("return document.getElementById('recovery-prompt')"))
        # The live folder is now the snapshot's.
        self.assertIn(RECOVERED_SEQUENCE, entry_text(dot))

    def test_3_a_quit_with_unsaved_changes_is_refused_until_they_are_saved(self):
        page = self.in_window("main")
        # Without auto-save nothing saves the edit behind the test's back.
        status, auto_save = page.invoke("set_auto_save_enabled", {"enabled": False})
        self.assertEqual(status, "ok", auto_save)
        self.assertFalse(auto_save["enabled"])
        status, created = page.invoke("create_sequence_with_settings",
                                      {"name": "Unsaved", "width": 1280, "height": 720, "fps": 25})
        self.assertEqual(status, "ok", created)
        [window] = wait_until(lambda: self.window_ids(f"Tavik - {PROJECT}"), what="the editor window")
        self.xdotool("windowraise", str(window))
        self.xdotool("windowfocus", "--sync", str(window))
        self.xdotool("key", "ctrl+q")
        page = self.in_window("main")
        wait_until(lambda: page.run("return !document.getElementById('lifecycle-prompt').hidden"),
                   what="the quit prompt")
        wait_until(lambda: page.run("return document.getElementById('lifecycle-save') !== null"),
                   what="the prompt to offer saving")
        page.run("document.getElementById('lifecycle-confirm').click()")  # "Discard changes"
        refusal = wait_until(lambda: page.run("return document.getElementById('lifecycle-error')?.textContent"),
                             what="the refusal in the prompt")
        self.assertIn("An open project has unsaved changes. Quit was cancelled.", refusal)
        time.sleep(1)
        self.assertIsNone(self.exit_status(), "the application keeps running")

        page.run("document.getElementById('lifecycle-save').click()")
        wait_until(lambda: self.exit_status() is not None, what="the application's exit")
        self.assertEqual(self.exit_status(), 0, self.app_log())
        self.assertIn("Unsaved", entry_text(os.path.join(self.root, ".tavik")))

    # ---- helpers ----

    def open_in_editor(self):
        """Opens the project from the project manager's recents unless the
        resumed session already shows it in the editor."""
        page = self.in_window("main")
        if self.page_state(page)["project"]:
            return
        manager = self.in_window("project-manager")
        wait_until(lambda: manager.run("return [...document.querySelectorAll('.recent-name')]"
                                       ".some(e => e.textContent === arguments[0])", PROJECT),
                   what="the project in the recents")
        manager.run("[...document.querySelectorAll('.recent-open')].find(e => e.textContent.includes(arguments[0])).click()",
                    PROJECT)
        self.wait_for_shown(f"Tavik - {PROJECT}", "Tavik Project Manager")


if __name__ == "__main__":
    shell.take_arguments("recovery_e2e.py")
    unittest.main(verbosity=2)
