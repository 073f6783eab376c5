import { ContextMenu } from '../kit/ContextMenu.tsx';
import { DialogHost } from '../kit/DialogHost.tsx';
import type { MomentSource } from '../moments/momentSource.ts';
import { useMainWindow } from './useMainWindow.ts';

export interface MainWindowProps {
  source: MomentSource;
}

/** The signed-in window: the sidebar of cards, the sheet of the selected moment, and above
 * them the card menu, the share panel and the dialogs. */
export function MainWindow({ source }: MainWindowProps) {
  const window = useMainWindow(source);
  const { menuTarget, sidebarOpen } = window.state;
  return (
    <div
      data-main-window=""
      className={`relative flex h-full w-full overflow-hidden bg-window ${
        sidebarOpen ? 'min-h-[600px] min-w-[952px]' : 'min-h-[600px] min-w-[560px]'
      }`}
    >
      {menuTarget && (
        <ContextMenu
          x={menuTarget.x}
          y={menuTarget.y}
          items={window.cardMenuItems(menuTarget.moment)}
          onClose={window.closeMenu}
        />
      )}
      <DialogHost />
    </div>
  );
}
