#!/usr/bin/env python3
"""The agent's staged timeline edits end to end: the real tavik-app on a
display (run under `xvfb-run -a`), driven through WebKitWebDriver.

Usage: agent_edits_e2e.py <path to tavik-app>

The agent adds a marker live; the page is then handed a staged list of
edit_timeline calls and shows how many timeline objects it would remove,
as the back end's agent_edit_timeline_removals counts them on a scratch
copy: the marker's removal counts 1, a marker added by one call and removed
by the next counts 0, and the project keeps its marker throughout.
"""

import unittest

import shell_e2e
from shell_e2e import RunningApp, wait_until

SESSION = "e2e-edits"
STAGED_ID = "00000000-0000-4000-8000-00000000e2e1"


def markers(page):
    status, sequence = page.invoke("get_sequence")
    if status != "ok" or sequence is None:
        raise AssertionError(f"get_sequence: {sequence}")
    return sorted((m["name"], m["id"]) for m in sequence.get("markers", []))


class AgentStagedEdits(RunningApp):
    def shown_count(self, page):
        def counted():
            found = page.run(
                "const e = document.getElementById('staged-removals');"
                "return e && e.dataset.state === 'counted' ? [e.dataset.count, e.textContent] : null;")
            return found
        return wait_until(counted, what="the staged removals shown on the page")

    def test_the_page_shows_what_a_staged_list_removes(self):
        page = self.in_window("main")
        status, created = page.invoke("create_sequence_with_settings",
                                      {"name": "Main", "width": 1280, "height": 720, "fps": 25})
        self.assertEqual(status, "ok", created)
        status, answer = page.invoke("agent_execute_client_tool_cmd", {
            "sessionId": SESSION, "toolCallId": "local:e2e-edits-mark", "name": "edit_timeline",
            "arguments": {"commands": [{"type": "AddMarker", "time_secs": 1, "name": "Keep", "color": "#e0a030"}],
                          "label": "mark"}})
        self.assertEqual(status, "ok", answer)
        self.assertFalse(answer["isError"], answer)
        [(name, marker_id)] = markers(page)
        self.assertEqual(name, "Keep")

        # The marker's removal, staged: one object.
        page.run("window.__tavikPage.stageEditCalls(arguments[0]);",
                 [{"commands": [{"type": "RemoveMarker", "marker_id": marker_id}], "label": "tidy"}])
        count, text = self.shown_count(page)
        self.assertEqual(count, "1")
        self.assertEqual(text, "These edits remove 1 object from the timeline")

        # What one staged call adds and the next removes was never the user's.
        page.run("window.__tavikPage.stageEditCalls(arguments[0]);", [
            {"commands": [{"type": "AddMarker", "time_secs": 2, "name": "Draft", "color": "#30a0e0",
                           "marker_id": STAGED_ID}]},
            {"commands": [{"type": "RemoveMarker", "marker_id": STAGED_ID}]}])
        count, text = wait_until(lambda: (lambda shown: shown if shown[0] == "0" else None)(self.shown_count(page)),
                                 what="the second list's count")
        self.assertEqual(text, "These edits remove nothing from the timeline")

        # Nothing real changed.
        self.assertEqual(markers(page), [("Keep", marker_id)])


if __name__ == "__main__":
    shell_e2e.take_arguments("agent_edits_e2e.py")
    unittest.main(verbosity=2)
