import { useSyncExternalStore } from 'react';
import { ConfirmDialog } from './ConfirmDialog.tsx';
import { DialogStore, dialogVersion, subscribeDialogs } from './dialogStore.ts';
import { Toast } from './Toast.tsx';

/** Draws the store's dialog and toast; mounted once, at the end of the main window's tree. */
export function DialogHost() {
  useSyncExternalStore(subscribeDialogs, dialogVersion, () => 0);
  return (
    <>
      {DialogStore.dialog && <ConfirmDialog spec={DialogStore.dialog} />}
      <Toast spec={DialogStore.toast} />
    </>
  );
}
