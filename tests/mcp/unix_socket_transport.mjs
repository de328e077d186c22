// An MCP client transport over a Unix-domain socket: the SDK's own line framing on a net.Socket.
import net from 'node:net';
import { ReadBuffer, serializeMessage } from '@modelcontextprotocol/sdk/shared/stdio.js';

export class UnixSocketTransport {
  constructor(path) {
    this.path = path;
    this.buffer = new ReadBuffer();
  }
  start() {
    return new Promise((resolve, reject) => {
      this.socket = net.createConnection(this.path, resolve);
      this.socket.once('error', reject);
      this.socket.on('data', (chunk) => {
        this.buffer.append(chunk);
        for (let m; (m = this.buffer.readMessage()) !== null; ) this.onmessage?.(m);
      });
      this.socket.on('close', () => this.onclose?.());
    });
  }
  send(message) {
    return new Promise((resolve) => this.socket.write(serializeMessage(message), resolve));
  }
  close() {
    this.socket.end();
    return Promise.resolve();
  }
}
