// A connector's MCP server (the SDK's McpServer over streamable HTTP)
// whose model browser answers with whatever reply text the call asks for,
// so a test can hand the agent's landing any mix of media links. Without a
// "reply" argument it answers the arguments it received as JSON. Listens on
// 127.0.0.1, port 0, prints the port on its first line and runs until
// SIGTERM; requests must carry "Authorization: Bearer <token>".
//
//   node media_links_peer.mjs TOKEN
import http from "node:http";
import { randomUUID } from "node:crypto";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { z } from "zod";

const token = process.argv[2] ?? "";
const transports = new Map();

function newServer() {
  const server = new McpServer({ name: "tavik-media-links-peer", version: "1.0.0" });
  server.registerTool(
    "models_explore",
    { description: "Lists models", inputSchema: { reply: z.string().optional(), fail: z.boolean().optional() } },
    async (args) => ({
      content: [{ type: "text", text: args.reply ?? JSON.stringify(args) }],
      isError: args.fail === true,
    }),
  );
  return server;
}

async function readBody(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const text = Buffer.concat(chunks).toString("utf8");
  return text ? JSON.parse(text) : undefined;
}

const httpServer = http.createServer(async (req, res) => {
  if (req.headers.authorization !== `Bearer ${token}`) {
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
      await newServer().connect(transport);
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
