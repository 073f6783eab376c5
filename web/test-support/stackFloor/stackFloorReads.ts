// For the start-up benchmark: the listing reads of the stack floor pages (stackFloor.tsx,
// stackCards.tsx), the same five reads the program and the bare floor page (bare_list) make,
// with fetch alone or through the backend client library. The host window
// (bench/stack_list.c) sets `window.STACK_FLOOR` before the page's script runs.
import { createClient } from '@supabase/supabase-js';

export interface FloorSettings {
  backend: string;
  anon: string;
  token: string;
  userId: string;
}

export interface Row {
  id: string;
  title: string;
}

declare global {
  interface Window {
    STACK_FLOOR: FloorSettings;
  }
}

const settings = window.STACK_FLOOR;

// The bare page's reads: four at once, then the people of the person's own moments.
export async function listByFetch(): Promise<Row[]> {
  const headers = { apikey: settings.anon, Authorization: `Bearer ${settings.token}` };
  const get = async (path: string): Promise<Row[]> => {
    const response = await fetch(`${settings.backend}/rest/v1/${path}`, { headers });
    return (await response.json()) as Row[];
  };
  const uid = settings.userId;
  const [own] = await Promise.all([
    get(`moments?select=*&user_id=eq.${uid}&is_archived=eq.false&order=created_at.desc`),
    get(
      `moment_collaborators?select=status,moment:moments(*)&user_id=eq.${uid}&status=eq.accepted`,
    ),
    get(
      `moment_collaborators?select=moment_id&user_id=eq.${uid}&status=eq.pending&is_hidden=eq.false`,
    ),
    get(`saved_moments?select=saved_at,moments:moment_id(*)&user_id=eq.${uid}&order=saved_at.desc`),
  ]);
  const ids = own.map((row) => row.id).join(',');
  await get(`moment_collaborators?select=id,moment_id,user_id&moment_id=in.(${ids})`);
  return own;
}

// The same reads through the backend client library, created the way a page creates it. The
// first read asks for whole rows (`select=*`), so a caller may take them as the rows it lists.
export async function listByClient<T extends Row = Row>(): Promise<T[]> {
  const client = createClient(settings.backend, settings.anon, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    global: { headers: { Authorization: `Bearer ${settings.token}` } },
  });
  const uid = settings.userId;
  const [own] = await Promise.all([
    client
      .from('moments')
      .select('*')
      .eq('user_id', uid)
      .eq('is_archived', false)
      .order('created_at', { ascending: false }),
    client
      .from('moment_collaborators')
      .select('status,moment:moments(*)')
      .eq('user_id', uid)
      .eq('status', 'accepted'),
    client
      .from('moment_collaborators')
      .select('moment_id')
      .eq('user_id', uid)
      .eq('status', 'pending')
      .eq('is_hidden', false),
    client
      .from('saved_moments')
      .select('saved_at,moments:moment_id(*)')
      .eq('user_id', uid)
      .order('saved_at', { ascending: false }),
  ]);
  const rows = (own.data ?? []) as T[];
  await client
    .from('moment_collaborators')
    .select('id,moment_id,user_id')
    .in(
      'moment_id',
      rows.map((row) => row.id),
    );
  return rows;
}
