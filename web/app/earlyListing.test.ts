import { describe, expect, it, vi } from 'vitest';
import type { MomentListing, MomentSource } from '../moments/momentSource.ts';
import { listAhead, listingStartedNow, sourceFor } from './earlyListing.ts';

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

describe('sourceFor', () => {
  const windowSource = (userId: string) => {
    const list = vi.fn(() => Promise.resolve(listingOf(1)));
    return { userId, list } as unknown as Parameters<typeof listAhead>[0];
  };

  it('hands the source listed ahead to its own user once, and lists anew for anyone else', () => {
    const early = windowSource('ava');
    listAhead(early);
    const create = vi.fn(windowSource);
    expect(sourceFor('ben', create).userId).toBe('ben');
    expect(create).toHaveBeenCalledTimes(1);

    listAhead(early);
    const first = sourceFor('ava', create);
    expect(first.userId).toBe('ava');
    expect(create).toHaveBeenCalledTimes(1);
    // A later window of the same user (after a sign-out and in again) lists for itself.
    expect(sourceFor('ava', create)).not.toBe(first);
    expect(create).toHaveBeenCalledTimes(2);
  });
});
