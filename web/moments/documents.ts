// A moment's story document: read and versioned save, with offsets converted between the
// backend's code points and the page's UTF-16 units.
import { callProcedure } from '../backend/calls.ts';
import { BackendClient } from '../backend/client.ts';
import type { AttributionRange, TextDocument } from '../backend/records.ts';
import { rangesFromServer, rangesToServer } from './storyDocument.ts';

export interface DocumentSaveRequest {
  momentId: string;
  text: string;
  /** UTF-16 offsets of `text`. */
  ranges: AttributionRange[];
  baseVersion: number;
  /** This attempt's id, the same each time it is sent again after a lost reply. */
  attemptId?: string;
}

export interface DocumentSaveResult {
  ok: boolean;
  version: number;
  /** UTF-16 offsets: of the sent text when ok, of the backend's `text` when not. */
  attribution_ranges: AttributionRange[];
  /** When not ok, why; "version_conflict" means the base version was not the current one. */
  code?: string;
  /** When not ok, the backend's current text. */
  text?: string;
  /** On a conflict: the version this very attempt made when it was stored before. */
  attemptVersion?: number;
  /**
   * False when the backend was not asked about the attempt (it takes no attempt ids): a
   * conflict then cannot say whether this very attempt was stored.
   */
  attemptAsked?: boolean;
}

export async function fetchMomentDocument(momentId: string): Promise<TextDocument | null> {
  const { data, error } = await BackendClient.from('moment_text_documents')
    .select('moment_id, text, attribution_ranges, version, updated_at')
    .eq('moment_id', momentId)
    .maybeSingle();
  if (error) throw error;
  if (!data) return null;
  const text = data.text ?? '';
  return {
    ...data,
    text,
    attribution_ranges: rangesFromServer(text, data.attribution_ranges ?? []),
  };
}

interface SaveReply {
  ok?: unknown;
  version?: unknown;
  attribution_ranges?: unknown;
  code?: unknown;
  text?: unknown;
  attempt_version?: unknown;
}

/**
 * Whether the backend's `update_moment_document` takes an attempt id. Ours does; the hosted
 * contract names four parameters only, and PostgREST refuses a call that names one more
 * (PGRST202). Learnt from the first such refusal and kept while the page lives.
 */
let attemptIds = true;

/** Forgets what was learnt of the backend's procedure (for tests that change backends). */
export function resetDocumentSaveSupport(): void {
  attemptIds = true;
}

// PostgREST's answer to a call whose function, or one of whose parameters, it does not know.
function unknownParameter(error: { code?: unknown } | null): boolean {
  return error?.code === 'PGRST202';
}

export async function saveMomentDocument(
  request: DocumentSaveRequest,
): Promise<DocumentSaveResult> {
  const specified = {
    p_moment_id: request.momentId,
    p_new_text: request.text,
    p_new_ranges: rangesToServer(request.text, request.ranges),
    p_base_version: request.baseVersion,
  };
  const withId = attemptIds && request.attemptId !== undefined;
  let { data, error, status } = await callProcedure(
    'update_moment_document',
    withId ? { ...specified, p_attempt_id: request.attemptId } : specified,
  );
  if (withId && unknownParameter(error)) {
    // Nothing was stored: the call as the contract names it goes now, and from now on.
    attemptIds = false;
    ({ data, error, status } = await callProcedure('update_moment_document', specified));
  }
  // The status tells a refusal for good from a failure worth trying again.
  if (error) throw Object.assign(error, { status });
  const reply = data as SaveReply | null;
  if (!reply || !Array.isArray(reply.attribution_ranges)) {
    throw new Error('update_moment_document: reply without attribution_ranges');
  }
  const ranges = reply.attribution_ranges as AttributionRange[];
  if (reply.ok === true) {
    return {
      ok: true,
      version: Number(reply.version),
      attribution_ranges: rangesFromServer(request.text, ranges),
    };
  }
  const text = typeof reply.text === 'string' ? reply.text : '';
  return {
    ok: false,
    version: Number(reply.version),
    attribution_ranges: rangesFromServer(text, ranges),
    code: typeof reply.code === 'string' ? reply.code : undefined,
    text,
    attemptAsked: withId && attemptIds,
    ...(Number.isInteger(reply.attempt_version)
      ? { attemptVersion: reply.attempt_version as number }
      : {}),
  };
}
