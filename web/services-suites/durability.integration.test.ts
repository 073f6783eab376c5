// A kill in the middle of a stream of writes loses no write that was acknowledged.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { signIn, startServices, uniquePhone } from '../test-support/services';

const dataDir = mkdtempSync(join(tmpdir(), 'keldrin-durability-'));
afterAll(() => rmSync(dataDir, { recursive: true, force: true }));

describe('durability', () => {
  it('keeps every acknowledged row across SIGKILL and restart', async () => {
    const first = await startServices({ dataDir });
    const phone = uniquePhone();
    const user = await signIn(first, phone);
    const acknowledged: string[] = [];
    let stop = false;
    const writers = Array.from({ length: 4 }, async (_, w) => {
      for (let i = 0; !stop; i += 1) {
        const { data, error } = await user.client
          .from('moments')
          .insert({ user_id: user.userId, title: `W${w}-${i}` })
          .select('id')
          .single();
        if (error || !data) return;
        acknowledged.push(data.id as string);
      }
    });
    while (acknowledged.length < 40) await new Promise((done) => setTimeout(done, 5));
    await first.kill();
    stop = true;
    await Promise.all(writers);

    const second = await startServices({ dataDir });
    try {
      const again = await signIn(second, phone);
      const { data, error } = await again.client
        .from('moments')
        .select('id')
        .eq('user_id', again.userId);
      expect(error).toBeNull();
      const stored = new Set((data ?? []).map((r) => r.id as string));
      expect(acknowledged.filter((id) => !stored.has(id))).toEqual([]);
    } finally {
      await second.kill();
    }
  });
});
