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
}

/** The n-th stamp of the row: later n, later time. */
export const stampAt = (n: number): string =>
  new Date(Date.UTC(2026, 0, 1, 0, 0, 0, n)).toISOString();

export function fakeMomentRow(title: string, media: MediaItem[], options = { hold: true }) {
  let changes = 0;
  const row: RowDetails = { title, media, updatedAt: stampAt(0) };
  const snapshot = (): RowDetails => ({ ...row });
  const apply = (fields: Partial<Pick<RowDetails, 'title' | 'media'>>): RowDetails => {
    Object.assign(row, fields, { updatedAt: stampAt((changes += 1)) });
    return snapshot();
  };
  const land = (fields: DetailFields, since: string | undefined): RowDetails | undefined => {
    if (since !== undefined && since !== row.updatedAt) return undefined;
    return apply({
      ...(fields.title !== undefined && { title: fields.title }),
      ...(fields.media !== undefined && { media: fields.media }),
    });
  };
  const writes: HeldWrite[] = [];
  const write = vi.fn<DetailsBackend['write']>(
    (_id, fields, since) =>
      new Promise((resolve, reject) => {
        const held = { fields, since, done: () => resolve(land(fields, since)), fail: reject };
        writes.push(held);
        if (!options.hold) held.done();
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
