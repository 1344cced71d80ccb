// The MCP SDK's client over the streamable HTTP transport against the engine's /mcp.
// usage: node mcp_client.mjs <base URL> <speak arguments JSON>
// Prints {"server", "tools", "voices", "speak"} as JSON.
import { requireFromUi } from "./ui_packages.mjs";

const { Client } = requireFromUi("@modelcontextprotocol/sdk/client/index.js");
const { StreamableHTTPClientTransport } = requireFromUi("@modelcontextprotocol/sdk/client/streamableHttp.js");

const [baseUrl, speakJson] = process.argv.slice(2);
const client = new Client({ name: "quenari-engine-test", version: "1.0.0" });
await client.connect(new StreamableHTTPClientTransport(new URL(`${baseUrl}/mcp`)));
try {
  const server = client.getServerVersion();
  const { tools } = await client.listTools();
  const voices = await client.callTool({ name: "quenari_list_voices", arguments: { model: "kokoro", language: "en" } });
  const speak = await client.callTool({ name: "quenari_speak", arguments: JSON.parse(speakJson) });
  console.log(JSON.stringify({ server, tools, voices, speak }));
} finally {
  await client.close();
}
