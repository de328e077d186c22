// The real MCP SDK client on the in-app server's socket. Started by the C++ test that runs the
// server with an SSH session open (ZORVYN_MCP_SOCKET, ZORVYN_MCP_SESSION).
import { test } from 'node:test';
import { UnixSocketTransport } from './unix_socket_transport.mjs';
import { checkServer, need } from './client_checks.mjs';

test('SDK client over the local socket lists and runs on the open session', async () => {
  const session = need('ZORVYN_MCP_SESSION');
  await checkServer(new UnixSocketTransport(need('ZORVYN_MCP_SOCKET')), session, {
    sessionId: session,
    name: `${need('ZORVYN_TEST_SSH_USER')}@${need('ZORVYN_TEST_SSH_HOST')}`,
    host: need('ZORVYN_TEST_SSH_HOST'),
    user: need('ZORVYN_TEST_SSH_USER'),
    port: Number(need('ZORVYN_TEST_SSH_PORT')),
  });
});
