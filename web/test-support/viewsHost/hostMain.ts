// Signs the page's own backend client in with the tokens a test hands over, then draws the
// shipped main window for that user. Tests drive it through `window.host`: the controls the
// window hands a harness, the selected moment as the backend stores it, and when the cards of
// the latest listing were first drawn.
import { createElement, StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../../kit/theme.css';
import { MainWindow, type MainWindowControls } from '../../app/MainWindow.tsx';
import { BackendClient } from '../../backend/client.ts';
import type { Moment } from '../../backend/records.ts';
import { createMomentSource, type MomentSource } from '../../moments/momentSource.ts';
import { sendOtp, verifyOtp } from '../../session/signIn.ts';

export interface HostControls extends MainWindowControls {
  /** The selected moment as the backend now stores it, or null when none is selected. */
  loadSelected: () => Promise<Moment | null>;
  /** Times (performance.now) of the latest list answer and of the first frame after it. */
  marks: { listAnswered?: number; committed?: number; cardsPainted?: number };
}

declare global {
  interface Window {
    host: HostControls;
    startHost: (tokens: { access_token: string; refresh_token: string }) => Promise<void>;
    /** Signs in by phone and code through the sign-in calls, as the program does. */
    signInHost: (phone: string, code: string) => Promise<void>;
    violations: string[];
  }
}

window.violations = [];
document.addEventListener('securitypolicyviolation', (event) => {
  window.violations.push(`${event.effectiveDirective} ${event.blockedURI || '(inline)'}`);
});

const marks: HostControls['marks'] = {};

/** The next task after `run` is called (queued behind the render React has scheduled). */
function nextTask(run: () => void): void {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => run();
  channel.port2.postMessage(null);
}

/**
 * After a list answered: when the main window has drawn it (the task after the render React
 * queued for it), and when that frame has been painted (a task queued in the next frame's
 * callback runs after its paint).
 */
function markFrames(): void {
  nextTask(() => {
    marks.committed = performance.now();
    requestAnimationFrame(() =>
      nextTask(() => {
        marks.cardsPainted = performance.now();
      }),
    );
  });
}

// The moment shown: the one chosen through the controls or, after a click on a card, the one
// the sheet loaded last.
let selected: string | null = null;

/** The user's source, noting when each listing answers and which moment the sheet loaded. */
function observed<Source extends MomentSource>(source: Source): Source {
  return {
    ...source,
    list: async () => {
      const listing = await source.list();
      marks.listAnswered = performance.now();
      marks.committed = undefined;
      marks.cardsPainted = undefined;
      markFrames();
      return listing;
    },
    load: (momentId) => {
      selected = momentId;
      return source.load(momentId);
    },
  };
}

window.startHost = async (tokens) => {
  const { data, error } = await BackendClient.auth.setSession(tokens);
  if (error || !data.user) throw error ?? new Error('no user');
  const source = observed(createMomentSource(data.user.id));
  const onControls = (controls: MainWindowControls) => {
    window.host = {
      ...controls,
      select: (momentId) => {
        selected = momentId;
        controls.select(momentId);
      },
      loadSelected: () => (selected ? source.load(selected) : Promise.resolve(null)),
      marks,
    };
  };
  createRoot(document.getElementById('root')!).render(
    createElement(StrictMode, null, createElement(MainWindow, { source, onControls })),
  );
};

window.signInHost = async (phone, code) => {
  await sendOtp(phone);
  const { session } = await verifyOtp(phone, code);
  if (!session) throw new Error('the code was refused');
  await window.startHost(session);
};
