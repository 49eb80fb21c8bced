#!/usr/bin/env python3
"""The agent's surroundings in the editor end to end: the real tavik-app on a
display (run under `xvfb-run -a`), driven through WebKitWebDriver.

Usage: agent_surface_e2e.py <path to tavik-app> <path to product_server_stand_in>

The person is signed in to the product-server stand-in first: local agents
run on the signed-in account.

- The runner view finds the tests' stand-in `claude` on PATH, shows it
  installed and signed in with the account it reports, lists its models and
  lets the user run turns on it.
- The editor's Connectors list signs in to the stand-in Kling of
  connectors_e2e through its OAuth pages and lists the connector's tools.
- Two clips speak different sentences (espeak-ng). With the embedding
  runtime laid out as a preparation leaves it (the stand-in `uv`, the model
  and speech stand-ins), the bin's Index button prepares speech and indexes
  both, the bin's search by meaning puts the clip whose words match first,
  and the found clip shows its speech and its scene change.
"""

import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import shell_e2e as shell
from connectors_e2e import Kling
from subscription_e2e import AUTH_CLAIM, CODEX_CLIENT, PROFILE_CLAIM, Provider
from shell_e2e import StandInApp, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(os.path.dirname(HERE), "support")
WORKERS = os.path.join(SUPPORT, "media_workers")
FAKE_CLAUDE = os.path.join(SUPPORT, "fake_agents", "claude")
SOURCES = os.path.join(os.path.dirname(os.path.dirname(HERE)), "src", "media_embeddings", "worker")
REVISION = "914f7f89142e33e77833254d9c9b90c3cef7303b"
ACCOUNT = "e2e@example.test"
STAND_IN = None  # set from the command line
MODELS = [{"value": "default", "resolvedModel": "claude-sonnet-e2e"},
          {"value": "claude-opus-e2e", "displayName": "Opus (stand-in)", "description": "the larger one"},
          {"value": "claude-sonnet-e2e", "displayName": "Sonnet (stand-in)"}]


def speak(path, text):
    subprocess.run(["espeak-ng", "-v", "en-us", "-s", "150", "-w", path, text], check=True, timeout=60)


def spoken_clip(path, wav, first, second):
    """Ten seconds: `first` then `second` colour, halves of five seconds,
    with the sentence starting one second in."""
    subprocess.run(["ffmpeg", "-v", "error", "-y",
                    "-f", "lavfi", "-i", f"color=c={first}:s=320x240:r=25:d=5",
                    "-f", "lavfi", "-i", f"color=c={second}:s=320x240:r=25:d=5",
                    "-i", wav,
                    "-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0[v];[2:a]adelay=1000,apad[a]",
                    "-map", "[v]", "-map", "[a]", "-t", "10", "-ar", "48000", "-ac", "1",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", path],
                   check=True, timeout=120)


class AgentSurface(StandInApp):
    """The tests run in name order against one user's folders."""

    @classmethod
    def setUpClass(cls):
        cls.kling = Kling()
        cls.provider = Provider(tempfile.mkdtemp(prefix="tavik-e2e-provider-"))
        try:
            super().setUpClass()
        except BaseException:
            cls.kling.stop()
            cls.provider.stop()
            raise
        cls.parent = os.path.join(cls.home, "projects")
        os.mkdir(cls.parent)
        cls.root = os.path.join(cls.parent, "E2E Agent")
        cls.items = {}

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.kling.stop()
        cls.provider.stop()

    @classmethod
    def stand_in_command(cls):
        # The subscription runtime is offered, so Codex is listed as a
        # runner that waits for a ChatGPT sign-in.
        return [STAND_IN, "--subscription-configuration", json.dumps({"enabled": True, "codex_credential_enabled": True,
                                                                       "codex_oauth_client_id": CODEX_CLIENT,
                                                                       "models": []})]

    @classmethod
    def more_env(cls, home):
        bin_dir = os.path.join(home, "bin")
        os.makedirs(bin_dir)
        os.symlink(FAKE_CLAUDE, os.path.join(bin_dir, "claude"))
        # The browser follows loopback addresses to the app's callback.
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w", encoding="utf-8") as f:
            f.write(f"#!/bin/sh\nprintf '%s' \"$1\" > '{home}/opened'\n"
                    f"case \"$1\" in http://127.0.0.1:*) curl -s -L -o '{home}/result.html' \"$1\" & ;; esac\n")
        os.chmod(opener, 0o755)
        scenario = os.path.join(home, "claude-scenario.json")
        with open(scenario, "w", encoding="utf-8") as f:
            json.dump({"steps": [{"emit": {"type": "control_response",
                                           "response": {"subtype": "success", "request_id": "models",
                                                        "response": {"models": MODELS}}}}]}, f)
        return {"PATH": bin_dir + ":" + os.environ["PATH"],
                "FAKE_CLAUDE_AUTH_STATUS": json.dumps({"loggedIn": True, "authMethod": "claude.ai",
                                                       "email": ACCOUNT, "subscriptionType": "max"}),
                "FAKE_CLAUDE_SCENARIO": scenario,
                "FAKE_CLAUDE_LOG": os.path.join(home, "claude-log.jsonl"),
                "TAVIK_MCP_ENDPOINT_KLING": cls.kling.origin + "/mcp",
                "TAVIK_MCP_CLIENT_URI": "https://tavik.test",
                "TAVIK_PROJECT_HOME_OVERRIDE": os.path.join(home, "videos"),
                # The subscription provider of subscription_e2e, for the Codex row.
                "CODEX_HOME": os.path.join(home, "no-codex"),
                "TAVIK_PROVIDER_AUTH_ORIGIN": cls.provider.origin,
                "TAVIK_PROVIDER_API_RESOURCE": cls.provider.origin + "/v1/",
                "TAVIK_PROVIDER_CHATGPT_BACKEND": cls.provider.origin + "/backend-api/codex/",
                "TAVIK_PROVIDER_AUTH_CLAIM": AUTH_CLAIM,
                "TAVIK_PROVIDER_PROFILE_CLAIM": PROFILE_CLAIM,
                "TAVIK_PROVIDER_CODEX_CLIENT_ID": CODEX_CLIENT}

    def invoked(self, command, args=None):
        status, value = self.in_window("main").invoke(command, args)
        self.assertEqual(status, "ok", f"{command}: {value}\n{self.app_log()[-4000:]}")
        return value

    def js(self, script, *args):
        return self.in_window("main").run(script, *args)

    def show_runners(self):
        """The runner view is the agent panel's Runner tab."""
        page = self.in_window("main")
        if not page.run("return !!document.getElementById('agent-panel')"):
            page.run("document.getElementById('agent-toggle').click()")
            wait_until(lambda: page.run("return !!document.getElementById('agent-panel')"), what="the agent panel")
        page.run("document.getElementById('agent-tab-runner').click()")
        wait_until(lambda: page.run("return !!document.getElementById('agent-runners')"),
                   what="the runner view in the editor")
        return page

    def test_1_create_a_project_and_import_two_spoken_clips(self):
        page = self.in_window("project-manager")
        status, answer = page.invoke("server_set_config", {"config": {"base_url": self.base_url, "api_key": ""}})
        self.assertEqual(status, "ok", answer)
        self.assertEqual(page.invoke("auth_request_otp", {"email": "ada@example.com", "locale": "en"})[0], "ok")
        status, user = page.invoke("auth_verify_otp", {"email": "ada@example.com", "code": "123456", "locale": "en"})
        self.assertEqual(status, "ok", user)
        self.type_into("#pm-new-name", "E2E Agent")
        self.type_into("#pm-new-folder", self.parent)
        self.click("#pm-create")
        wait_until(lambda: self.window_ids("Tavik - E2E Agent"), timeout=shell.STARTUP_TIMEOUT,
                   what="the editor window titled with the project")
        page = self.in_window("main")
        wait_until(lambda: page.run("const s = window.__tavikPage.state();"
                                    "return s.pending === 0 && s.project ? s.project.project_info : null"),
                   what="the project in the editor")
        footage = os.path.join(self.root, "footage")
        os.mkdir(footage)
        clips = {"morning": ("good morning everyone", "teal", "teal"),
                 "music": ("the music is too loud", "black", "white")}
        paths = []
        for name, (sentence, first, second) in clips.items():
            wav = os.path.join(self.home, name + ".wav")
            speak(wav, sentence)
            path = os.path.join(footage, name + ".mp4")
            spoken_clip(path, wav, first, second)
            paths.append(path)
        imported = self.invoked("import_media", {"paths": paths, "expectedProjectRoot": self.root})
        type(self).items = {os.path.splitext(item["file_name"])[0]: item for item in imported}
        self.assertEqual(sorted(self.items), ["morning", "music"])
        wait_until(lambda: page.run("return document.querySelectorAll('.bin-item').length") == 2,
                   what="both clips in the bin")

    def test_2_the_runner_view_shows_the_stand_in_claude_signed_in(self):
        page = self.show_runners()
        row = "#agent-runners .runner-provider[data-provider='claude']"
        try:
            wait_until(lambda: page.run("return !!document.querySelector(arguments[0])", row),
                       what="Claude Code in the runner view", timeout=60)
        except AssertionError:
            raise AssertionError(page.run("return document.getElementById('agent-runners').innerText"))
        self.assertEqual(page.run("return document.querySelector(arguments[0]).dataset.installed", row), "true")
        self.assertEqual(page.run("return document.querySelector(arguments[0]).dataset.signedIn", row), "true")
        summary = page.run("return document.querySelector(arguments[0] + ' .runner-summary').textContent", row)
        self.assertEqual(summary, f"Signed in as {ACCOUNT} (max)")
        self.assertIn(os.path.join(self.home, "bin", "claude"),
                      page.run("return document.querySelector(arguments[0] + ' .runner-path').textContent", row))
        self.assertTrue(page.run("return !!document.querySelector(arguments[0] + ' .runner-sign-out')", row))
        # Its models, from the program itself, the default marked and chosen.
        wait_until(lambda: page.run("return document.querySelectorAll(arguments[0] + ' .runner-model-select option')"
                                    ".length", row) == 2, what="Claude Code's models")
        options = page.run("return [...document.querySelectorAll(arguments[0] + ' .runner-model-select option')]"
                           ".map(o => [o.value, o.textContent])", row)
        self.assertEqual(options, [["claude-opus-e2e", "Opus (stand-in)"],
                                   ["claude-sonnet-e2e", "Sonnet (stand-in) (default)"]])
        self.assertEqual(page.run("return document.querySelector(arguments[0] + ' .runner-model-select').value", row),
                         "claude-sonnet-e2e")
        # Codex runs on the ChatGPT subscription, not signed in here: it is
        # offered a sign-in and cannot be chosen yet.
        codex = "#agent-runners .runner-provider[data-provider='codex']"
        self.assertEqual(page.run("return document.querySelector(arguments[0]).dataset.signedIn", codex), "false")
        self.assertTrue(page.run("return !!document.querySelector(arguments[0] + ' .runner-sign-in')", codex))
        self.assertTrue(page.run("return document.getElementById('runner-codex').disabled"))
        # Choosing Claude Code is what the chat's next turn uses.
        self.click("#runner-claude")
        wait_until(lambda: page.run("return document.getElementById('runner-claude').checked"),
                   what="Claude Code chosen")
        stored = json.loads(page.run("return localStorage.getItem('tavik.agent.runner')"))
        self.assertEqual(stored, {"kind": "local", "provider": "claude", "model": None})
        self.click("#runner-hosted")
        # Command-line control reads its setting.
        wait_until(lambda: page.run("return document.getElementById('cli-control').dataset.enabled") != "unknown",
                   what="the command-line control's setting")
        self.assertEqual(page.run("return document.getElementById('cli-control-enabled').checked"),
                         self.invoked("get_cli_control_enabled"))

    def test_3_a_connector_signed_in_from_the_editor_lists_its_tools(self):
        page = self.show_runners()
        row = "#agent-runners .connector[data-connector='kling']"
        wait_until(lambda: page.run("return !!document.querySelector(arguments[0] + ' .connector-sign-in')", row),
                   what="the Kling connector in the editor")
        self.click(row + " .connector-sign-in")
        wait_until(lambda: page.run("return document.querySelector(arguments[0]).dataset.connected", row) == "true",
                   what="Kling shown connected", timeout=60)
        self.assertEqual(page.run("return document.querySelector(arguments[0] + ' .connector-account-name')"
                                  ".textContent", row), "4242")
        self.click(row + " .connector-tools")
        wait_until(lambda: page.run("return document.querySelectorAll(arguments[0] + ' [data-tool]').length", row),
                   what="the connector's tools")
        tools = page.run("return [...document.querySelectorAll(arguments[0] + ' [data-tool]')]"
                         ".map(li => li.dataset.tool)", row)
        self.assertEqual(tools, ["kling_who_am_i", "kling_echo_prompt"])
        [registration] = self.kling.registrations
        self.assertEqual(registration.get("client_uri"), "https://tavik.test")
        page.run("document.getElementById('agent-close').click()")

    def prepare_runtime(self):
        """The runtime folder as a preparation leaves it, with the speech
        model's pinned files laid down as zeros of their pinned sizes but no
        speech receipt: the page's first index call prepares speech."""
        runtime = os.path.join(self.home, "data", "tavik", "media-embeddings")
        uv_dir = os.path.join(runtime, "uv-0.12.23")
        os.makedirs(uv_dir, exist_ok=True)
        shutil.copy(os.path.join(WORKERS, "fake_uv"), os.path.join(uv_dir, "uv"))
        os.chmod(os.path.join(uv_dir, "uv"), 0o700)
        with open(os.path.join(uv_dir, "pythonpath"), "w", encoding="utf-8") as f:
            f.write(os.path.join(WORKERS, "model_standins") + ":" + os.path.join(WORKERS, "speech_pins"))
        os.makedirs(os.path.join(runtime, "weights", "models--google--embeddinggemma-2", "snapshots", REVISION),
                    exist_ok=True)
        with open(os.path.join(SOURCES, "worker_speech_manifest.json"), encoding="utf-8") as f:
            manifest = json.load(f)
        speech = os.path.join(runtime, "weights", "speech")
        os.makedirs(os.path.join(speech, "whisper"), exist_ok=True)
        for name, expected in manifest["files"].items():
            with open(os.path.join(speech, "whisper", name), "wb") as f:
                f.truncate(expected["bytes"])
        with open(os.path.join(speech, "silero-vad.jit"), "wb") as f:
            f.truncate(manifest["vad"]["bytes"])
        with open(os.path.join(SOURCES, "worker.py.lock"), "rb") as f:
            lock_digest = hashlib.sha256(f.read()).hexdigest()
        with open(os.path.join(runtime, "ready.json"), "w", encoding="utf-8") as f:
            json.dump({"ready": True, "revision": REVISION, "worker_lock": lock_digest, "profile": "media"}, f)

    def test_4_a_search_by_meaning_finds_the_clip_that_says_it(self):
        if len(self.items) != 2:
            self.skipTest("an earlier step failed: the import")
        self.prepare_runtime()
        page = self.in_window("main")
        self.listen("main", "media-index-progress")
        wait_until(lambda: page.run("return !!document.getElementById('bin-semantic-index')"),
                   what="the bin's Index button")

        # Index until the bin says every clip is indexed; each press goes
        # through what is missing (speech first, then the waiting media).
        def all_indexed():
            status = self.invoked("media_embedding_status", {})
            if status["speech_ready"] and not status["unindexed_media_ids"]:
                return status
            if page.run("return !!document.getElementById('bin-semantic-index')"):
                page.run("document.getElementById('bin-semantic-index').click()")
            return None
        status = wait_until(all_indexed, timeout=300, interval=2, what="both clips indexed with speech")
        self.assertTrue(status["ready"], status)
        heard = self.heard("main", "media-index-progress")
        self.assertTrue({e["mediaId"] for e in heard} <= {item["id"] for item in self.items.values()}, heard)

        self.type_into("#bin-semantic-query", "the music is too loud")
        page.run("document.getElementById('bin-semantic-search').click()")
        try:
            wait_until(lambda: page.run("return document.getElementById('bin-semantic-results')?.dataset.retrieval")
                       == "local-semantic", what="a search by meaning's results", timeout=120)
        except AssertionError:
            raise AssertionError(page.run("return document.getElementById('bin-semantic').innerText"))
        hits = page.run("return [...document.querySelectorAll('.bin-semantic-hit')].map(li => li.dataset.mediaId)")
        self.assertEqual(hits[0], self.items["music"]["id"], hits)
        transcript = page.run("return document.querySelector('.bin-semantic-hit .bin-semantic-transcript')"
                              "?.textContent ?? ''")
        self.assertIn("loud", transcript)

        # The found clip's speech and its one cut, black to white at 5 s.
        first = ".bin-semantic-hit:first-child"
        page.run("document.querySelector(arguments[0] + ' .clip-marks-analyse').click()", first)
        wait_until(lambda: page.run("return document.querySelector(arguments[0] + ' .clip-marks').dataset.analysed",
                                    first) == "true", what="the clip's marks", timeout=120)
        speech = page.run("return [...document.querySelectorAll(arguments[0] + ' .clip-mark-speech')]"
                          ".map(s => [Number(s.dataset.start), Number(s.dataset.end)])", first)
        self.assertTrue(speech, page.run("return document.querySelector(arguments[0]).textContent", first))
        self.assertTrue(all(0.5 <= start and end <= 10 for start, end in speech), speech)
        scenes = page.run("return [...document.querySelectorAll(arguments[0] + ' .clip-mark-scene')]"
                          ".map(s => Number(s.dataset.at))", first)
        self.assertEqual(len(scenes), 1, scenes)
        self.assertAlmostEqual(scenes[0], 5.0, delta=0.6)


if __name__ == "__main__":
    STAND_IN, = shell.take_arguments("agent_surface_e2e.py", "<product_server_stand_in>")
    for tool in ("ffmpeg", "espeak-ng"):
        if shutil.which(tool) is None:
            raise SystemExit(f"{tool} is missing: run scripts/setup")
    unittest.main(verbosity=2)
