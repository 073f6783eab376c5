// A loopback proxy in front of keldrin-services that speaks the hosted backend's contract for
// the story save: a call of `update_moment_document` naming a parameter the contract does not
// (`p_attempt_id`) is answered as PostgREST answers a call its schema cache cannot match, 404
// PGRST202, and our own `discard_empty_moment` is not there at all. Like a proxy with a body bound, it can answer a body past a size 413 with a page of
// its own. Every other request, the realtime socket included, passes through unchanged.
import { createServer, request as forward, type IncomingMessage, type Server } from 'node:http';
import { connect, type Socket } from 'node:net';

const storySave = '/rest/v1/rpc/update_moment_document';
const emptyDiscard = '/rest/v1/rpc/discard_empty_moment';

function readBody(message: IncomingMessage): Promise<Buffer> {
  return new Promise((done, fail) => {
    const chunks: Buffer[] = [];
    message.on('data', (chunk: Buffer) => chunks.push(chunk));
    message.on('end', () => done(Buffer.concat(chunks)));
    message.on('error', fail);
  });
}

function namesUnknownParameter(body: Buffer): boolean {
  try {
    const args = JSON.parse(body.toString('utf8')) as Record<string, unknown>;
    return Object.keys(args).some((name) => name === 'p_attempt_id');
  } catch {
    return false;
  }
}

// What PostgREST answers when no function matches the call's parameter names.
const unknownFunction = JSON.stringify({
  code: 'PGRST202',
  details:
    'Searched for the function public.update_moment_document with parameters p_attempt_id, p_base_version, p_moment_id, p_new_ranges, p_new_text or with a single unnamed json/jsonb parameter, but no matches were found in the schema cache.',
  hint: 'Perhaps you meant to call the function public.update_moment_document(p_base_version, p_moment_id, p_new_ranges, p_new_text)',
  message:
    'Could not find the function public.update_moment_document(p_attempt_id, p_base_version, p_moment_id, p_new_ranges, p_new_text) in the schema cache',
});

export interface ContractProxy {
  /** The address the page's client uses in place of the services'. */
  readonly url: string;
  /** Story saves refused for naming `p_attempt_id`, and story saves passed on. */
  readonly refused: number;
  readonly passed: number;
  /** Bodies of more than `bytes` are answered 413; undefined: any size passes. */
  bound(bytes: number | undefined): void;
  /** Requests answered 413 so far. */
  readonly tooLarge: number;
  close(): Promise<void>;
}

export async function startContractProxy(upstreamPort: number): Promise<ContractProxy> {
  let refused = 0;
  let passed = 0;
  let bodyBound: number | undefined;
  let tooLarge = 0;
  const sockets = new Set<Socket>();
  const server: Server = createServer((incoming, outgoing) => {
    void readBody(incoming).then((body) => {
      const path = incoming.url ?? '/';
      if (bodyBound !== undefined && body.length > bodyBound) {
        tooLarge += 1;
        outgoing.writeHead(413, {
          'Content-Type': 'text/html',
          'Access-Control-Allow-Origin': '*',
        });
        outgoing.end('<html><body><h1>413 Request Entity Too Large</h1></body></html>');
        return;
      }
      if (incoming.method === 'POST' && path.startsWith(emptyDiscard)) {
        // Not a procedure of the hosted contract at all.
        outgoing.writeHead(404, {
          'Content-Type': 'application/json; charset=utf-8',
          'Access-Control-Allow-Origin': '*',
        });
        outgoing.end(
          JSON.stringify({
            code: 'PGRST202',
            details: null,
            hint: null,
            message:
              'Could not find the function public.discard_empty_moment(p_moment_id) in the schema cache',
          }),
        );
        return;
      }
      if (incoming.method === 'POST' && path.startsWith(storySave)) {
        if (namesUnknownParameter(body)) {
          refused += 1;
          outgoing.writeHead(404, {
            'Content-Type': 'application/json; charset=utf-8',
            'Access-Control-Allow-Origin': '*',
          });
          outgoing.end(unknownFunction);
          return;
        }
        passed += 1;
      }
      const upstream = forward(
        {
          host: '127.0.0.1',
          port: upstreamPort,
          method: incoming.method,
          path,
          headers: incoming.headers,
        },
        (reply) => {
          outgoing.writeHead(reply.statusCode ?? 502, reply.headers);
          reply.pipe(outgoing);
        },
      );
      upstream.on('error', () => outgoing.destroy());
      upstream.end(body);
    });
  });
  // The realtime socket: the upgrade request as it came, then bytes both ways.
  server.on('upgrade', (incoming: IncomingMessage, client: Socket, head: Buffer) => {
    const upstream = connect(upstreamPort, '127.0.0.1', () => {
      const lines = [`${incoming.method} ${incoming.url} HTTP/1.1`];
      for (let i = 0; i < incoming.rawHeaders.length; i += 2) {
        lines.push(`${incoming.rawHeaders[i]}: ${incoming.rawHeaders[i + 1]}`);
      }
      upstream.write(`${lines.join('\r\n')}\r\n\r\n`);
      if (head.length > 0) upstream.write(head);
      upstream.pipe(client);
      client.pipe(upstream);
    });
    for (const socket of [client, upstream]) {
      sockets.add(socket);
      socket.on('error', () => socket.destroy());
      socket.on('close', () => {
        sockets.delete(socket);
        client.destroy();
        upstream.destroy();
      });
    }
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise<void>((done, fail) => {
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => done());
  });
  const address = server.address();
  if (address === null || typeof address === 'string') throw new Error('no proxy port');
  return {
    url: `http://127.0.0.1:${address.port}`,
    get refused() {
      return refused;
    },
    get passed() {
      return passed;
    },
    bound: (bytes) => {
      bodyBound = bytes;
    },
    get tooLarge() {
      return tooLarge;
    },
    close: () =>
      new Promise<void>((done) => {
        for (const socket of sockets) socket.destroy();
        server.close(() => done());
      }),
  };
}
