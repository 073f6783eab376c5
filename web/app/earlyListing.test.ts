import { describe, expect, it, vi } from 'vitest';
import type { MomentListing, MomentSource } from '../moments/momentSource.ts';
import { listingStartedNow, type listAhead } from './earlyListing.ts';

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

  it('gives its listing once it has answered, once, and only when no one has listed', async () => {
    const { source, list } = sourceListing(
      Promise.resolve(listingOf(1)),
      Promise.resolve(listingOf(2)),
    );
    const started = listingStartedNow(source);
    expect(started.takeAnswered?.()).toBeUndefined();
    await Promise.resolve();
    expect(started.takeAnswered?.()).toEqual(listingOf(1));
    expect(started.takeAnswered?.()).toBeUndefined();
    expect(await started.list()).toEqual(listingOf(2));
    expect(list).toHaveBeenCalledTimes(2);

    const asked = listingStartedNow(sourceListing(Promise.resolve(listingOf(3))).source);
    const listing = asked.list();
    await listing;
    expect(asked.takeAnswered?.()).toBeUndefined();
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
  // The listing ahead is the page's one start: each case starts a page of its own.
  const freshPage = async () => {
    vi.resetModules();
    return import('./earlyListing.ts');
  };

  it('hands the source listed ahead to its own user once; later windows list anew', async () => {
    const page = await freshPage();
    const early = windowSource('ava');
    page.listAhead(early);
    const create = vi.fn(windowSource);
    const first = page.sourceFor('ava', create);
    expect(first.userId).toBe('ava');
    expect(create).not.toHaveBeenCalled();
    // A later window of the same user (after a sign-out and in again) lists for itself.
    expect(page.sourceFor('ava', create)).not.toBe(first);
    expect(create).toHaveBeenCalledTimes(1);
  });

  it("gives another user's window a source of its own and drops the listing ahead", async () => {
    const page = await freshPage();
    page.listAhead(windowSource('ava'));
    const create = vi.fn(windowSource);
    expect(page.sourceFor('ben', create).userId).toBe('ben');
    page.sourceFor('ava', create);
    expect(create).toHaveBeenCalledTimes(2);
  });

  it('lists nothing ahead once a window has its source: it would be stale when taken', async () => {
    const page = await freshPage();
    const create = vi.fn(windowSource);
    page.sourceFor('ava', create);
    const late = windowSource('ava');
    page.listAhead(late);
    expect(late.list).not.toHaveBeenCalled();
    page.sourceFor('ava', create);
    expect(create).toHaveBeenCalledTimes(2);
  });
});
