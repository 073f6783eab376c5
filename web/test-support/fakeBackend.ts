// A stand-in for the backend client's table reads and remote procedures in unit tests: a read
// answers with the reply set for its table and column list (an empty list when none was set),
// whatever its filters; a remote procedure answers through `rpc`.
import { vi } from 'vitest';

export interface Reply {
  data: unknown;
  error: unknown;
  status?: number;
  /** The most rows one ranged read gets; a larger range is refused as too large (54000). */
  largestRange?: number;
}

export const replies = new Map<string, Reply>();
/** Every filter applied to a read: table, column list, filter name and its arguments. */
export const filters: { table: string; columns: string; filter: string; args: unknown[] }[] = [];
export const rpc = vi.fn<(name: string, params?: unknown) => Promise<Reply>>();
/** Server function calls; `stream-sign` answers with no tokens unless told otherwise. */
export const invoke = vi.fn<(name: string, options?: unknown) => Promise<Reply>>();
const noTokens = async (): Promise<Reply> => ({ data: { tokens: {} }, error: null });
invoke.mockImplementation(noTokens);

/** Sets the reply of reads of `table` with exactly `columns`. */
export function reply(table: string, columns: string, answer: Reply): void {
  replies.set(`${table}:${columns}`, answer);
}

function query(table: string, columns: string) {
  let answer = replies.get(`${table}:${columns}`) ?? { data: [], error: null };
  const chain: Record<string, unknown> = {
    then: (done: (value: Reply) => unknown, fail: (reason: unknown) => unknown) =>
      Promise.resolve(answer).then(done, fail),
  };
  for (const filter of ['eq', 'in', 'is', 'order', 'contains']) {
    chain[filter] = (...args: unknown[]) => {
      filters.push({ table, columns, filter, args });
      return chain;
    };
  }
  // Rows `from` to `to` of the reply set, both included.
  chain.range = (from: number, to: number) => {
    filters.push({ table, columns, filter: 'range', args: [from, to] });
    if (answer.largestRange !== undefined && to + 1 - from > answer.largestRange) {
      answer = { data: null, error: { code: '54000', message: 'the reply would be too large' } };
    } else if (Array.isArray(answer.data)) {
      answer = { ...answer, data: answer.data.slice(from, to + 1) };
    }
    return chain;
  };
  return chain;
}

export const fakeBackendClient = {
  from: (table: string) => ({
    select: (columns: string) => query(table, columns),
  }),
  rpc: (name: string, params?: unknown) => rpc(name, params),
  functions: { invoke: (name: string, options?: unknown) => invoke(name, options) },
};

export function resetFakeBackend(): void {
  replies.clear();
  filters.length = 0;
  rpc.mockReset();
  invoke.mockReset().mockImplementation(noTokens);
}
