import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../kit/theme.css';

const container = document.getElementById('root');
if (container) {
  // Until the session is known the window stays blank under its drag strip, as the
  // pre-rendered page shows it.
  createRoot(container).render(
    <StrictMode>
      <div className="bg-window fixed inset-0">
        <div className="h-14 w-full" data-keldrin-drag-region="" />
      </div>
    </StrictMode>,
  );
}
