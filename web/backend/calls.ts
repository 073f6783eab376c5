// Remote procedures and server functions by the names of the contract's maps, so the compiler
// checks each call's arguments and its reply against what the backend takes and gives. Every
// procedure and function call of the page goes through these two.
import type { PostgrestError } from '@supabase/supabase-js';
import { BackendClient } from './client.ts';
import type { RemoteProcedures, ServerFunctions } from './contract.ts';

type ProcedureName = keyof RemoteProcedures;
type FunctionName = keyof ServerFunctions;
type NoArguments = Record<string, never>;

/** A procedure without parameters is called with none at all (no empty object is sent). */
type ProcedureArguments<N extends ProcedureName> = RemoteProcedures[N]['params'] extends NoArguments
  ? []
  : [params: RemoteProcedures[N]['params']];

export interface ProcedureResult<N extends ProcedureName> {
  data: RemoteProcedures[N]['reply'] | null;
  error: PostgrestError | null;
  /** The reply's HTTP status; 0 when none came. */
  status: number;
}

/** Calls a remote procedure; the backend's error comes back as `error`, never thrown. */
export async function callProcedure<N extends ProcedureName>(
  name: N,
  ...params: ProcedureArguments<N>
): Promise<ProcedureResult<N>> {
  const { data, error, status } = await BackendClient.rpc(name, ...params);
  return { data, error, status };
}

type FunctionBody<N extends FunctionName> = ServerFunctions[N]['body'] extends NoArguments
  ? { body?: never }
  : { body: ServerFunctions[N]['body'] };

/** A function's reply or failure, as the client library reports them. */
export type FunctionResult<N extends FunctionName> = Awaited<
  ReturnType<typeof BackendClient.functions.invoke<ServerFunctions[N]['reply']>>
>;

export type FunctionRequest<N extends FunctionName> = FunctionBody<N> & {
  method?: 'POST';
  /** Sends the current session's access token, for the functions that ask for it. */
  withSession?: boolean;
};

async function sessionHeaders(): Promise<{ headers?: Record<string, string> }> {
  const { data } = await BackendClient.auth.getSession();
  const token = data.session?.access_token;
  return token ? { headers: { Authorization: `Bearer ${token}` } } : {};
}

/** Calls a server function; its failure comes back as `error`, as the client reports it. */
export async function invokeFunction<N extends FunctionName>(
  name: N,
  request: FunctionRequest<N>,
): Promise<FunctionResult<N>> {
  const { withSession, ...options } = request;
  return BackendClient.functions.invoke<ServerFunctions[N]['reply']>(name, {
    ...options,
    ...(withSession ? await sessionHeaders() : {}),
  });
}
