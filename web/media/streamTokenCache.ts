// Playback tokens of the video service, per video identifier, with the batching and in-flight
// sharing that keep the `stream-sign` traffic to one request per moment at a time.

export interface StreamToken {
  token: string;
  expiresAt: number;
}

/** What one `stream-sign` call gives back, as the backend client reports it. */
export interface StreamSignReply {
  data: unknown;
  error: unknown;
}

export type StreamSigner = (momentIds: string[]) => Promise<StreamSignReply>;

/** The part of a moment the cache looks at. */
export interface MomentVideos {
  id: string;
  media?: unknown;
}

export const STREAM_SIGN_BATCH = 200;
export const FRESH_FOR_MS = 60 * 60 * 1000;
export const PREFETCH_LIMIT_MS = 3000;

const VIDEO_UID = /^[0-9a-f]{32}$/;
const UID_SEGMENT = /\/([0-9a-f]{32})\//;

/** Video identifiers of a moment's media, in list order; anything malformed is skipped. */
export function momentVideoUids(moment: MomentVideos): string[] {
  if (!Array.isArray(moment.media)) return [];
  const uids: string[] = [];
  for (const item of moment.media as unknown[]) {
    if (typeof item !== 'object' || item === null) continue;
    const { type, video_uid: uid } = item as { type?: unknown; video_uid?: unknown };
    if (type === 'video' && typeof uid === 'string' && VIDEO_UID.test(uid)) uids.push(uid);
  }
  return uids;
}

function messageOf(error: unknown): unknown {
  if (typeof error === 'object' && error !== null && 'message' in error) {
    return (error as { message: unknown }).message;
  }
  return error;
}

export class StreamTokenCache {
  private readonly entries = new Map<string, StreamToken>();
  private readonly inFlight = new Map<string, Promise<void>>();
  private readonly listeners = new Set<() => void>();
  private version = 0;

  constructor(
    private readonly signer: StreamSigner,
    private readonly videoDomain: string,
    private readonly now: () => number = Date.now,
  ) {}

  getVersion = (): number => this.version;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  entry(uid: string): StreamToken | undefined {
    return this.entries.get(uid);
  }

  /** Fresh means more than an hour left; exactly an hour, less, or no valid time is stale. */
  isFresh(uid: string): boolean {
    const entry = this.entries.get(uid);
    if (!entry || !Number.isFinite(entry.expiresAt)) return false;
    return entry.expiresAt - this.now() > FRESH_FOR_MS;
  }

  /** Resolves once every request this call needs has settled; never rejects. */
  async ensure(moments: readonly MomentVideos[]): Promise<void> {
    const waits: Promise<void>[] = [];
    const wanted: string[] = [];
    const queued = new Set<string>();
    for (const moment of moments) {
      const uids = momentVideoUids(moment);
      if (uids.every((uid) => this.isFresh(uid))) continue;
      const pending = this.inFlight.get(moment.id);
      if (pending) waits.push(pending);
      else if (!queued.has(moment.id)) {
        queued.add(moment.id);
        wanted.push(moment.id);
      }
    }
    for (let at = 0; at < wanted.length; at += STREAM_SIGN_BATCH) {
      const batch = wanted.slice(at, at + STREAM_SIGN_BATCH);
      const request = this.request(batch).finally(() => {
        for (const id of batch) {
          if (this.inFlight.get(id) === request) this.inFlight.delete(id);
        }
      });
      for (const id of batch) this.inFlight.set(id, request);
      waits.push(request);
    }
    await Promise.all(waits);
  }

  /** Waits for `ensure` at most `limitMs`; the requests go on and still fill the cache. */
  prefetch(moments: readonly MomentVideos[], limitMs = PREFETCH_LIMIT_MS): Promise<void> {
    return new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, limitMs);
      void this.ensure(moments).then(() => {
        clearTimeout(timer);
        resolve();
      });
    });
  }

  /** The address with its token in place of the first video identifier segment, if known. */
  sign(url: string): string;
  sign(url: string | null | undefined): string | null | undefined;
  sign(url: string | null | undefined): string | null | undefined {
    if (!url || !url.includes(this.videoDomain)) return url;
    const match = UID_SEGMENT.exec(url);
    const uid = match?.[1];
    if (match === null || uid === undefined) return url;
    const entry = this.entries.get(uid);
    if (!entry) return url;
    return (
      url.slice(0, match.index) + `/${entry.token}/` + url.slice(match.index + match[0].length)
    );
  }

  clear(): void {
    this.entries.clear();
    this.notify();
  }

  private notify(): void {
    this.version += 1;
    for (const listener of [...this.listeners]) listener();
  }

  private async request(batch: string[]): Promise<void> {
    try {
      const { data, error } = await this.signer(batch);
      const tokens =
        typeof data === 'object' && data !== null ? (data as { tokens?: unknown }).tokens : null;
      if (error || typeof tokens !== 'object' || tokens === null) {
        console.warn('[streamSigning] stream-sign failed:', error ? messageOf(error) : 'no tokens');
        return;
      }
      const expiresText = (data as { expires_at?: unknown }).expires_at;
      const expiresAt =
        expiresText === undefined || expiresText === null
          ? this.now()
          : Date.parse(String(expiresText));
      let stored = 0;
      for (const [uid, token] of Object.entries(tokens as Record<string, unknown>)) {
        if (typeof token !== 'string' || this.isFresh(uid)) continue;
        this.entries.set(uid, { token, expiresAt });
        stored += 1;
      }
      if (stored > 0) this.notify();
    } catch (thrown) {
      console.warn('[streamSigning] stream-sign threw:', thrown);
    }
  }
}
