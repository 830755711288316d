/* global process */
// A TCP relay: listens on <listen address>:<port> for every port given and passes each
// connection on to <target address>:<same port>. The call benchmark uses it to carry the
// browser's requests and WebSocket to the backend and Janus across the emulated link.
//
//   node relay.mjs <listen address> <target address> <port>[,<port>…]

import { createServer, connect } from 'node:net';

const [listenAddress, target, ports] = process.argv.slice(2);
for (const port of ports.split(',').map(Number)) {
  createServer((inbound) => {
    const outbound = connect(port, target);
    inbound.setNoDelay(true);
    outbound.setNoDelay(true);
    inbound.pipe(outbound).pipe(inbound);
    const close = () => {
      inbound.destroy();
      outbound.destroy();
    };
    inbound.on('error', close);
    outbound.on('error', close);
  }).listen(port, listenAddress);
}
