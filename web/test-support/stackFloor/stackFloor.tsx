// For the start-up benchmark: the floor of this page's own stack. The same five listing reads
// and the same plain boxes as the bare floor page (bare_list), but drawn by React and, in the
// "client" build, read through the backend client library, so the benchmark can tell what the
// libraries themselves cost a start from what the program adds on top of them. Built to
// classic scripts by stackFloor.config.ts.
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { listByClient, listByFetch, type Row } from './stackFloorReads.ts';

declare global {
  /** Set by the build: read through the backend client library, or with fetch alone. */
  const __STACK_FLOOR_CLIENT__: boolean;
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
