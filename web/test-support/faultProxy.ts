// A loopback proxy in front of keldrin-services that can lose one story save (or another
// request) on the way: either the request never reaches the services (a dropped connection),
// or the services store it and the connection closes before their reply reaches the page (a
// lost reply), or it is taken and never answered, the connection left open (a hung request).
// Everything else, the realtime socket included, passes through unchanged; while the
// services are down, connections close at once, as they would against a dead port.
import { createServer, connect, type Server, type Socket } from 'node:net';

export type Fault = 'dropRequest' | 'dropReply' | 'hang';

const storySave = 'POST /rest/v1/rpc/update_moment_document';

export interface FaultProxy {
  /** The next story save (or the next request starting with `request`) meets `fault`. */
  arm(fault: Fault, request?: string): void;
  /** Story saves lost so far. */
  readonly lost: number;
  close(): Promise<void>;
}

export async function startFaultProxy(
  listenPort: number,
  upstreamPort: number,
): Promise<FaultProxy> {
  let armed: { fault: Fault; request: string } | undefined;
  let lost = 0;
  const sockets = new Set<Socket>();
  const server: Server = createServer((client) => {
    sockets.add(client);
    const upstream = connect(upstreamPort, '127.0.0.1');
    sockets.add(upstream);
    let swallowReply = false;
    let held = false;
    const end = () => {
      client.destroy();
      upstream.destroy();
      sockets.delete(client);
      sockets.delete(upstream);
    };
    client.on('data', (chunk) => {
      if (held) return;
      if (armed && chunk.toString('latin1').includes(armed.request)) {
        const { fault } = armed;
        armed = undefined;
        lost += 1;
        if (fault === 'dropRequest') return end();
        if (fault === 'hang') {
          held = true;
          return;
        }
        swallowReply = true;
      }
      upstream.write(chunk);
    });
    upstream.on('data', (chunk) => {
      if (swallowReply) return end();
      client.write(chunk);
    });
    client.on('error', end);
    upstream.on('error', end);
    client.on('close', end);
    upstream.on('close', end);
  });
  await new Promise<void>((done, fail) => {
    server.once('error', fail);
    server.listen(listenPort, '127.0.0.1', () => done());
  });
  return {
    arm: (fault, request = storySave) => {
      armed = { fault, request };
    },
    get lost() {
      return lost;
    },
    close: () =>
      new Promise<void>((done) => {
        for (const socket of sockets) socket.destroy();
        server.close(() => done());
      }),
  };
}
