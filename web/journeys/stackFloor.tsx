// For the start-up benchmark: the floor of this page's own stack. The same five listing reads
// and the same plain boxes as the bare floor page (bare_list), but drawn by React and, in the
// "client" build, read through the backend client library, so the benchmark can tell what the
// libraries themselves cost a start from what the program adds on top of them. Built to two
// classic scripts by stackFloor.config.ts; the host window (bench/stack_list.c) sets
// `window.STACK_FLOOR` before it runs.
import { createClient } from '@supabase/supabase-js';
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';

interface FloorSettings {
  backend: string;
  anon: string;
  token: string;
  userId: string;
}

interface Row {
  id: string;
  title: string;
}

declare global {
  interface Window {
    STACK_FLOOR: FloorSettings;
  }
  /** Set by the build: read through the backend client library, or with fetch alone. */
  const __STACK_FLOOR_CLIENT__: boolean;
}

const settings = window.STACK_FLOOR;

// The bare page's reads: four at once, then the people of the person's own moments.
async function listByFetch(): Promise<Row[]> {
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

// The same reads through the backend client library, created the way a page creates it.
async function listByClient(): Promise<Row[]> {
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
  const rows = (own.data ?? []) as Row[];
  await client
    .from('moment_collaborators')
    .select('id,moment_id,user_id')
    .in(
      'moment_id',
      rows.map((row) => row.id),
    );
  return rows;
}

// Asked for before React's first render, as the program does for a stored session.
const listing = __STACK_FLOOR_CLIENT__ ? listByClient() : listByFetch();

function Floor() {
  const [rows, setRows] = useState<Row[]>([]);
  useEffect(() => {
    void listing.then(setRows);
  }, []);
  return (
    <aside>
      <div style={{ height: 56 }} />
      <div className="grid">
        {rows.map((row) => (
          <button key={row.id} type="button">
            {row.title}
          </button>
        ))}
      </div>
    </aside>
  );
}

const root = document.getElementById('root');
if (root) createRoot(root).render(<Floor />);
