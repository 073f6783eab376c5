// A loopback proxy in front of keldrin-services that can lose one story save (or another
// request) on the way: either the request never reaches the services (a dropped connection),
// or the services store it and the connection closes before their reply reaches the page (a
// lost reply), or it is taken and never answered, the connection left open (a hung request).
// It can also answer every write of a moment's story, title or media itself with an error, as
// a failing server, an ended session or a bound on bodies would, for as long as the test wants.
// Everything else, the realtime socket included, passes through unchanged; while the
// services are down, connections close at once, as they would against a dead port.
import { createServer, connect, type Server, type Socket } from 'node:net';

export type Fault = 'dropRequest' | 'dropReply' | 'hang';

const storySave = 'POST /rest/v1/rpc/update_moment_document';
const momentWrite = 'PATCH /rest/v1/moments?';

const failures: Record<number, { reason: string; body: object }> = {
  401: { reason: 'Unauthorized', body: { code: 'PGRST303', message: 'JWT expired' } },
  500: { reason: 'Internal Server Error', body: { code: 'XX000', message: 'internal' } },
  // A body past a bound of the services or of a proxy in front of them.
  413: { reason: 'Payload Too Large', body: { message: 'request body too large' } },
};

function failureReply(status: number): string {
  const { reason, body } = failures[status]!;
  const text = JSON.stringify({ details: null, hint: null, ...body });
  return [
    `HTTP/1.1 ${status} ${reason}`,
    'Content-Type: application/json',
    // The proxy stands between the test's own page and the services only; without a grant
    // the page could not read the failure, only see one.
    'Access-Control-Allow-Origin: *',
    `Content-Length: ${Buffer.byteLength(text)}`,
    'Connection: close',
    '',
    text,
  ].join('\r\n');
}

export interface FaultProxy {
  /** The next story save (or the next request starting with `request`) meets `fault`. */
  arm(fault: Fault, request?: string): void;
  /** Story saves lost so far. */
  readonly lost: number;
  /** Every write of a moment is answered with `status` (401 or 500); undefined: passed on. */
  failWrites(status: 401 | 413 | 500 | undefined): void;
  /** Writes answered with a failure so far. */
  readonly failed: number;
  close(): Promise<void>;
}

export async function startFaultProxy(
  listenPort: number,
  upstreamPort: number,
): Promise<FaultProxy> {
  let armed: { fault: Fault; request: string } | undefined;
  let lost = 0;
  let failing: number | undefined;
  let failed = 0;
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
      const head = chunk.toString('latin1');
      if (failing && (head.includes(storySave) || head.includes(momentWrite))) {
        failed += 1;
        client.end(failureReply(failing));
        upstream.destroy();
        return;
      }
      if (armed && head.includes(armed.request)) {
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
    failWrites: (status) => {
      failing = status;
    },
    get failed() {
      return failed;
    },
    close: () =>
      new Promise<void>((done) => {
        for (const socket of sockets) socket.destroy();
        server.close(() => done());
      }),
  };
}
