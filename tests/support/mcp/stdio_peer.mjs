// A real MCP server on the SDK's stdio transport, started as a child by the
// connector's stdio client in its tests (in place of the Dreamina server).
// It records every message it receives ("seen" answers them), and its tools
// misbehave on purpose: plain text and notifications ahead of the reply, a
// JSON-RPC error, an exit before replying, a reply that never comes.
// Beside them it plays the Dreamina server's account tools, keeping each
// profile's sign-in as a file in its state folder; the test scripts them
// with files there: "poll_state" (what "login_poll" reports) and
// "next_account" (the identity a finished sign-in gets).
//
//   node stdio_peer.mjs
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import {
  CallToolRequestSchema,
  ListToolsRequestSchema,
  McpError,
} from "@modelcontextprotocol/sdk/types.js";

const seen = [];
const server = new Server(
  { name: "tavik-stdio-peer", version: "1.0.0" },
  { capabilities: { tools: {}, logging: {} } },
);

const state = process.env.TAVIK_DREAMINA_STATE_DIR ?? ".";
const profile = process.env.TAVIK_DREAMINA_PROFILE ?? "";
const stateFile = (name) => join(state, name);
const readState = (name) => (existsSync(stateFile(name)) ? readFileSync(stateFile(name), "utf8").trim() : null);
const dreaminaTools = {
  account_status: () => {
    const account = readState(`${profile}.account`);
    if (account === null) return { content: [{ type: "text", text: "Dreamina is not connected" }], isError: true };
    return { content: [], structuredContent: { account } };
  },
  login_start: () => ({
    content: [],
    structuredContent: {
      verification_uri: `https://dreamina.test/device?profile=${profile}`,
      user_code: "AB12",
      expires_at: "2030-01-01T00:00:00Z",
      poll_interval: 5,
    },
  }),
  login_poll: () => {
    const polled = readState("poll_state");
    if (polled === "connected") writeFileSync(stateFile(`${profile}.account`), readState("next_account") ?? "");
    return { content: [], structuredContent: polled === null ? {} : { state: polled } };
  },
  logout: () => {
    rmSync(stateFile(`${profile}.account`), { force: true });
    return { content: [], structuredContent: {} };
  },
};

const names = ["echo", "seen", "env", "pid", "mixed", "structured_only", "chatty", "fail", "exit", "flood", "hang"];
server.setRequestHandler(ListToolsRequestSchema, async () => ({
  tools: names.map((name) => ({ name, description: `the ${name} tool`, inputSchema: { type: "object" } })),
  nextCursor: "more",
}));

server.setRequestHandler(CallToolRequestSchema, async (request) => {
  const args = request.params.arguments ?? {};
  const dreamina = dreaminaTools[request.params.name];
  if (dreamina) return dreamina();
  switch (request.params.name) {
    case "echo":
      return { content: [{ type: "text", text: String(args.text) }] };
    case "seen":
      return { content: [], structuredContent: { seen } };
    case "env":
      return {
        content: [],
        structuredContent: {
          profile: process.env.TAVIK_DREAMINA_PROFILE ?? null,
          state: process.env.TAVIK_DREAMINA_STATE_DIR ?? null,
        },
      };
    case "pid":
      return { content: [{ type: "text", text: String(process.pid) }] };
    case "mixed":
      return {
        content: [
          { type: "image", mimeType: "image/png", data: "AAAA" },
          { type: "text", text: "first" },
          { type: "text", text: "second" },
        ],
        isError: false,
      };
    case "structured_only":
      return { structuredContent: { done: true }, isError: true };
    case "chatty":
      process.stdout.write("not json at all\n");
      process.stdout.write('{"id":"' + "9" + '","result":{}}\n');
      await server.notification({ method: "notifications/message", params: { level: "info", data: "working" } });
      return { content: [{ type: "text", text: "said" }] };
    case "fail":
      throw new McpError(-32000, "no credits", { left: 0 });
    case "exit":
      process.exit(1);
      break;
    case "flood":
      // One line that never ends, past the client's bound.
      process.stdout.write("x".repeat(64 * 1024 * 1024 + 16));
      await new Promise(() => {});
      break;
    case "hang":
      await new Promise(() => {});
      break;
    default:
      throw new McpError(-32602, `unknown tool ${request.params.name}`);
  }
  return { content: [] };
});

const transport = new StdioServerTransport();
await server.connect(transport);
const deliver = transport.onmessage;
transport.onmessage = (message) => {
  seen.push({ id: message.id ?? null, method: message.method ?? null });
  deliver(message);
};
