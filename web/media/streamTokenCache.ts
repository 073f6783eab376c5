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
  private expiryTimer: ReturnType<typeof setTimeout> | null = null;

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

  /** A token the video service still takes: before its expiry, or of an unknown expiry. */
  private usable(entry: StreamToken | undefined): entry is StreamToken {
    return entry !== undefined && !(entry.expiresAt <= this.now());
  }

  /**
   * The address with a usable token in place of the first video identifier segment; an
   * address of the video service without one stays as it is.
   */
  sign(url: string): string;
  sign(url: string | null | undefined): string | null | undefined;
  sign(url: string | null | undefined): string | null | undefined {
    const signed = this.signedOrNull(url);
    return signed === null ? url : signed;
  }

  /**
   * Like `sign`, but null for an address of the video service with no usable token: the
   * service answers such an address with 401, so whoever shows it waits for the token.
   */
  signedOrNull(url: string | null | undefined): string | null | undefined {
    if (!url || !url.includes(this.videoDomain)) return url;
    const match = UID_SEGMENT.exec(url);
    const uid = match?.[1];
    if (match === null || uid === undefined) return url;
    const entry = this.entries.get(uid);
    if (!this.usable(entry)) return null;
    return (
      url.slice(0, match.index) + `/${entry.token}/` + url.slice(match.index + match[0].length)
    );
  }

  clear(): void {
    this.entries.clear();
    this.notify();
  }

  /**
   * Listeners hear of the next expiry when it comes, so that addresses drawn with the expired
   * token are drawn again (and their tokens asked for) instead of being refused.
   */
  private watchExpiry(): void {
    if (this.expiryTimer !== null) clearTimeout(this.expiryTimer);
    this.expiryTimer = null;
    const now = this.now();
    let next = Infinity;
    for (const { expiresAt } of this.entries.values()) {
      if (expiresAt > now && expiresAt < next) next = expiresAt;
    }
    if (next === Infinity) return;
    // Timers hold at most 2^31 - 1 ms; a later expiry is looked at again then.
    this.expiryTimer = setTimeout(
      () => {
        this.expiryTimer = null;
        this.notify();
        this.watchExpiry();
      },
      Math.min(next - now + 1, 2 ** 31 - 1),
    );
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
      // Without a time the tokens are stale at once (the next listing asks again) and are
      // still used until then.
      const expiresAt =
        expiresText === undefined || expiresText === null
          ? Number.NaN
          : Date.parse(String(expiresText));
      let stored = 0;
      for (const [uid, token] of Object.entries(tokens as Record<string, unknown>)) {
        if (typeof token !== 'string' || this.isFresh(uid)) continue;
        this.entries.set(uid, { token, expiresAt });
        stored += 1;
      }
      if (stored > 0) {
        this.notify();
        this.watchExpiry();
      }
    } catch (thrown) {
      console.warn('[streamSigning] stream-sign threw:', thrown);
    }
  }
}
