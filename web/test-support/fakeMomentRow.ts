// One moment row in memory, written and read as the autosave does: every write moves its
// `updated_at` on, a write made conditional on an older stamp changes nothing and answers
// undefined, and writes are held until the test lets each one land (or fail).
import { vi } from 'vitest';
import type { MediaItem } from '../backend/records.ts';
import type { DetailsBackend } from '../editor/autosave.ts';
import type { DetailFields, RowDetails } from '../moments/moments.ts';

export interface HeldWrite {
  fields: DetailFields;
  since: string | undefined;
  /** Lets the write reach the row. */
  done: () => void;
  fail: (error: unknown) => void;
  /** The write reaches the row, and its reply is lost. */
  lost: () => void;
}

/** The n-th stamp of the row: later n, later time. */
export const stampAt = (n: number): string =>
  new Date(Date.UTC(2026, 0, 1, 0, 0, 0, n)).toISOString();

export interface FakeRowOptions {
  hold?: boolean;
  /**
   * The n-th stamp, by this page's writes or another device's: a stamp says nothing of time
   * to the page (microseconds, a clock running ahead). Later n, later time by default.
   */
  stamp?: (n: number, elsewhere: boolean) => string;
}

export function fakeMomentRow(
  title: string,
  media: MediaItem[],
  { hold = true, stamp = stampAt }: FakeRowOptions = {},
) {
  let changes = 0;
  const row: RowDetails = { title, media, updatedAt: stamp(0, true) };
  const snapshot = (): RowDetails => ({ ...row });
  const change = (fields: Partial<Pick<RowDetails, 'title' | 'media'>>, elsewhere: boolean) => {
    Object.assign(row, fields, { updatedAt: stamp((changes += 1), elsewhere) });
    return snapshot();
  };
  const apply = (fields: Partial<Pick<RowDetails, 'title' | 'media'>>): RowDetails =>
    change(fields, true);
  const land = (fields: DetailFields, since: string | undefined): RowDetails | undefined => {
    if (since !== undefined && since !== row.updatedAt) return undefined;
    return change(
      {
        ...(fields.title !== undefined && { title: fields.title }),
        ...(fields.media !== undefined && { media: fields.media }),
      },
      false,
    );
  };
  const writes: HeldWrite[] = [];
  const write = vi.fn<DetailsBackend['write']>(
    (_id, fields, since) =>
      new Promise((resolve, reject) => {
        const held = {
          fields,
          since,
          done: () => resolve(land(fields, since)),
          fail: reject,
          lost: () => {
            land(fields, since);
            reject(new Error('the reply was lost'));
          },
        };
        writes.push(held);
        if (!hold) held.done();
      }),
  );
  const read = vi.fn<DetailsBackend['read']>(() => Promise.resolve(snapshot()));
  return {
    row,
    writes,
    backend: { write, read } satisfies DetailsBackend,
    write,
    read,
    /** Another device or a collaborator writes; gives the row as its feed would carry it. */
    elsewhere: apply,
    /** The titles written, in order (a media write carries none). */
    titles: () =>
      writes.flatMap((held) => (held.fields.title === undefined ? [] : [held.fields.title])),
  };
}
