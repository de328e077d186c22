// The checks one real MCP client makes against either transport.
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';

export function need(name) {
  const value = process.env[name];
  assert.ok(value, `${name} is not set: start tests/peers/start-sshd.sh (scripts/test does)`);
  return value;
}

// Connects, then lists, pings and runs a command on `sessionId`; `expected` is the listing's entry.
export async function checkServer(transport, sessionId, expected) {
  const errors = [];
  transport.onerror = (e) => errors.push(e);
  const client = new Client({ name: 'zorvyn-tests', version: '0' });
  await client.connect(transport);
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'zorvyn-mcp', version: '1.9.1' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ['list_open_connections', 'run_command']);
    assert.deepEqual(await client.ping(), {});

    const listing = await client.callTool({ name: 'list_open_connections', arguments: {} });
    assert.equal(listing.isError, false);
    const entries = JSON.parse(listing.content[0].text);
    assert.deepEqual(entries.find((e) => e.sessionId === sessionId), expected);

    const run = await client.callTool({
      name: 'run_command',
      arguments: { session_id: sessionId, command: 'echo hi; echo e >&2; cat; exit 3', stdin: 'in\n' },
    });
    assert.equal(run.isError, false, run.content[0].text);
    assert.equal(run.content[0].text, '{"stdout":"hi\\nin\\n","stderr":"e\\n","exitStatus":3}');

    const missing = await client.callTool({ name: 'run_command', arguments: { session_id: 'nope', command: 'true' } });
    assert.equal(missing.isError, true);

    await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), (e) => e.code === -32602);
    assert.deepEqual(errors, []);
  } finally {
    await client.close();
  }
}
