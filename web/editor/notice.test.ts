import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NOTICE_MS, Notice } from './notice.ts';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function makeNotice() {
  const shown: (string | undefined)[] = [];
  const notice = new Notice((text) => shown.push(text));
  return { notice, shown };
}

describe('Notice', () => {
  it('clears a notice 6000 ms after it was set', () => {
    const { notice, shown } = makeNotice();
    notice.set('a');
    vi.advanceTimersByTime(NOTICE_MS - 1);
    expect(notice.current).toBe('a');
    vi.advanceTimersByTime(1);
    expect(shown).toEqual(['a', undefined]);
  });

  it('does not extend the wait for the same text set again', () => {
    const { notice, shown } = makeNotice();
    notice.set('a');
    vi.advanceTimersByTime(4000);
    notice.set('a');
    vi.advanceTimersByTime(2000);
    expect(shown).toEqual(['a', undefined]);
  });

  it('starts the wait again for a different text', () => {
    const { notice, shown } = makeNotice();
    notice.set('a');
    vi.advanceTimersByTime(4000);
    notice.set('b');
    vi.advanceTimersByTime(NOTICE_MS - 1);
    expect(shown).toEqual(['a', 'b']);
    vi.advanceTimersByTime(1);
    expect(shown).toEqual(['a', 'b', undefined]);
  });

  it('drops the pending clear when disposed', () => {
    const { notice, shown } = makeNotice();
    notice.set('a');
    notice.dispose();
    vi.advanceTimersByTime(NOTICE_MS * 2);
    expect(shown).toEqual(['a']);
  });
});
