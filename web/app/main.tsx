import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App.tsx';
import { sessionHint, typedPhone } from './firstScreen.ts';

const hint = sessionHint();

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
