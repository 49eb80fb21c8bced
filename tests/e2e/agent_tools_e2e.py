#!/usr/bin/env python3
"""Agent tool calls end to end: the real tavik-app on a display (run under
`xvfb-run -a`), driven through WebKitWebDriver.

Usage: agent_tools_e2e.py <path to tavik-app>

The page runs a shell command as a local client tool call, hears the call's
progress and cancels it; the call answers at once as cancelled, and the
command it started is gone.
"""

import json
import subprocess
import time
import unittest

import shell_e2e
from shell_e2e import RunningApp, wait_until

CALL_ID = "local:e2e-shell"
MARKER = "sleep 47.75"


class AgentToolCalls(RunningApp):
    def test_the_page_hears_a_tool_call_and_cancels_it(self):
        label = "project-manager"
        self.listen(label, "agent-tool-progress")
        page = self.in_window(label)
        page.run(
            "window.__e2eShell = null;"
            "window.__TAVIK_IPC__.invoke('agent_execute_client_tool_cmd', {sessionId: 'e2e', toolCallId: arguments[0],"
            "  name: 'run_shell', arguments: {command: arguments[1]}})"
            "  .then(v => window.__e2eShell = ['ok', v], e => window.__e2eShell = ['err', e]);",
            CALL_ID, MARKER)
        [progress] = self.heard(label, "agent-tool-progress")
        self.assertEqual((progress["tool_call_id"], progress["stage"]), (CALL_ID, "Running command"))
        self.assertIsNone(page.run("return window.__e2eShell"))  # still running

        asked = time.monotonic()
        self.assertEqual(page.invoke("agent_cancel_tool", {"toolCallId": CALL_ID}), ["ok", None])
        status, answer = wait_until(lambda: page.run("return window.__e2eShell"), what="the cancelled call's answer")
        self.assertLess(time.monotonic() - asked, 10)
        self.assertEqual(status, "ok", answer)
        self.assertTrue(answer["isError"])
        result = json.loads(answer["result"])
        self.assertTrue(result["cancelled"], result)
        self.assertIsNone(result["exit_code"])
        listed = subprocess.run(["ps", "-eo", "args="], capture_output=True, text=True).stdout
        self.assertNotIn(MARKER, listed)


if __name__ == "__main__":
    shell_e2e.take_arguments("agent_tools_e2e.py")
    unittest.main(verbosity=2)
