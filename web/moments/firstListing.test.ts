import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MomentListing } from './momentSource.ts';
import { FirstListing } from './firstListing.ts';

const listing: MomentListing = { moments: [], people: {}, invites: {} };

describe('FirstListing', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function make(...answers: Array<'fail' | 'ok'>) {
    const list = vi.fn(async () => {
      if (answers.shift() === 'fail') throw new Error('unreachable');
      return listing;
    });
    const listed = vi.fn();
    const failed = vi.fn();
    const first = new FirstListing(list, { listed, failed });
    return { first, list, listed, failed };
  }

  it('tries again after 1, 2 and 4 s until the list answers, and then stops', async () => {
    const { first, list, listed, failed } = make('fail', 'fail', 'fail', 'ok');
    first.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(failed).toHaveBeenLastCalledWith(expect.any(Error), 1, 1000);
    await vi.advanceTimersByTimeAsync(999);
    expect(list).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(list).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(list).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(4000);
    expect(list).toHaveBeenCalledTimes(4);
    expect(listed).toHaveBeenCalledWith(listing);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(list).toHaveBeenCalledTimes(4);
    expect(failed).toHaveBeenCalledTimes(3);
  });

  it('tries at once when asked while a retry waits, and not while a try runs', async () => {
    const { first, list, listed } = make('fail', 'ok');
    first.start();
    first.retryNow();
    expect(list).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(0);
    first.retryNow();
    expect(list).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(0);
    expect(listed).toHaveBeenCalledTimes(1);
    // The waiting retry was replaced, not added to.
    await vi.advanceTimersByTimeAsync(5000);
    expect(list).toHaveBeenCalledTimes(2);
  });

  it('says nothing and tries no more once stopped', async () => {
    const { first, list, listed, failed } = make('fail', 'ok');
    first.start();
    await vi.advanceTimersByTimeAsync(0);
    first.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(list).toHaveBeenCalledTimes(1);
    expect(failed).toHaveBeenCalledTimes(1);
    expect(listed).not.toHaveBeenCalled();

    const late = make('ok');
    late.first.start();
    late.first.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(late.listed).not.toHaveBeenCalled();
  });
});
