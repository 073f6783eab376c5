import { describe, expect, it, vi } from 'vitest';
import type { MomentListing, MomentSource } from '../moments/momentSource.ts';
import { listingStartedNow } from './earlyListing.ts';

const listingOf = (n: number) =>
  ({ moments: [], people: {}, invites: { n } }) as unknown as MomentListing;

function sourceListing(...answers: Promise<MomentListing>[]) {
  const list = vi.fn<() => Promise<MomentListing>>();
  for (const answer of answers) list.mockReturnValueOnce(answer);
  return { source: { userId: 'ava', list } as unknown as MomentSource, list };
}

describe('listingStartedNow', () => {
  it('lists at once and hands that listing to the first caller, then lists afresh', async () => {
    const { source, list } = sourceListing(
      Promise.resolve(listingOf(1)),
      Promise.resolve(listingOf(2)),
    );
    const started = listingStartedNow(source);
    expect(list).toHaveBeenCalledTimes(1);
    expect(started.userId).toBe('ava');
    expect(await started.list()).toEqual(listingOf(1));
    expect(await started.list()).toEqual(listingOf(2));
    expect(list).toHaveBeenCalledTimes(2);
  });

  it('passes a failed first listing to its caller, and leaves it unreported when no one asks', async () => {
    const failed = Promise.reject(new Error('offline'));
    const { source } = sourceListing(failed);
    const started = listingStartedNow(source);
    await expect(started.list()).rejects.toThrow('offline');
    // An unasked failure would be an unhandled rejection, which fails the test run.
    listingStartedNow(sourceListing(Promise.reject(new Error('nobody asks'))).source);
    await new Promise((done) => setTimeout(done, 0));
  });
});
