// A real MCP server over streamable HTTP (the SDK's McpServer and its
// Node transport) for the connector client's tests. It listens on
// 127.0.0.1, port 0, prints the port on its first line and runs until
// SIGTERM. Every request must carry "Authorization: Bearer <token>" with
// one of the comma-separated tokens given as the first argument; others get
// 401. "get_result" tells which token its session was opened with.
//
//   node http_peer.mjs TOKEN[,TOKEN…] [balances]
import http from "node:http";
import { randomUUID } from "node:crypto";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { z } from "zod";

const tokens = (process.argv[2] ?? "").split(",");
const balances = process.argv[3] === "balances";
const transports = new Map();

function newServer(bearer) {
  const server = new McpServer(
    { name: "tavik-test-peer", version: "1.0.0" },
    { capabilities: { logging: {} } },
  );
  server.registerTool(
    "echo",
    { description: "Says the text back", inputSchema: { text: z.string() } },
    async ({ text }) => ({ content: [{ type: "text", text }], structuredContent: { said: text } }),
  );
  // Reports progress before its reply, so the reply is not the first event
  // of the stream.
  server.registerTool(
    "slow_render",
    { description: "Renders after telling how far it got", inputSchema: {} },
    async (_args, extra) => {
      await extra.sendNotification({
        method: "notifications/message",
        params: { level: "info", data: "half way" },
      });
      return { content: [{ type: "image", mimeType: "image/png", data: "AAAA" }], isError: false };
    },
  );
  server.registerTool(
    "get_result",
    { description: "Reports a job", inputSchema: { jobId: z.string() } },
    async ({ jobId }) => ({ content: [{ type: "text", text: jobId }], structuredContent: { jobId, bearer } }),
  );
  // The providers' balance tools, each with its own reply shape (only
  // when asked for, so that other tests see the short list).
  if (balances) server.registerTool("query_membership_and_credits", { description: "Kling credits" }, async () => ({
    content: [{ type: "text", text: "membership" }],
    structuredContent: { availableRemainCredits: 12, membershipType: 3 },
  }));
  if (balances) server.registerTool("balance", { description: "Higgsfield credits" }, async () => ({
    content: [{ type: "text", text: "| Credits: 75| Plan: creator monthly |" }],
  }));
  if (balances) server.registerTool("whoami", { description: "Runway account" }, async () => ({
    content: [{ type: "text", text: 'Your account {"credits":{"total":40}}' }],
  }));
  server.registerTool("refuse", { description: "Always fails" }, async () => ({
    content: [{ type: "text", text: "no credits" }],
    isError: true,
  }));
  return server;
}

async function readBody(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const text = Buffer.concat(chunks).toString("utf8");
  return text ? JSON.parse(text) : undefined;
}

const httpServer = http.createServer(async (req, res) => {
  const bearer = (req.headers.authorization ?? "").replace(/^Bearer /, "");
  if (!req.headers.authorization?.startsWith("Bearer ") || !tokens.includes(bearer)) {
    res.writeHead(401, { "content-type": "application/json" }).end('{"error":"invalid_token"}');
    return;
  }
  try {
    const body = await readBody(req);
    const sessionId = req.headers["mcp-session-id"];
    let transport = sessionId ? transports.get(sessionId) : undefined;
    if (!transport) {
      if (sessionId) {
        res.writeHead(404, { "content-type": "application/json" }).end('{"error":"unknown session"}');
        return;
      }
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        onsessioninitialized: (id) => transports.set(id, transport),
      });
      await newServer(bearer).connect(transport);
    }
    await transport.handleRequest(req, res, body);
  } catch (error) {
    if (!res.headersSent) res.writeHead(500).end(String(error));
  }
});

httpServer.listen(0, "127.0.0.1", () => {
  process.stdout.write(`${httpServer.address().port}\n`);
});
process.on("SIGTERM", () => {
  httpServer.close();
  process.exit(0);
});
