import { useEffect, useState, type CSSProperties } from 'react';
import { flushSync } from 'react-dom';
import { avatarIndex } from '../avatar.ts';
import { Avatar } from '../Avatar.tsx';
import { AvatarStack, type StackPerson } from '../AvatarStack.tsx';
import { AutosizeTextarea } from '../AutosizeTextarea.tsx';
import { CardTheme } from '../cardTheme.ts';
import { ContextMenu, type ContextMenuItem } from '../ContextMenu.tsx';
import { DialogHost } from '../DialogHost.tsx';
import { showAlert, showConfirm, showToast } from '../dialogStore.ts';
import { formatMomentDate } from '../formatMomentDate.ts';
import { IconButton } from '../IconButton.tsx';
import {
  AddPersonIcon,
  ArchiveIcon,
  BlockIcon,
  CloseIcon,
  DeleteIcon,
  DuplicateIcon,
  PeopleIcon,
  ReportIcon,
  ShareIcon,
} from '../icons.tsx';
import { NamedIcon, type IconName } from '../NamedIcon.tsx';
import { collaboratorColors, ownerColor } from '../personColors.ts';
import { WindowControlsPlaceholder } from '../WindowControlsPlaceholder.tsx';

interface Kit {
  log: string[];
  showConfirm: typeof showConfirm;
  showAlert: typeof showAlert;
  showToast: (message: string, withIcon?: boolean) => void;
  openMenu: (x: number, y: number, items?: number) => void;
  menuOpen: () => boolean;
  /** An identifier whose avatar gets background `index`. */
  idFor: (index: number) => string;
}

declare global {
  interface Window {
    kit: Kit;
  }
}

const log: string[] = [];
const record = (entry: string) => log.push(entry);

const namedIcons: IconName[] = [
  'IconList16',
  'IconPlus16',
  'IconShare16',
  'IconChevronLeft16',
  'IconLockKeyhole20',
  'IconCheck16',
  'IconClock16',
];
const inlineIcons = [
  ArchiveIcon,
  ShareIcon,
  DuplicateIcon,
  DeleteIcon,
  ReportIcon,
  BlockIcon,
  PeopleIcon,
  AddPersonIcon,
  CloseIcon,
];

const menuItems: ContextMenuItem[] = [
  { label: 'Share', Icon: ShareIcon, onSelect: () => record('select Share') },
  { label: 'Duplicate', Icon: DuplicateIcon, onSelect: () => record('select Duplicate') },
  { label: 'Archive', Icon: ArchiveIcon, onSelect: () => record('select Archive') },
  { label: 'Report', Icon: ReportIcon, onSelect: () => record('select Report') },
  { label: 'Block', Icon: BlockIcon, onSelect: () => record('select Block') },
  { label: 'Delete', Icon: DeleteIcon, destructive: true, onSelect: () => record('select Delete') },
];

function idFor(index: number): string {
  for (let n = 0; ; n += 1) if (avatarIndex(`person-${n}`) === index) return `person-${n}`;
}

const names = [
  ['ann', 'lee'],
  ['Bo', 'Nakamura'],
  ['cleo', ''],
  ['', 'diaz'],
  ['Ezra', 'Fox'],
  ['', ''],
];
const people: StackPerson[] = names.map(([first, last], index) => ({
  id: `row-${index}`,
  user_id: index === 2 ? null : idFor(index),
  phone_number: index === 2 ? '+15551230002' : null,
  profile: index === 2 ? null : { username: first, last_name: last, avatar_url: null },
}));

const row: CSSProperties = { display: 'flex', gap: 12, alignItems: 'center', flexWrap: 'wrap' };
const display: CSSProperties = { fontFamily: 'var(--font-display)', fontSize: 22 };
const mono: CSSProperties = { fontFamily: 'var(--font-mono)', fontSize: 16 };
const section: CSSProperties = { display: 'grid', gap: 12, padding: '12px 24px' };

export function KitGallery() {
  const [menu, setMenu] = useState<{ x: number; y: number; items: number } | null>(null);
  const [title, setTitle] = useState('');
  const [story, setStory] = useState('');

  useEffect(() => {
    window.kit = {
      log,
      showConfirm,
      showAlert,
      showToast: (message, withIcon) =>
        showToast(message, withIcon ? <NamedIcon name="IconCheck16" /> : undefined),
      // Drawn (and listening) by the time the caller's next step runs.
      openMenu: (x, y, items = 4) => flushSync(() => setMenu({ x, y, items })),
      menuOpen: () => document.querySelector('[role="menu"]') !== null,
      idFor,
    };
  }, []);

  return (
    <div
      id="gallery"
      style={{ position: 'fixed', inset: 0, display: 'flex', flexDirection: 'column' }}
      onContextMenu={(event) => {
        event.preventDefault();
        setMenu({ x: event.clientX, y: event.clientY, items: 4 });
      }}
    >
      <div id="strip" data-keldrin-drag-region="true" style={{ height: 24, flex: 'none' }} />
      <header
        id="header"
        data-keldrin-drag-region="true"
        className="drag-region"
        style={{ ...row, height: 56, padding: '0 16px', flex: 'none' }}
      >
        <WindowControlsPlaceholder />
        <IconButton icon="IconList16" label="Show moments" onClick={() => record('press list')} />
        <IconButton icon="IconPlus16" label="New" fill=".08" onClick={() => record('press new')} />
        <IconButton icon="IconShare16" label="Share" onClick={() => record('press share')} />
      </header>
      <div id="quiet" className="scroll-quiet" style={{ flex: 1, minHeight: 0, overflowY: 'auto' }}>
        <div style={section}>
          <div id="named-icons" style={row}>
            {namedIcons.map((name) => (
              <NamedIcon key={name} name={name} />
            ))}
            {namedIcons.map((name) => (
              <NamedIcon key={name} name={name} size={32} />
            ))}
          </div>
          <div id="inline-icons" style={row}>
            {inlineIcons.map((Icon, index) => (
              <Icon key={index} />
            ))}
            {inlineIcons.map((Icon, index) => (
              <Icon key={index} size={32} color="#FF383C" />
            ))}
          </div>
          <div id="avatars" style={row}>
            {[0, 1, 2, 3, 4, 5].map((index) => (
              <div key={index} data-index={index}>
                <Avatar
                  size={40}
                  userId={idFor(index)}
                  firstName={names[index]![0]}
                  lastName={names[index]![1]}
                />
              </div>
            ))}
            <div data-index="none">
              <Avatar size={40} firstName=" ann" lastName="lee " />
            </div>
            <Avatar size={24} userId="abc" firstName="Sam" lastName="Ode" />
            <Avatar size={64} userId="abc" firstName="Sam" lastName="Ode" />
          </div>
          <div style={row}>
            <div id="stack-40">
              <AvatarStack people={people} size={40} />
            </div>
            <div id="stack-24">
              <AvatarStack people={people} size={24} max={2} />
            </div>
            <span id="date" style={mono}>
              {formatMomentDate('2025-03-05T12:00:00Z')}
            </span>
          </div>
          <div style={row}>
            {Object.entries(CardTheme).map(([name, colors]) => (
              <span
                key={name}
                style={{ background: colors.bg, color: colors.fg, padding: '8px 12px' }}
              >
                {name}
              </span>
            ))}
            {[ownerColor, ...collaboratorColors].map((color) => (
              <span
                key={color.label}
                style={{ color: color.label, background: color.highlight, padding: '4px 8px' }}
              >
                name
              </span>
            ))}
          </div>
          <div style={{ ...row, alignItems: 'flex-start' }}>
            <AutosizeTextarea
              id="title"
              className="font-display uppercase"
              style={{ width: 360, fontSize: 40 }}
              placeholder="Title"
              value={title}
              onChange={(event) => setTitle(event.target.value)}
            />
            <AutosizeTextarea
              id="story"
              style={{ width: 320, fontSize: 14 }}
              placeholder="What happened?"
              value={story}
              onChange={(event) => setStory(event.target.value)}
            />
          </div>
          <div id="scripts" style={{ display: 'grid', gap: 4 }}>
            <span style={{ ...display, textTransform: 'uppercase' }} data-script="latin">
              Moments together
            </span>
            <span style={display} data-script="greek">
              Στιγμές μαζί
            </span>
            <span style={display} data-script="cyrillic">
              Моменты вместе
            </span>
            <span style={mono} data-script="cyrillic-mono">
              Моменты вместе
            </span>
            <span style={mono} data-script="chinese">
              一起的时刻
            </span>
            <span style={mono} data-script="vietnamese">
              Khoảnh khắc cùng nhau
            </span>
          </div>
          <div style={row}>
            <button
              id="ask"
              className="no-drag"
              onClick={() =>
                void showConfirm({
                  title: 'Delete moment?',
                  message: 'It is removed for everyone it is shared with.',
                  confirmLabel: 'Delete',
                  destructive: true,
                }).then((answer) => record(`confirm ${answer}`))
              }
            >
              Ask
            </button>
            <div
              id="spinner"
              style={{
                width: 20,
                height: 20,
                borderRadius: '50%',
                border: '2px solid rgba(255,255,255,.12)',
                borderTopColor: '#fff',
                animation: 'spin 1s linear infinite',
              }}
            />
          </div>
          <div id="tall" style={{ height: 1600 }} />
        </div>
      </div>
      {menu && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          items={menuItems.slice(0, menu.items)}
          onClose={() => {
            record('close menu');
            setMenu(null);
          }}
        />
      )}
      <DialogHost />
    </div>
  );
}
