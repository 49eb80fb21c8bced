// A stand-in for the keyless search services: the SDK's McpServer on a
// stateless streamable HTTP transport (a new server and transport for each
// request, no session ids), so a tools/call arrives without any
// initialisation, as the agent's web tools send it. It listens on
// 127.0.0.1, port 0, prints the port on its first line and runs until
// SIGTERM.
//
//   node keyless_search_peer.mjs json|sse
//
// json: plain JSON answers; sse: event-stream answers.
// Tools:
//   web_search_exa {query, numResults}: numResults Exa blocks about the query
//     (none for the query "nothing")
//   web_search {objective, search_queries, session_id}: a Parallel JSON text
//     whose first result's title is the session id it was sent
//   web_fetch_exa {urls, maxCharacters}: a page text with a Title: line
//   refuse: an isError result
import http from "node:http";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { z } from "zod";

const jsonMode = process.argv[2] === "json";

function newServer() {
  const server = new McpServer({ name: "keyless-search-stand-in", version: "1.0.0" });
  server.registerTool(
    "web_search_exa",
    { description: "Exa-like search", inputSchema: { query: z.string(), numResults: z.number().int() } },
    async ({ query, numResults }) => {
      if (query === "nothing") return { content: [{ type: "text", text: "" }, { type: "text", text: "No results." }] };
      const blocks = [];
      for (let i = 1; i <= numResults; i++) {
        blocks.push(
          `Title: ${query} ${i}\nURL: https://example.com/${i}\nPublished: 2026-01-0${i % 9}\n` +
            `Highlights:\nfirst line about ${query}\n\nsecond line ${i}\nAuthor: someone`,
        );
      }
      return { content: [{ type: "text", text: blocks.join("\n---\n") }] };
    },
  );
  server.registerTool(
    "web_search",
    {
      description: "Parallel-like search",
      inputSchema: { objective: z.string(), search_queries: z.array(z.string()), session_id: z.string() },
    },
    async ({ objective, search_queries, session_id }) => ({
      content: [
        {
          type: "text",
          text: JSON.stringify({
            results: [
              { url: "https://parallel.example/1", title: session_id, excerpts: [objective, 7, search_queries[0]] },
              { title: "no url" },
              { url: "https://parallel.example/2" },
            ],
          }),
        },
      ],
    }),
  );
  server.registerTool(
    "web_fetch_exa",
    { description: "Exa-like page fetch", inputSchema: { urls: z.array(z.string()), maxCharacters: z.number().int() } },
    async ({ urls, maxCharacters }) => ({
      content: [{ type: "text", text: `Title: Fetched ${urls[0]}\n\n# Heading\nbody up to ${maxCharacters}` }],
    }),
  );
  server.registerTool("refuse", { description: "Always fails" }, async () => ({
    content: [{ type: "text", text: "rate" }, { type: "text", text: "limited" }],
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
  try {
    const body = await readBody(req);
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: jsonMode });
    const server = newServer();
    res.on("close", () => {
      transport.close();
      server.close();
    });
    await server.connect(transport);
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
