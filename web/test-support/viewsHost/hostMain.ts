// Signs the page's own backend client in with the tokens a test hands over, then draws the
// views host for that user.
import { createElement, StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../../kit/theme.css';
import { BackendClient } from '../../backend/client.ts';
import { createMomentSource } from '../../moments/momentSource.ts';
import { sendOtp, verifyOtp } from '../../session/signIn.ts';
import { HostWindow } from './HostWindow.tsx';

declare global {
  interface Window {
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

window.startHost = async (tokens) => {
  const { data, error } = await BackendClient.auth.setSession(tokens);
  if (error || !data.user) throw error ?? new Error('no user');
  const source = createMomentSource(data.user.id);
  createRoot(document.getElementById('root')!).render(
    createElement(StrictMode, null, createElement(HostWindow, { source })),
  );
};

window.signInHost = async (phone, code) => {
  await sendOtp(phone);
  const { session } = await verifyOtp(phone, code);
  if (!session) throw new Error('the code was refused');
  await window.startHost(session);
};
