// The story text of one open moment kept in step with its stored document: every change is
// attributed to the editing user, remembered for undo, saved one second after the last change
// with the version it builds on, rebased onto the server's text when another writer saved
// first, and replaced by what others save when it arrives on the feed while nothing is unsaved.
// No React here: the hook only wires this to the view, the feed and the page's state.
import { rangesCoverText, reattributeRanges, repairRanges } from './attribution.ts';
import type { DocumentSaveRequest, DocumentSaveResult } from '../moments/documents.ts';
import type { AttributionRange, TextDocument } from '../backend/records.ts';
import { rangesFromServer } from '../moments/storyDocument.ts';
import type { StoryAttempt, StoryJournal } from './journal.ts';
import { mergeSteps } from './merge.ts';
import { SaveLifecycle } from './saveLifecycle.ts';
import type { TooLarge } from './saveRetry.ts';

export const STORY_SAVE_DELAY_MS = 1000;
export const STORY_UNDO_LIMIT = 50;
export const STORY_SAVE_ATTEMPTS = 3;

export interface StoryState {
  text: string;
  /** UTF-16 offsets of `text`. */
  ranges: AttributionRange[];
}

/** The parts of a stored document the sync starts from; missing parts start empty. */
export type InitialStory = Partial<
  Pick<TextDocument, 'text' | 'attribution_ranges' | 'version' | 'updated_at'>
>;

/** A feed change's new row as the backend sends it: ranges in code points. */
export interface StoryFeedRow {
  text?: unknown;
  attribution_ranges?: unknown;
  version?: unknown;
}

export interface DocumentSyncOptions {
  momentId: string;
  currentUserId: string;
  initial: InitialStory | null | undefined;
  readOnly: boolean;
  save: (request: DocumentSaveRequest) => Promise<DocumentSaveResult>;
  /** The time stamp given to new ranges; the current time by default. */
  now?: () => string;
  /**
   * Who the moment belongs to: stored ranges that do not tile the text give the characters
   * they miss to the owner, so the story can be saved again. The current user by default.
   */
  ownerId?: string;
  /** Unsaved work kept from an earlier editor, page or run; it wins over `initial`. */
  restored?: StoryJournal;
}

/** Same text and same authors: what the server holds is that very attempt. */
function sameStory(a: StoryState, b: StoryState): boolean {
  if (a.text !== b.text || a.ranges.length !== b.ranges.length) return false;
  return a.ranges.every((range, index) => {
    const other = b.ranges[index]!;
    return (
      range.start === other.start &&
      range.end === other.end &&
      range.author_id === other.author_id &&
      range.edited_at === other.edited_at
    );
  });
}

/**
 * Lays the edit that turned `base` into `edited` onto `server`: each changed place moves by
 * what the other writer changed before it, so both writers' words are kept, once each; what
 * it puts in goes to `authorId`. Undefined when the result's ranges do not tile its text.
 */
export function rebaseStory(
  base: string,
  edited: string,
  server: StoryState,
  authorId: string,
  editedAt: string,
): StoryState | undefined {
  let state = server;
  for (const text of mergeSteps(base, edited, server.text)) {
    state = { text, ranges: reattributeRanges(state.text, text, state.ranges, authorId, editedAt) };
  }
  return rangesCoverText(state.text, state.ranges) ? state : undefined;
}

interface UndoEntry {
  text: string;
  ranges: AttributionRange[];
}

export class DocumentSync {
  private current: StoryState;
  private synced: string;
  /** The ranges of the synced text: what this page's attempts add to it is theirs alone. */
  private syncedRanges: AttributionRange[];
  private keptVersion: number;
  private readonly undo: UndoEntry[] = [];
  private readonly lifecycle = new SaveLifecycle({
    pass: () => this.savePass(),
    save: () => this.requestSave(),
    unsaved: () => this.unsaved,
    failure: '[useMomentDocument] save failed:',
    // Refused, not lost: an attempt sent for the first time is not stored, and is not sent
    // again before what is on screen. One sent before without an answer may still be stored.
    refused: () => {
      this.unanswered = this.unanswered.filter((attempt) => attempt !== this.firstSend);
    },
  });
  /**
   * Sent since the last reply from the server. A call whose reply is lost may still have been
   * stored; meeting one of these as the server's newer text means it was.
   */
  private unanswered: StoryAttempt[] = [];
  /** The attempt out now, when no earlier send of it went without an answer. */
  private firstSend: StoryAttempt | undefined;
  private readonly listeners = new Set<(state: StoryState) => void>();
  private readonly now: () => string;

  constructor(private readonly options: DocumentSyncOptions) {
    this.now = options.now ?? (() => new Date().toISOString());
    const restored = options.restored;
    if (restored) {
      const ranges = repairRanges(
        restored.text,
        restored.ranges,
        options.currentUserId,
        this.now(),
      );
      this.current = { text: restored.text, ranges };
      this.synced = restored.syncedText;
      // Without the base's ranges every edit time would look new, and a deletion restored
      // here would pass for a save the server already holds.
      this.syncedRanges = restored.syncedRanges;
      this.keptVersion = restored.baseVersion;
      this.unanswered = restored.attempts;
      return;
    }
    const text = options.initial?.text ?? '';
    const ranges = this.tiling(
      text,
      options.initial?.attribution_ranges ?? [],
      options.initial?.updated_at,
    );
    this.current = { text, ranges };
    this.synced = text;
    this.syncedRanges = ranges;
    this.keptVersion = options.initial?.version ?? 1;
  }

  get text(): string {
    return this.current.text;
  }

  get ranges(): AttributionRange[] {
    return this.current.ranges;
  }

  /** The version of the last server text known here. */
  get version(): number {
    return this.keptVersion;
  }

  get syncedText(): string {
    return this.synced;
  }

  /**
   * The server may not hold the current text: it differs from the synced one, or a save of
   * another text went without an answer and may have been stored.
   */
  get unsaved(): boolean {
    const { text } = this.current;
    return text !== this.synced || this.unanswered.some((attempt) => attempt.text !== text);
  }

  get isSaving(): boolean {
    return this.lifecycle.running;
  }

  /** The backend refused the unsaved text for good: it is no longer tried or kept. */
  get gaveUp(): boolean {
    return this.lifecycle.retry.gaveUp;
  }

  /** A bound of the backend refused the story: kept, and sent again once it changes. */
  get tooLarge(): TooLarge | undefined {
    return this.lifecycle.retry.refused === 'tooLarge' ? 'story' : undefined;
  }

  /** When the oldest save still waiting for the server was asked for. */
  get waitingSince(): number | undefined {
    return this.lifecycle.retry.waitingSince;
  }

  /** What must outlive this editor, or undefined when nothing (or nothing worth trying) is. */
  get journal(): StoryJournal | undefined {
    if (!this.unsaved || this.lifecycle.retry.gaveUp || this.options.readOnly) return undefined;
    return {
      ...this.current,
      syncedText: this.synced,
      syncedRanges: this.syncedRanges,
      baseVersion: this.keptVersion,
      attempts: this.unanswered,
    };
  }

  /**
   * Hears every change of what is saved, being saved or waiting, and of the text: `edited` is
   * true for a change of the text alone, which a journal may take a moment later.
   */
  subscribeStatus(listener: (edited?: boolean) => void): () => void {
    return this.lifecycle.subscribeStatus(listener);
  }

  /** The page is back or the services answer again: a waiting retry goes at once. */
  hurry(): void {
    this.lifecycle.hurry();
  }

  /** Nothing more is sent or retried from here (the person signed out). */
  stop(): void {
    this.lifecycle.stop();
  }

  /** Hears every change of the current text or ranges, whatever caused it. */
  subscribe(listener: (state: StoryState) => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** The story field's whole new value. */
  setText(next: string): void {
    const previous = this.current;
    if (next === previous.text) return;
    const remembered = this.undo.find((entry) => entry.text === next);
    if (remembered) {
      // Going back to a remembered text restores its authors; the text left is not remembered.
      this.publish({ text: next, ranges: remembered.ranges });
    } else {
      this.undo.push({ text: previous.text, ranges: previous.ranges });
      if (this.undo.length > STORY_UNDO_LIMIT) this.undo.shift();
      this.publish({
        text: next,
        ranges: reattributeRanges(
          previous.text,
          next,
          previous.ranges,
          this.options.currentUserId,
          this.now(),
        ),
      });
    }
    this.lifecycle.retry.changed();
    if (!this.options.readOnly) this.lifecycle.schedule(STORY_SAVE_DELAY_MS);
    this.lifecycle.report(true);
  }

  /**
   * Saves what is unsaved; while a save runs, only asks it for one more pass. Resolves when
   * the save that this request joined has ended.
   */
  requestSave(): Promise<void> {
    if (this.options.readOnly) return Promise.resolve();
    if (this.unsaved) this.lifecycle.retry.asked();
    return this.lifecycle.request();
  }

  /** The page went to the background: save now rather than after the wait. */
  flush(): Promise<void> {
    return this.lifecycle.flush();
  }

  /**
   * The editor closes: the wait is dropped and unsaved text is sent at once. The save runs to
   * its end after the editor has gone.
   */
  close(): Promise<void> {
    return this.lifecycle.close();
  }

  /** A change from the feed; taken only while nothing here is unsaved or being saved. */
  applyFeedRow(row: StoryFeedRow | null | undefined): void {
    if (!row || typeof row.text !== 'string') return;
    const version = Number(row.version);
    if (!(version > this.keptVersion) || this.unsaved || this.lifecycle.running) return;
    const ranges = this.tiling(
      row.text,
      Array.isArray(row.attribution_ranges)
        ? rangesFromServer(row.text, row.attribution_ranges as AttributionRange[])
        : [],
    );
    this.synced = row.text;
    this.syncedRanges = ranges;
    this.keptVersion = version;
    this.publish({ text: row.text, ranges });
  }

  /**
   * Ranges from the server as they are when they tile `text`. Written by another client or an
   * older build they may not: then they are repaired, the characters they miss going to the
   * moment's owner, or nothing built on them could ever be saved.
   */
  private tiling(text: string, ranges: AttributionRange[], editedAt?: string): AttributionRange[] {
    if (rangesCoverText(text, ranges)) return ranges;
    console.warn('[useMomentDocument] repaired the stored ranges of', this.options.momentId);
    const owner = this.options.ownerId ?? this.options.currentUserId;
    return repairRanges(text, ranges, owner, editedAt ?? this.now());
  }

  /** The server holds `state`: it is the synced text from now on, at `version`. */
  private acknowledge(state: StoryState, version: number): void {
    this.keptVersion = version;
    this.synced = state.text;
    this.syncedRanges = state.ranges;
    this.unanswered = [];
    this.lifecycle.retry.saved();
  }

  /**
   * Keeps an attempt about to go out, once: identical ones are the same to the server, and keep
   * the id it may already have stored the first under.
   */
  private remember(attempt: StoryAttempt): StoryAttempt {
    const same = this.unanswered.find(
      (earlier) => sameStory(earlier, attempt) && earlier.baseVersion === attempt.baseVersion,
    );
    const kept = same?.id === undefined ? attempt : { ...attempt, id: same.id };
    this.unanswered = [...this.unanswered.filter((earlier) => earlier !== same), kept];
    return kept;
  }

  private publish(state: StoryState): void {
    this.current = state;
    for (const listener of [...this.listeners]) listener(state);
  }

  /** One pass of a save: false when there is nothing (or nothing sound) to send. */
  private async savePass(): Promise<boolean> {
    // A save without an answer may have been stored: it goes again, the same, until the
    // server answers, so there is only ever one to recognise. What was typed since follows.
    // One holding the synced text changes nothing even if stored: the next reply tells.
    const resend = this.unanswered.find(({ text }) => text !== this.synced);
    const { text, ranges } = resend ?? this.current;
    if (text === this.synced) return false;
    if (!rangesCoverText(text, ranges)) {
      console.warn('[useMomentDocument] aborting save — local ranges fail coverage check');
      return false;
    }
    // Sent again on the version it was sent on, under the same id: then at most one of its
    // copies can be stored, and the server tells when it was.
    await this.attempt({ text, ranges }, resend?.baseVersion ?? this.keptVersion, resend);
    return true;
  }

  private async attempt(
    first: StoryState,
    base: number,
    resent: StoryAttempt | undefined,
  ): Promise<void> {
    let sent = first;
    let resending = resent !== undefined;
    let baseVersion = base;
    let id = resent?.id;
    for (let attempt = 1; attempt <= STORY_SAVE_ATTEMPTS; attempt += 1) {
      const again =
        resending ||
        this.unanswered.some(
          (earlier) => sameStory(earlier, sent) && earlier.baseVersion === baseVersion,
        );
      // Kept before it goes out: if the reply is lost, the server may have stored it anyway.
      const going = this.remember({
        text: sent.text,
        ranges: sent.ranges,
        baseVersion,
        id: id ?? crypto.randomUUID(),
      });
      id = undefined;
      this.firstSend = again ? undefined : going;
      this.lifecycle.report();
      const reply = await this.options.save({
        momentId: this.options.momentId,
        text: sent.text,
        ranges: sent.ranges,
        baseVersion,
        attemptId: going.id,
      });
      if (reply.ok) {
        this.acknowledge(sent, reply.version);
        // Adopt the server's ranges only if nothing was typed while the call was out.
        if (this.current.text === sent.text) {
          this.publish({
            text: sent.text,
            ranges: this.tiling(sent.text, reply.attribution_ranges),
          });
          return;
        }
        // An earlier save that went again is stored: what was typed since goes now.
        if (!resending || !rangesCoverText(this.current.text, this.current.ranges)) return;
        resending = false;
        baseVersion = reply.version;
        sent = this.current;
        continue;
      }
      if (reply.code !== 'version_conflict') {
        // Not a refusal the backend stands by: tried again after the wait.
        console.warn('[useMomentDocument] unknown RPC failure:', reply);
        return;
      }
      const text = reply.text ?? '';
      const server = { text, ranges: this.tiling(text, reply.attribution_ranges) };
      // A backend that takes no attempt ids cannot say whether this very attempt was stored;
      // a text that is exactly one of this page's saves is then taken for it (not two writers
      // who typed the same), so that a lost reply is not written twice.
      const own =
        this.unanswered.find((earlier) => sameStory(earlier, server)) ??
        (reply.attemptAsked === false
          ? this.unanswered.find((earlier) => earlier.text === server.text)
          : undefined);
      if (own) {
        // The newer text is one of this page's own saves whose reply was lost: it is saved,
        // and replaying the edit onto it would write it twice.
        this.acknowledge({ text: own.text, ranges: server.ranges }, reply.version);
        if (this.current.text === own.text) {
          this.publish({ text: own.text, ranges: server.ranges });
          return;
        }
        baseVersion = reply.version;
        sent = this.current;
        continue;
      }
      // The server says whether this very attempt was stored before, its reply lost: then the
      // edit to lay onto the server's text is only what was typed since.
      const stored = reply.attemptVersion === undefined ? undefined : going;
      this.unanswered = [];
      // Rebase what is on screen now, not only what was sent: whatever was typed while the
      // call was out is part of the local edit and must not vanish with the merge.
      const rebased = rebaseStory(
        stored?.text ?? this.synced,
        this.current.text,
        server,
        this.options.currentUserId,
        this.now(),
      );
      if (!rebased) {
        // The text stays as typed and is tried again after the wait.
        console.warn('[useMomentDocument] merge produced invalid coverage; giving up');
        return;
      }
      if (rebased.text === server.text) {
        // Everything here is in the server's text already: in step with it, nothing to send.
        this.acknowledge(server, reply.version);
        this.publish(server);
        return;
      }
      this.synced = server.text;
      this.syncedRanges = server.ranges;
      baseVersion = reply.version;
      this.publish(rebased);
      sent = rebased;
    }
  }
}
