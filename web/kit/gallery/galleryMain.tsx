// A page showing every piece of the kit, for the kit's browser and real-window tests. The
// tests drive it through `window.kit`.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../theme.css';
import { KitGallery } from './KitGallery.tsx';

// Every content-policy violation while the gallery runs, for the real-window test.
const violations: string[] = [];
(window as unknown as { violations: string[] }).violations = violations;
document.addEventListener('securitypolicyviolation', (event) => {
  violations.push(`${event.effectiveDirective} ${event.blockedURI || '(inline)'}`);
});

document.documentElement.classList.add('nf-display', 'nf-suse');
let container = document.getElementById('root');
if (!container) {
  container = document.createElement('div');
  container.id = 'root';
  document.body.append(container);
}
createRoot(container).render(
  <StrictMode>
    <KitGallery />
  </StrictMode>,
);
