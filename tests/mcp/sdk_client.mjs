// The SDK client and its Unix-socket transport for tests outside this folder (the window tests),
// resolved against this folder's own node_modules.
export { Client } from '@modelcontextprotocol/sdk/client/index.js';
export { UnixSocketTransport } from './unix_socket_transport.mjs';
