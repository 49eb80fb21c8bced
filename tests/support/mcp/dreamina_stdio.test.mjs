// The Dreamina stdio MCP server as a real MCP client sees it: the SDK's
// stdio transport starts `tavik-app --dreamina-mcp-stdio` with the fake
// Dreamina tool, lists the nine tools and calls each. Raw lines the SDK
// never sends (not JSON, too long, unknown methods) go through a plain pipe.
//
//   node --test dreamina_stdio.test.mjs   (TAVIK_APP names the program)
import { spawn } from "node:child_process";
import { mkdtempSync, writeFileSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "node:test";
import assert from "node:assert/strict";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const here = dirname(fileURLToPath(import.meta.url));
const app = process.env.TAVIK_APP;
const fakeTool = join(here, "..", "dreamina", "dreamina-canvas");

function fixtures() {
  const dir = mkdtempSync(join(tmpdir(), "tavik-dreamina-mcp-"));
  const answer = (name, data) => writeFileSync(join(dir, `${name}.stdout`), JSON.stringify({ ok: true, data }));
  answer("version", { distribution: "global", version: "1.0.1" });
  answer("status", { distribution: "global", loggedIn: true });
  answer("account", { userId: 42, isVip: false, vipLevel: "free" });
  answer("login", {
    distribution: "global",
    challenge: { verificationUri: "https://dreamina.capcut.com/device", userCode: "AB12", deviceCode: "dev" },
  });
  answer("wait", { state: { loggedIn: false } });
  answer("logout", {});
  answer("list", { items: [{ model: "m1", modes: [{ name: "t2i" }, { name: "t2v" }] }] });
  answer("job-1", { state: "running" });
  return dir;
}

function environment(dir) {
  return {
    ...process.env,
    TAVIK_DREAMINA_CLI: fakeTool,
    DREAMINA_FAKE_FIXTURES: dir,
    TAVIK_DREAMINA_PROFILE: "work",
    TAVIK_DREAMINA_STATE_DIR: join(dir, "state"),
    TAVIK_DREAMINA_RUNTIME_ROOT: join(dir, "runtimes"),
  };
}

test("an MCP client lists the nine tools and calls each", { skip: !app && "TAVIK_APP is not set" }, async () => {
  const dir = fixtures();
  const client = new Client({ name: "tavik-test", version: "1.0.0" });
  const transport = new StdioClientTransport({ command: app, args: ["--dreamina-mcp-stdio"], env: environment(dir), stderr: "pipe" });
  try {
    await client.connect(transport);
    assert.deepEqual(client.getServerVersion(), { name: "tavik-dreamina", version: "0.80.0" });
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), [
      "account_status", "login_start", "login_poll", "logout", "models_explore",
      "generate_image", "generate_video", "job_status", "get_result",
    ]);
    assert.deepEqual(tools[5].inputSchema, { type: "object", properties: { params: { type: "object" } }, required: ["params"] });

    const call = (name, args = {}) => client.callTool({ name, arguments: args });
    assert.deepEqual((await call("account_status")).structuredContent, { account: "42", is_vip: false, plan: "free" });
    const challenge = (await call("login_start")).structuredContent;
    assert.equal(challenge.user_code, "AB12");
    assert.equal(challenge.device_code, undefined);
    assert.deepEqual((await call("login_poll")).structuredContent, { state: "pending" });
    const models = await call("models_explore", { type: "video" });
    assert.deepEqual(models.structuredContent.items.map((m) => m.id), ["t2v/m1"]);
    assert.equal(models.content[0].text, JSON.stringify(models.structuredContent));
    const refused = await call("generate_image", { params: { prompt: "a cat" } });
    assert.equal(refused.isError, true);
    assert.equal(refused.content[0].text, "Dreamina needs approval_id");
    assert.equal((await call("generate_video", { params: { approval_id: "nope", prompt: "p" } })).content[0].text,
      "The Dreamina quote expired. Wait for a fresh quote, then run again.");
    assert.equal((await call("job_status", { jobId: "../x" })).isError, true);
    assert.deepEqual((await call("logout")).structuredContent, { ok: true });
    // Signed out, so the canvas is made anew for the job read.
    const job = await call("get_result", { jobId: "job-1" });
    assert.equal(job.isError, false, job.content[0].text);
    assert.equal(job.structuredContent.generation.status, "running");

    const log = readFileSync(join(dir, "calls.log"), "utf8").trim().split("\n").map((l) => JSON.parse(l));
    assert.ok(log.every((c) => c.profile === "work" && c.state_dir === join(dir, "state")));
  } finally {
    await client.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

// Writes `lines`, closes the input and collects what the server answered.
function raw(lines, dir) {
  return new Promise((resolve, reject) => {
    const child = spawn(app, ["--dreamina-mcp-stdio"], { env: environment(dir), stdio: ["pipe", "pipe", "pipe"] });
    let out = "";
    let err = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (err += d));
    child.on("error", reject);
    child.on("close", (code) => resolve({ code, out, err }));
    for (const line of lines) child.stdin.write(line + "\n");
    child.stdin.end();
  });
}

test("lines that are no request get no answer and the next one is answered", { skip: !app && "TAVIK_APP is not set" }, async () => {
  const dir = fixtures();
  try {
    const big = JSON.stringify({ jsonrpc: "2.0", id: 1, method: "tools/list", pad: "x".repeat(16 * 1024 * 1024) });
    const { code, out, err } = await raw([
      big,
      "{not json",
      JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }),
      JSON.stringify({ jsonrpc: "2.0", id: "a", method: "resources/list" }),
      JSON.stringify({ jsonrpc: "2.0", id: 2, method: "tools/list" }),
    ], dir);
    assert.equal(code, 0, err);
    assert.equal(err, "");
    const answers = out.trim().split("\n").map((l) => JSON.parse(l));
    assert.deepEqual(answers[0], { error: { code: -32601, message: "method not found: resources/list" }, id: "a", jsonrpc: "2.0" });
    assert.equal(answers.length, 2);
    assert.equal(answers[1].id, 2);
    assert.equal(answers[1].result.tools.length, 9);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
