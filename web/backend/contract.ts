// What the page sends to the three hosted services and what it relies on getting back. The
// calls that use these live in the feature folders; the records themselves are in records.ts.
import type {
  AttributionRange,
  CollaboratorStatus,
  InvitePreview,
  MediaItem,
  Moment,
  Profile,
  TextDocument,
} from './records.ts';

// ---- Backend: tables (schema "public") ----

/** One row of `moment_collaborators`, every column. */
export interface CollaboratorRecord {
  id: string;
  moment_id: string;
  user_id: string | null;
  phone_number: string | null;
  status: CollaboratorStatus;
  is_hidden: boolean;
  invited_by: string | null;
  created_at: string;
}

/** One row of `saved_moments`. */
export interface SavedMomentRecord {
  id: string;
  user_id: string;
  moment_id: string;
  saved_at: string;
}

/** One row of `reports`. */
export interface ReportRecord {
  id: string;
  reporter_id: string;
  moment_id: string | null;
  reported_user_id: string | null;
  reason: string | null;
  created_at: string;
}

/**
 * Every column of every table the page reads or writes, as the page takes it; a test holds
 * these to the tables keldrin-services serves (`keldrin-services tables`).
 */
export interface TableRows {
  moments: Omit<Moment, 'document'>;
  moment_text_documents: TextDocument;
  moment_collaborators: CollaboratorRecord;
  profiles: Profile & { created_at: string; updated_at: string };
  saved_moments: SavedMomentRecord;
  reports: ReportRecord;
}

export type TableName = keyof TableRows;

/** What the page inserts for a new moment; everything else is the backend's. */
export interface NewMomentRow {
  user_id: string;
  title: string;
  body: null;
  photo_url: null;
  photo_urls: string[];
  media: MediaItem[];
  tags: string[];
  is_public: boolean;
  is_archived: boolean;
}

/** The columns of `moments` that the page changes after creation. */
export type MomentUpdate = Partial<
  Pick<Moment, 'title' | 'photo_url' | 'photo_urls' | 'media' | 'is_public' | 'is_archived'>
> & { updated_at: string };

/** The columns of `moment_collaborators` that the page changes. */
export interface CollaboratorUpdate {
  status?: 'accepted';
  is_hidden?: boolean;
}

// ---- Backend: remote procedures ----

export interface UpdateMomentDocumentParams {
  p_moment_id: string;
  p_new_text: string;
  /** Offsets in Unicode code points. */
  p_new_ranges: AttributionRange[];
  p_base_version: number;
  /**
   * keldrin-services' addition: the attempt's id, so a save sent again after a lost reply is
   * told apart. The hosted procedure may not take it (then PostgREST answers PGRST202).
   */
  p_attempt_id?: string;
}

export type UpdateMomentDocumentReply =
  | { ok: true; version: number; attribution_ranges: AttributionRange[] }
  | {
      ok: false;
      code: 'version_conflict' | (string & {});
      text: string;
      attribution_ranges: AttributionRange[];
      version: number;
    };

export interface InviteCollaboratorParams {
  p_moment_id: string;
  /** "+" followed by digits. */
  p_phone: string;
}

/** Texts that a refused invitation's message contains. */
export const inviteRefusals = ['cannot_invite_self', 'invalid_phone', 'not_owner'] as const;

export type GetMyInvitePreviewsReply = InvitePreview[];

export interface AppendMomentMediaItemParams {
  p_moment_id: string;
  p_item: MediaItem;
}

export interface DiscardEmptyMomentParams {
  p_moment_id: string;
}

/** Whether the moment was empty at the server, and so deleted. */
export interface DiscardEmptyMomentReply {
  deleted: boolean;
}

export interface GetMomentUploadBudgetParams {
  p_moment_id: string;
}

export interface MomentUploadBudget {
  current_bytes: number;
  max_bytes: number;
}

export interface AdjustMomentSizeParams {
  p_moment_id: string;
  p_delta: number;
}

export interface BlockUserParams {
  p_blocked_id: string;
}

/** Every remote procedure the page calls, with its parameters and its reply. */
export interface RemoteProcedures {
  update_moment_document: { params: UpdateMomentDocumentParams; reply: UpdateMomentDocumentReply };
  invite_collaborator: { params: InviteCollaboratorParams; reply: unknown };
  get_my_invite_previews: { params: Record<string, never>; reply: GetMyInvitePreviewsReply };
  append_moment_media_item: { params: AppendMomentMediaItemParams; reply: unknown };
  discard_empty_moment: { params: DiscardEmptyMomentParams; reply: DiscardEmptyMomentReply };
  get_moment_upload_budget: {
    params: GetMomentUploadBudgetParams;
    reply: MomentUploadBudget | MomentUploadBudget[];
  };
  adjust_moment_size: { params: AdjustMomentSizeParams; reply: unknown };
  block_user: { params: BlockUserParams; reply: unknown };
}

// ---- Backend: the schema as the client library types its calls ----

type Columns<Row> = { [K in keyof Row]: Row[K] };

/** A many-to-one link, by its constraint name, from `Column` to the id of `Target`. */
interface Link<Name extends string, Column extends string, Target extends TableName> {
  foreignKeyName: Name;
  columns: [Column];
  isOneToOne: false;
  referencedRelation: Target;
  referencedColumns: ['id'];
}

interface Table<Name extends TableName, Links extends unknown[] = []> {
  Row: Columns<TableRows[Name]>;
  Insert: Partial<Columns<TableRows[Name]>>;
  Update: Partial<Columns<TableRows[Name]>>;
  Relationships: Links;
}

/** What the backend client is created with, so that table reads come back typed. */
export interface Database {
  public: {
    Tables: {
      moments: Table<'moments', [Link<'moments_user_id_fkey', 'user_id', 'profiles'>]>;
      moment_text_documents: Table<
        'moment_text_documents',
        [Link<'moment_text_documents_moment_id_fkey', 'moment_id', 'moments'>]
      >;
      moment_collaborators: Table<
        'moment_collaborators',
        [
          Link<'moment_collaborators_moment_id_fkey', 'moment_id', 'moments'>,
          Link<'moment_collaborators_user_id_fkey', 'user_id', 'profiles'>,
          Link<'moment_collaborators_invited_by_fkey', 'invited_by', 'profiles'>,
        ]
      >;
      profiles: Table<'profiles'>;
      saved_moments: Table<
        'saved_moments',
        [
          Link<'saved_moments_moment_id_fkey', 'moment_id', 'moments'>,
          Link<'saved_moments_user_id_fkey', 'user_id', 'profiles'>,
        ]
      >;
      reports: Table<'reports'>;
    };
    Views: Record<never, never>;
    Functions: {
      [N in keyof RemoteProcedures]: {
        Args: Columns<RemoteProcedures[N]['params']>;
        Returns: RemoteProcedures[N]['reply'];
      };
    };
  };
}

// ---- Backend: server functions (POST, JSON body) ----

export interface SendOtpRequest {
  phone: string;
}

/** Parsed reply of `send-otp`; any other member is ignored. */
export interface SendOtpReply {
  success: boolean;
  error?: string;
}

export interface VerifyOtpRequest {
  phone: string;
  code: string;
}

/** Parsed reply of `verify-otp`; any other member is ignored. */
export interface VerifyOtpReply {
  valid: boolean;
  session?: { access_token: string; refresh_token: string };
  error?: string;
  isNewUser?: boolean;
  profileRecreated?: boolean;
  claimError?: unknown;
}

export interface StreamSignRequest {
  /** At most 200 ids per request. */
  moment_ids: string[];
}

export interface StreamSignReply {
  /** Video id to playback token. */
  tokens: Record<string, string>;
  expires_at: string | number;
}

export interface MomentIdRequest {
  moment_id: string;
}

export interface DuplicateMomentReply {
  moment: Moment;
}

export interface StreamUploadUrlReply {
  uploadURL: string;
  uid: string;
}

export interface StreamStatusRequest {
  video_uid: string;
}

export interface StreamStatusReply {
  status: 'processing' | 'ready' | 'error' | (string & {});
}

export interface PhotoFollowUpRequest {
  moment_id: string;
  photo_url: string;
}

/** Every server function the page calls, with its body and the reply it relies on. */
export interface ServerFunctions {
  'send-otp': { body: SendOtpRequest; reply: SendOtpReply };
  'verify-otp': { body: VerifyOtpRequest; reply: VerifyOtpReply };
  'stream-sign': { body: StreamSignRequest; reply: StreamSignReply };
  'cleanup-moment-media': { body: MomentIdRequest; reply: unknown };
  'duplicate-moment': { body: MomentIdRequest; reply: DuplicateMomentReply };
  'cf-stream-upload-url': { body: Record<string, never>; reply: StreamUploadUrlReply };
  'cf-stream-status': { body: StreamStatusRequest; reply: StreamStatusReply };
  'detect-photo-faces': { body: PhotoFollowUpRequest; reply: unknown };
  'index-media': { body: PhotoFollowUpRequest; reply: unknown };
}

// ---- Backend: storage and realtime ----

export const photoBucket = 'moment-photos';
export const photoContentType = 'image/jpeg';
export const photoCacheControl = '31536000';
/** Path of rendered (resized) public images on the backend. */
export const imageRenderPath = '/storage/v1/render/image/public/';

/** Realtime channel of one moment's story document. */
export function storyChannelName(momentId: string): string {
  return `moment-text:${momentId}`;
}

/** Row filter of that channel's change feed on `moment_text_documents`. */
export function storyChannelFilter(momentId: string): string {
  return `moment_id=eq.${momentId}`;
}

/** The realtime channel of one moment's row (its title and media as others change them). */
export function rowChannelName(momentId: string): string {
  return `moment-row:${momentId}`;
}

/** Row filter of that channel's change feed on `moments`. */
export function rowChannelFilter(momentId: string): string {
  return `id=eq.${momentId}`;
}

/** The new row of a story document change, with ranges in code points. */
export interface StoryDocumentChange {
  text: string;
  attribution_ranges: AttributionRange[];
  version: number;
}

// ---- Video service ----

/** The upload form: the file in field "file", named "upload", typed "video/mp4". */
export const videoUploadField = 'file';
export const videoUploadFileName = 'upload';
export const videoUploadType = 'video/mp4';

// ---- Analytics ----

/** The one usage event; members in this order. */
export interface UsageEventBody {
  api_key: string;
  event: 'mac_app_opened';
  distinct_id: string;
  properties: { platform: 'mac'; app_version: string };
}
