// A moment's storage budget: what its media use and may use, and the charge each upload adds.
import { callProcedure } from '../backend/calls.ts';

export interface UploadBudget {
  currentBytes: number;
  cap: number;
}

// The backend may give its byte counts as text.
function numberOr0(value: unknown): number {
  const number = Number(value ?? 0);
  return Number.isFinite(number) ? number : 0;
}

export async function fetchUploadBudget(momentId: string): Promise<UploadBudget> {
  const { data, error } = await callProcedure('get_moment_upload_budget', {
    p_moment_id: momentId,
  });
  if (error) throw error;
  const reply = (Array.isArray(data) ? data[0] : data) as
    { current_bytes?: unknown; max_bytes?: unknown } | null | undefined;
  return { currentBytes: numberOr0(reply?.current_bytes), cap: numberOr0(reply?.max_bytes) };
}

/** Adds `delta` bytes to the moment's usage; gives the backend's new figure. */
export async function adjustMomentSize(momentId: string, delta: number): Promise<number> {
  const { data, error } = await callProcedure('adjust_moment_size', {
    p_moment_id: momentId,
    p_delta: delta,
  });
  if (error) throw error;
  return numberOr0(data);
}
