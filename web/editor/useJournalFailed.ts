// Whether the page's journal could not be written: unsaved work then lives in this page only,
// and the person should know before closing it.
import { useSyncExternalStore } from 'react';
import { currentUnsavedWork } from './pageUnsavedWork.ts';

export const JOURNAL_FAILED_NOTICE = 'Changes can’t be kept on this computer until they’re saved';

const subscribe = (listener: () => void) =>
  currentUnsavedWork()?.subscribeJournalFailure(listener) ?? (() => undefined);

const failing = () => currentUnsavedWork()?.journalWriteFailed ?? false;

export function useJournalFailed(): boolean {
  return useSyncExternalStore(subscribe, failing);
}
