// How each AI client is told to start Veskar's MCP server. The server's
// version is pinned: a release that knows the holding channel, never whatever
// "latest" happens to be on the day the user pastes it.
export const MCP_SERVER_VERSION = '5.0.1';
const PACKAGE = `veskar-mcp@${MCP_SERVER_VERSION}`;

const JSON_SNIPPET = `"mcpServers": {\n  "veskar": {"command": "npx", "args": ["-y", "${PACKAGE}"]}\n}`;
const NPX = `npx -y ${PACKAGE}`;

export interface McpClient {
  key: string;
  label: string;
  instruction: string;
  snippet: string;
}

export const MCP_CLIENTS: readonly McpClient[] = [
  {
    key: 'claude-desktop',
    label: 'Claude Desktop',
    instruction: 'Paste into claude_desktop_config.json, then restart Claude Desktop.',
    snippet: JSON_SNIPPET,
  },
  { key: 'claude-code', label: 'Claude Code', instruction: 'Run in a terminal.', snippet: `claude mcp add veskar -- ${NPX}` },
  { key: 'cursor', label: 'Cursor', instruction: 'Paste into ~/.cursor/mcp.json.', snippet: JSON_SNIPPET },
  { key: 'windsurf', label: 'Windsurf', instruction: 'Paste into ~/.codeium/windsurf/mcp_config.json.', snippet: JSON_SNIPPET },
  {
    key: 'copilot-studio',
    label: 'Copilot Studio',
    instruction:
      "Copilot Studio reaches MCP servers through a connector; follow Microsoft's current instructions for a local stdio server. Not yet verified by us.",
    snippet: NPX,
  },
  { key: 'other', label: 'Other MCP client', instruction: 'Any client that can start a local stdio MCP server.', snippet: NPX },
];
