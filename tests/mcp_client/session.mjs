// One MCP session against a local turn's loopback endpoint, with the SDK's
// own client over streamable HTTP, as Claude Code's client talks to it.
// Prints one JSON object of what it saw; exits non-zero on a failure.
//
//   node session.mjs http://127.0.0.1:<port>/mcp/<token>
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { EmptyResultSchema } from "@modelcontextprotocol/sdk/types.js";

const url = process.argv[2];
if (!url) {
  console.error("usage: node session.mjs <endpoint url>");
  process.exit(2);
}

const seen = { http: [] };
// Every request and its status, so the test can tell what went over the wire.
const loggingFetch = async (input, init) => {
  const response = await fetch(input, init);
  let method = null;
  try {
    method = JSON.parse(init?.body ?? "null")?.method ?? null;
  } catch {
    method = null;
  }
  seen.http.push({ verb: init?.method ?? "GET", method, status: response.status });
  return response;
};

const client = new Client({ name: "tavik-test-client", version: "1.0.0" });
const transport = new StreamableHTTPClientTransport(new URL(url), { fetch: loggingFetch });

try {
  await client.connect(transport);
  seen.server = client.getServerVersion();
  seen.protocolVersion = transport.protocolVersion ?? null;
  const listed = await client.listTools();
  seen.tools = listed.tools.map((tool) => tool.name);
  seen.textCall = await client.callTool({ name: "echo_text", arguments: { text: "hello" } });
  seen.imageCall = await client.callTool({ name: "show_frame", arguments: {} });
  try {
    await client.request({ method: "resources/list", params: {} }, EmptyResultSchema);
    seen.unknownMethod = { code: null };
  } catch (error) {
    seen.unknownMethod = { code: error.code ?? null, message: String(error.message ?? "") };
  }
  await client.ping();
  seen.ping = true;
  await client.close();
  console.log(JSON.stringify(seen));
} catch (error) {
  console.log(JSON.stringify(seen));
  console.error(String(error?.stack ?? error));
  process.exit(1);
}
