// A start with a stored session, before the page's view code (React) has run: once the backend
// client's code has run, the session is read and the moments are asked for, and the main
// window's code loads while they come. The main window takes that listing when it draws.
import { createMomentSource } from '../moments/momentSource.ts';
import { readSession } from '../session/session.ts';
import { listAhead } from './earlyListing.ts';
import { loadMainWindowCode } from './mainWindowCode.ts';

readSession().then(
  (session) => {
    if (!session) return;
    listAhead(createMomentSource(session.user.id));
    loadMainWindowCode().catch(() => undefined);
  },
  // The page's own session gate reads again and decides.
  () => undefined,
);
