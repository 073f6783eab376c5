// Data for the views' benchmarks: one stored photo that many moments can use as their cover.
import { readFileSync } from 'node:fs';
import type { SupabaseClient } from '@supabase/supabase-js';
import { makeJpeg } from '../images';

/** Stores a drawn JPEG in the user's photo folder and gives its public address. */
export async function uploadFixturePhoto(
  client: SupabaseClient,
  userId: string,
  dir: string,
): Promise<string> {
  const file = makeJpeg(dir, 'cover.jpg', ['-size', '1600x1200', 'plasma:teal-gold']);
  const path = `${userId}/bench-cover.jpg`;
  const bucket = client.storage.from('moment-photos');
  const { error } = await bucket.upload(path, readFileSync(file), { contentType: 'image/jpeg' });
  if (error) throw error;
  return bucket.getPublicUrl(path).data.publicUrl;
}
