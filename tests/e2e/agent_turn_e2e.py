#!/usr/bin/env python3
"""An agent turn end to end: the real tavik-app on a display (run under
`xvfb-run -a`), driven through WebKitWebDriver.

Usage: agent_turn_e2e.py <path to tavik-app>

The page saves its project into a new folder (which gets a history store),
begins an agent turn, lets the agent add a marker and write a note into the
project's folder, applies an accepted change list whose second operation
fails and is rolled back whole, and ends the turn: the history holds one
ai-agent commit on the turn's branch (read back with the git command line)
and the undo history one "AI Edit" entry, which one undo takes back.
"""

import json
import os
import subprocess
import unittest

import shell_e2e
from shell_e2e import RunningApp

SESSION = "e2e-turn"
SUMMARY = "Marked the keeper"
NOTE = "describe/e2e-turn.md"


def git(root, *args):
    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null")
    done = subprocess.run(["git", "-C", os.path.join(root, ".tavik"), *args], capture_output=True, text=True,
                          env=env, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"git {' '.join(args)}: {done.stderr}")
    return done.stdout


def marker_names(page):
    status, sequence = page.invoke("get_sequence")
    if status != "ok" or sequence is None:
        raise AssertionError(f"get_sequence: {sequence}")
    return sorted(m["name"] for m in sequence.get("markers", []))


def add_marker(name, secs):
    return {"commands": [{"type": "AddMarker", "time_secs": secs, "name": name, "color": "#e0a030"}]}


class AgentTurn(RunningApp):
    def test_a_turn_is_one_branch_one_commit_and_one_undo_entry(self):
        page = self.in_window("main")
        self.listen("main", "history-updated")
        root = os.path.join(self.home, "Turn Cut")
        status, created = page.invoke("create_sequence_with_settings",
                                      {"name": "Main", "width": 1920, "height": 1080, "fps": 25})
        self.assertEqual(status, "ok", created)
        self.assertEqual(page.invoke("save_project", {"path": root}), ["ok", None])
        self.heard("main", "history-updated")
        main = git(root, "symbolic-ref", "--short", "HEAD").strip()
        start = git(root, "rev-parse", "HEAD").strip()
        status, history = page.invoke("get_undo_history")
        self.assertEqual(status, "ok", history)
        entries_before = len(history["entries"])

        # The turn begins on a branch of its own, recorded for the session.
        status, branch = page.invoke("agent_turn_begin_cmd", {"sessionId": SESSION})
        self.assertEqual(status, "ok", branch)
        self.assertRegex(branch, r"^ai/agent-" + SESSION + r"-[0-9a-f]{8}$")
        self.assertEqual(git(root, "for-each-ref", "--format=%(refname:short)", "refs/heads/ai/").split(), [branch])
        self.assertEqual(git(root, "symbolic-ref", "--short", "HEAD").strip(), branch)
        self.assertEqual(git(root, "config", "--get", f"branch.{branch}.tavikAgentSession").strip(), SESSION)

        # The agent's own edit lands.
        status, answer = page.invoke("agent_execute_client_tool_cmd", {
            "sessionId": SESSION, "toolCallId": "local:e2e-turn-mark", "name": "edit_timeline",
            "arguments": add_marker("Keep", 1)})
        self.assertEqual(status, "ok", answer)
        self.assertFalse(answer["isError"], answer)
        self.assertEqual(marker_names(page), ["Keep"])
        # And a note of its own inside the history store's folder.
        status, answer = page.invoke("agent_execute_client_tool_cmd", {
            "sessionId": SESSION, "toolCallId": "local:e2e-turn-note", "name": "write_tavik_file",
            "arguments": {"path": NOTE, "contents": "Keep holds the selects.\n"}})
        self.assertEqual(status, "ok", answer)
        self.assertFalse(answer["isError"], answer)
        self.assertEqual(json.loads(answer["result"])["path"], NOTE)

        # An accepted list whose second operation fails is undone whole; the
        # turn's earlier edit stays.
        status, applied = page.invoke("agent_apply_changes", {"request": {
            "title": "A marker and a misspelled edit",
            "changes": [{"op": "edit_timeline", "args": add_marker("Selects", 2)},
                        {"op": "edit_timeline", "args": {"commands": [{"type": "AddMarkr"}]}}]}})
        self.assertEqual(status, "ok", applied)
        self.assertFalse(applied["ok"], applied)
        self.assertTrue(applied["rolled_back"], applied)
        first, second = applied["receipts"]
        self.assertEqual((first["ok"], first["error"]), (False, "rolled back"), first)
        self.assertIn("AddMarkr", second["error"])
        self.assertEqual(marker_names(page), ["Keep"])

        # The turn ends as one undo entry and one ai-agent commit on its branch.
        self.assertEqual(page.invoke("agent_turn_end_cmd", {"summary": SUMMARY}), ["ok", None])
        self.heard("main", "history-updated", count=2)
        status, history = page.invoke("get_undo_history")
        self.assertEqual(status, "ok", history)
        self.assertEqual(len(history["entries"]), entries_before + 1, history)
        self.assertEqual(history["entries"][-1]["label"], "AI Edit: " + SUMMARY)
        self.assertEqual(git(root, "symbolic-ref", "--short", "HEAD").strip(), branch)
        self.assertEqual(git(root, "rev-parse", main).strip(), start)
        self.assertEqual(git(root, "rev-list", "--count", f"{main}..{branch}").strip(), "1")
        message = git(root, "log", "-1", "--format=%B", branch)
        self.assertEqual(message.rstrip("\n"), f"AI Edit: {SUMMARY}\n\ntavik-kind: ai-agent")
        self.assertEqual(git(root, "diff", "--name-only", f"{main}..{branch}").split(), [NOTE])
        self.assertEqual(git(root, "show", f"{branch}:{NOTE}"), "Keep holds the selects.\n")

        # One undo takes the whole turn back.
        status, undone = page.invoke("undo")
        self.assertEqual(status, "ok", undone)
        self.assertEqual(marker_names(page), [])


if __name__ == "__main__":
    shell_e2e.take_arguments("agent_turn_e2e.py")
    unittest.main(verbosity=2)
