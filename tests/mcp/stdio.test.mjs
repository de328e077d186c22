// The real MCP SDK client starting `zorvyn --mcp` over standard input/output, with the trimmed
// environment such clients pass (HOME, PATH, ...) plus a private runtime folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { StdioClientTransport, getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';
import { checkServer, need } from './client_checks.mjs';

const exe = need('ZORVYN_EXE');

function fingerprint(pub) {
  const line = execFileSync('ssh-keygen', ['-lf', pub], { encoding: 'utf8' });
  return line.match(/SHA256:(\S+)/)[1] + '=';
}

test('SDK client over stdio lists and runs on a session the desktop window published', async (t) => {
  const host = need('ZORVYN_TEST_SSH_HOST');
  const port = Number(need('ZORVYN_TEST_SSH_PORT'));
  const user = need('ZORVYN_TEST_SSH_USER');
  const key = need('ZORVYN_TEST_SSH_KEY');
  const home = mkdtempSync(join(tmpdir(), 'zorvyn-mcp-sdk-'));
  t.after(() => rmSync(home, { recursive: true, force: true }));

  const config = join(home, '.config/zorvyn');
  mkdirSync(config, { recursive: true, mode: 0o700 });
  writeFileSync(
    join(config, 'config.yaml'),
    `version: 2\nknownHosts:\n- host: ${host}\n  port: ${port}\n  fingerprint: ${fingerprint(need('ZORVYN_TEST_SSH_HOST_KEY_PUB'))}\n`,
  );
  // What the desktop process publishes for its open SSH terminals.
  const runtime = join(home, 'run');
  const run = join(runtime, 'zorvyn');
  mkdirSync(run, { recursive: true, mode: 0o700 });
  writeFileSync(
    join(run, 'active-sessions.json'),
    JSON.stringify([{ sessionId: 'pub-1', name: 'peer', host, port, user, securityType: 'key', keyPath: key }]),
    { mode: 0o600 },
  );

  const transport = new StdioClientTransport({
    command: exe,
    args: ['--mcp'],
    stderr: 'pipe',
    env: { ...getDefaultEnvironment(), HOME: home, XDG_RUNTIME_DIR: runtime, ASAN_OPTIONS: 'detect_leaks=0' },
  });
  await checkServer(transport, 'pub-1', { sessionId: 'pub-1', name: 'peer', host, user, port });
});

test('raw initialize without a protocol version answers the default one, exit 0 at end of input', () => {
  const home = mkdtempSync(join(tmpdir(), 'zorvyn-mcp-raw-'));
  try {
    const r = spawnSync(exe, ['--mcp'], {
      input: '{"jsonrpc":"2.0","id":1,"method":"initialize"}\r\n',
      env: { HOME: home, PATH: process.env.PATH, ASAN_OPTIONS: 'detect_leaks=0' },
    });
    assert.equal(r.status, 0);
    assert.equal(
      r.stdout.toString(),
      '{"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"zorvyn-mcp","version":"1.9.1"}}}\n',
    );
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});
