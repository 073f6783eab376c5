// For the start-up benchmark: gives a demo person MOMENTS listed moments of their own and
// prints the session exactly as the page's backend client stores it, for the keyring.
//   node journeys/benchSession.mjs BACKEND_URL ANON_KEY PHONE CODE MOMENTS
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';

const [backendUrl, anonKey, phone, code, wanted] = process.argv.slice(2);
const post = async (name, body) => {
  const response = await fetch(`${backendUrl}/functions/v1/${name}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${anonKey}` },
    body: JSON.stringify(body),
  });
  return response.json();
};
await post('send-otp', { phone });
const { session } = await post('verify-otp', { phone, code });
if (!session) throw new Error('sign-in failed');

const kept = new Map();
const storage = {
  getItem: (key) => kept.get(key) ?? null,
  setItem: (key, value) => void kept.set(key, value),
  removeItem: (key) => void kept.delete(key),
};
const client = createClient(backendUrl, anonKey, {
  auth: { storage, autoRefreshToken: false, persistSession: true, detectSessionInUrl: false },
  realtime: { transport: WebSocket },
});
const { data, error } = await client.auth.setSession(session);
if (error) throw error;
const userId = data.user.id;

// The person's listed moments (their own, not archived) are counted by reading their ids: the
// local services answer a count request with an unknown total ("0-2/*"), which would read as
// no moments at all.
const owned = await client
  .from('moments')
  .select('id')
  .eq('user_id', userId)
  .eq('is_archived', false);
if (owned.error) throw owned.error;
const count = owned.data.length;
const rows = Array.from({ length: Math.max(0, Number(wanted) - count) }, (_, n) => ({
  user_id: userId,
  title: `MOMENT ${n + 1}`,
  body: 'A short story for the card: a walk, a meal, a view.',
  photo_urls: [],
  media: [],
  tags: [],
  is_public: false,
  is_archived: false,
}));
if (rows.length > 0) {
  const inserted = await client.from('moments').insert(rows);
  if (inserted.error) throw inserted.error;
}
const [stored] = kept.values();
process.stdout.write(stored);
