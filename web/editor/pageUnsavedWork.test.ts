import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../test-support/fakeShell.ts';
import { journalKey } from './journal.ts';
import { onStoryChanged } from './storyEvents.ts';
import { patient } from '../test-support/waits.ts';

const auth = vi.hoisted(() => ({ listeners: [] as ((event: string) => void)[] }));
const saves = vi.hoisted(() => ({ story: vi.fn(), update: vi.fn(), read: vi.fn() }));
const alerts = vi.hoisted(() => vi.fn(() => Promise.resolve()));

vi.mock('../backend/client.ts', () => ({
  BackendClient: {
    auth: {
      onAuthStateChange: (listener: (event: string) => void) => {
        auth.listeners.push(listener);
        return { data: { subscription: { unsubscribe: () => undefined } } };
      },
    },
  },
}));
vi.mock('../moments/documents.ts', () => ({ saveMomentDocument: saves.story }));
vi.mock('../moments/moments.ts', () => ({
  momentDetailsCalls: { write: saves.update, read: saves.read },
}));
vi.mock('../kit/dialogStore.ts', () => ({ showHeldAlert: alerts }));

const { currentUnsavedWork, startUnsavedWork, SAVE_BEFORE_QUIT_MS } =
  await import('./pageUnsavedWork.ts');
const { DocumentSync } = await import('./documentSync.ts');
const syncOptions = {
  momentId: 'm1',
  currentUserId: 'ava',
  initial: null,
  readOnly: false,
  save: saves.story,
};

const kept = {
  m1: {
    // Ranges that miss the text (an older build's journal) are repaired like stored ones.
    story: { text: 'kept', ranges: [], syncedText: '', baseVersion: 1, attempts: [] },
    details: { title: 'KEPT', media: [] },
  },
};

beforeEach(() => {
  localStorage.clear();
  auth.listeners.length = 0;
  saves.story.mockReset().mockReturnValue(new Promise(() => undefined));
  saves.update.mockReset().mockReturnValue(new Promise(() => undefined));
  saves.read
    .mockReset()
    .mockResolvedValue({ title: '', media: [], updatedAt: '2026-01-01T00:00:00.000Z' });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('the page’s unsaved work', () => {
  it('replays the signed-in person’s journal at once, and only theirs', async () => {
    localStorage.setItem(journalKey('ava'), JSON.stringify(kept));
    localStorage.setItem(journalKey('ben'), JSON.stringify(kept));
    const stop = startUnsavedWork('ava');
    expect(currentUnsavedWork()?.userId).toBe('ava');
    await vi.waitFor(() => expect(saves.story).toHaveBeenCalledTimes(1), { timeout: 10_000 });
    expect(saves.story.mock.calls[0]![0]).toMatchObject({ momentId: 'm1', text: 'kept' });
    // The title is laid onto the row as it is now, then written alone.
    await vi.waitFor(
      () => expect(saves.update).toHaveBeenCalledWith('m1', { title: 'KEPT' }, expect.any(String)),
      patient,
    );
    stop();
    expect(currentUnsavedWork()).toBeUndefined();
    // Stopping (the page going away) keeps the journal for the next start.
    expect(localStorage.getItem(journalKey('ava'))).not.toBeNull();
  });

  it('tells the card of a replayed story as it is saved', async () => {
    localStorage.setItem(journalKey('ava'), JSON.stringify(kept));
    saves.story.mockImplementation(async ({ text }: { text: string }) => ({
      ok: true,
      version: 2,
      attribution_ranges: [{ start: 0, end: text.length, author_id: 'ava', edited_at: 'x' }],
    }));
    const heard: [string, string][] = [];
    const stopHearing = onStoryChanged((momentId, story) => heard.push([momentId, story]));
    const stop = startUnsavedWork('ava');
    await vi.waitFor(() => expect(heard).toContainEqual(['m1', 'kept']), patient);
    stopHearing();
    stop();
  });

  it('keeps the journal when the session ends without the person signing out', async () => {
    localStorage.setItem(journalKey('ava'), JSON.stringify(kept));
    const stop = startUnsavedWork('ava');
    await vi.waitFor(() => expect(saves.story).toHaveBeenCalledTimes(1), { timeout: 10_000 });
    for (const listener of auth.listeners) listener('SIGNED_OUT');
    // The root lets go of the person when the session is gone.
    stop();
    expect(JSON.parse(localStorage.getItem(journalKey('ava'))!)).toMatchObject({
      m1: { story: { text: 'kept' }, details: { title: 'KEPT' } },
    });
    // Signed in again, the same person's work is saved again.
    saves.story.mockClear();
    const again = startUnsavedWork('ava');
    await vi.waitFor(() => expect(saves.story).toHaveBeenCalledTimes(1), { timeout: 10_000 });
    again();
  });

  it('removes only the journal of whoever confirmed their sign-out', async () => {
    localStorage.setItem(journalKey('ava'), JSON.stringify(kept));
    localStorage.setItem(journalKey('ben'), JSON.stringify(kept));
    const stop = startUnsavedWork('ava');
    currentUnsavedWork()!.discard();
    await vi.waitFor(() => expect(localStorage.getItem(journalKey('ava'))).toBeNull(), {
      timeout: 10_000,
    });
    expect(localStorage.getItem(journalKey('ben'))).not.toBeNull();
    stop();
  });

  it('names the moment whose changes the backend refused for good', async () => {
    localStorage.setItem(journalKey('ava'), JSON.stringify(kept));
    saves.story.mockRejectedValue({ code: '42501', message: 'not_owner: no', status: 403 });
    const stop = startUnsavedWork('ava');
    await vi.waitFor(() => expect(alerts).toHaveBeenCalledTimes(1), patient);
    expect(alerts.mock.calls[0]).toEqual([
      'Changes couldn’t be saved',
      'Your changes to “KEPT” couldn’t be saved: it was deleted or is no longer shared with you.',
    ]);
    stop();
  });

  it('names the moment and what a bound refused, and keeps the work', async () => {
    localStorage.setItem(journalKey('ava'), JSON.stringify(kept));
    saves.story.mockRejectedValue({ code: '22001', message: 'story_too_long', status: 400 });
    alerts.mockClear();
    const stop = startUnsavedWork('ava');
    await vi.waitFor(() => expect(alerts).toHaveBeenCalledTimes(1), { timeout: 10_000 });
    expect(alerts.mock.calls[0]).toEqual([
      'Changes couldn’t be saved',
      'Your changes to “KEPT” couldn’t be saved: its story is too long to store. Shorten it to save them; until then they’re kept on this computer.',
    ]);
    stop();
    expect(JSON.parse(localStorage.getItem(journalKey('ava'))!)).toMatchObject({
      m1: { story: { text: 'kept' } },
    });
  });

  it('journals what was just typed at once when the page is hidden', () => {
    const stop = startUnsavedWork('ava');
    const work = currentUnsavedWork()!;
    work.story('m2', () => new DocumentSync({ ...syncOptions, momentId: 'm2' })).setText('typed');
    expect(localStorage.getItem(journalKey('ava'))).toBeNull();
    window.dispatchEvent(new Event('pagehide'));
    expect(JSON.parse(localStorage.getItem(journalKey('ava'))!)).toMatchObject({
      m2: { story: { text: 'typed' } },
    });
    stop();
  });

  describe('when the program quits', () => {
    const saved = async ({ text }: { text: string }) => ({
      ok: true,
      version: 2,
      attribution_ranges: [{ start: 0, end: text.length, author_id: 'ava', edited_at: 'x' }],
    });

    afterEach(() => {
      vi.useRealTimers();
      delete window.__KELDRIN__;
    });

    it('journals what was just typed and sends it at once, answering once it is saved', async () => {
      const shell = installFakeShell();
      saves.story.mockImplementation(saved);
      const stop = startUnsavedWork('ava');
      const work = currentUnsavedWork()!;
      work.story('m2', () => new DocumentSync({ ...syncOptions, momentId: 'm2' })).setText('typed');
      let answered = false;
      const quit = shell.quit().then(() => (answered = true));
      // Written and sent before the page answers, not after the pauses of typing and saving.
      expect(JSON.parse(localStorage.getItem(journalKey('ava'))!)).toMatchObject({
        m2: { story: { text: 'typed' } },
      });
      expect(saves.story).toHaveBeenCalledWith(expect.objectContaining({ text: 'typed' }));
      await quit;
      expect(answered).toBe(true);
      expect(work.pending).toBe(false);
      stop();
    });

    it('answers within its bound when the saves get no answer, the work kept in the journal', async () => {
      vi.useFakeTimers();
      const shell = installFakeShell();
      const stop = startUnsavedWork('ava');
      const work = currentUnsavedWork()!;
      work.story('m2', () => new DocumentSync({ ...syncOptions, momentId: 'm2' })).setText('typed');
      let answered = false;
      void shell.quit().then(() => (answered = true));
      await vi.advanceTimersByTimeAsync(SAVE_BEFORE_QUIT_MS - 1);
      expect(answered).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(answered).toBe(true);
      expect(JSON.parse(localStorage.getItem(journalKey('ava'))!)).toMatchObject({
        m2: { story: { text: 'typed' } },
      });
      stop();
    });

    it('answers at once with nothing unsaved, and not at all once stopped', async () => {
      const shell = installFakeShell();
      const stop = startUnsavedWork('ava');
      await expect(shell.quit()).resolves.toBeNull();
      const work = currentUnsavedWork()!;
      stop();
      const flush = vi.spyOn(work, 'flush');
      await shell.quit();
      expect(flush).not.toHaveBeenCalled();
    });
  });
});
