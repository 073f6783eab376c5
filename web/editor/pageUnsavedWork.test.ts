import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { journalKey } from './journal.ts';

const auth = vi.hoisted(() => ({ listeners: [] as ((event: string) => void)[] }));
const saves = vi.hoisted(() => ({ story: vi.fn(), update: vi.fn() }));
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
vi.mock('../moments/moments.ts', () => ({ updateMoment: saves.update }));
vi.mock('../kit/dialogStore.ts', () => ({ showAlert: alerts }));

const { currentUnsavedWork, startUnsavedWork } = await import('./pageUnsavedWork.ts');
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
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('the page’s unsaved work', () => {
  it('replays the signed-in person’s journal at once, and only theirs', () => {
    localStorage.setItem(journalKey('ava'), JSON.stringify(kept));
    localStorage.setItem(journalKey('ben'), JSON.stringify(kept));
    const stop = startUnsavedWork('ava');
    expect(currentUnsavedWork()?.userId).toBe('ava');
    expect(saves.story).toHaveBeenCalledTimes(1);
    expect(saves.story.mock.calls[0]![0]).toMatchObject({ momentId: 'm1', text: 'kept' });
    expect(saves.update).toHaveBeenCalledWith('m1', expect.objectContaining({ title: 'KEPT' }));
    stop();
    expect(currentUnsavedWork()).toBeUndefined();
    // Stopping (the page going away) keeps the journal for the next start.
    expect(localStorage.getItem(journalKey('ava'))).not.toBeNull();
  });

  it('removes the journal of whoever signs out', () => {
    localStorage.setItem(journalKey('ava'), JSON.stringify(kept));
    localStorage.setItem(journalKey('ben'), JSON.stringify(kept));
    const stop = startUnsavedWork('ava');
    for (const listener of auth.listeners) listener('SIGNED_OUT');
    expect(localStorage.getItem(journalKey('ava'))).toBeNull();
    expect(localStorage.getItem(journalKey('ben'))).not.toBeNull();
    stop();
  });

  it('names the moment whose changes the backend refused for good', async () => {
    localStorage.setItem(journalKey('ava'), JSON.stringify(kept));
    saves.story.mockRejectedValue({ code: '42501', message: 'not_owner: no', status: 403 });
    const stop = startUnsavedWork('ava');
    await vi.waitFor(() => expect(alerts).toHaveBeenCalledTimes(1));
    expect(alerts.mock.calls[0]).toEqual([
      'Changes couldn’t be saved',
      'Your changes to “KEPT” couldn’t be saved: it was deleted or is no longer shared with you.',
    ]);
    stop();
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
});
