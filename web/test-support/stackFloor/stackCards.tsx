// For the start-up benchmark: the floor of the program's cards. The same reads as the stack
// floor's client build (React, and the backend client library), but each moment is drawn as
// the program draws it, by its own card with its own style sheet and fonts, in the sidebar's
// grid. Nothing else of the program is here (no keychain, no sheet, no header, no chunks), so
// the benchmark can tell what the specified cards cost a start from what the rest of the
// program adds to them. Built to one classic script by stackFloor.config.ts.
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import type { Moment } from '../../backend/records.ts';
import { MomentCard } from '../../moments/MomentCard.tsx';
import appStyle from '../../kit/theme.css?inline';
import { listByClient } from './stackFloorReads.ts';

// The host page's style for its plain boxes would win over the program's layered rules.
document.querySelector('style')?.remove();
const style = document.createElement('style');
style.textContent = appStyle;
document.head.append(style);
// The type families are switched on from the document element, as the program's page does.
document.documentElement.classList.add('nf-display', 'nf-suse');

// The program preloads its fonts with the document; here they travel in the script, so their
// loading starts as it runs, beside the reads, and they are ready when the cards are drawn.
void document.fonts.load("16px 'Rubik Mono One'", 'M');
void document.fonts.load("11px 'SUSE Mono'", 'M');

// Each row read is a moment as the program lists it.
const listing = listByClient<Moment>();
const ignore = () => undefined;
const ignoreAsync = async () => undefined;

function Cards() {
  const [moments, setMoments] = useState<Moment[]>([]);
  useEffect(() => {
    void listing.then(setMoments);
  }, []);
  return (
    <div className="fixed inset-0 flex bg-window">
      <aside className="w-[392px] flex-none overflow-hidden bg-sidebar">
        <div className="h-14" />
        <div className="scroll-quiet h-[calc(100%-56px)] overflow-y-auto px-4 pt-1 pb-4">
          <div className="grid grid-cols-[176px_176px] gap-2">
            {moments.map((moment) => (
              <MomentCard
                key={moment.id}
                moment={moment}
                selected={false}
                onSelect={ignore}
                onMenu={ignore}
                onAccept={ignoreAsync}
                onDecline={ignoreAsync}
              />
            ))}
          </div>
        </div>
      </aside>
    </div>
  );
}

const root = document.getElementById('root');
if (root) createRoot(root).render(<Cards />);
