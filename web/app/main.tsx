import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { createMomentSource } from '../moments/momentSource.ts';
import { readSession } from '../session/session.ts';
import { App } from './App.tsx';
import { listAhead } from './earlyListing.ts';
import { sessionHint, typedPhone } from './firstScreen.ts';

const hint = sessionHint();
if (hint === 'stored') {
  // The moments are asked for as soon as the stored session is read, while the window's first
  // frames are still being made; the main window takes that listing when it comes.
  readSession().then(
    (session) => {
      if (session) listAhead(createMomentSource(session.user.id));
    },
    () => undefined,
  );
}

const container = document.getElementById('root');
if (container) {
  // Read before the render replaces the screen drawn from index.html.
  const phone = typedPhone(container);
  createRoot(container).render(
    <StrictMode>
      <App hint={hint} typedPhone={phone} />
    </StrictMode>,
  );
}
