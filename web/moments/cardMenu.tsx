// The card menu and the words of the card actions: what each item is called, what it asks
// before it acts and what it says afterwards.
import type { Moment } from '../backend/records.ts';
import type { ContextMenuItem } from '../kit/ContextMenu.tsx';
import {
  ArchiveIcon,
  BlockIcon,
  DeleteIcon,
  DuplicateIcon,
  ReportIcon,
  ShareIcon,
} from '../kit/icons.tsx';
import type { CardActions, CardActionTexts } from './cardActions.ts';

export const cardActionTexts: CardActionTexts = {
  errorTitle: 'Error',
  privateMoment: {
    title: 'Private Moment',
    message: 'This moment is set to private by the owner. Only the owner can enable link sharing.',
  },
  report: {
    title: 'Report this moment?',
    message: 'Our team reviews reports within 24 hours.',
    confirmLabel: 'Report',
    destructive: true,
  },
  reported: { title: 'Thanks for the report', message: "We'll review this moment shortly." },
  block: {
    title: 'Block this person?',
    message:
      "They won't be able to invite you to moments, and you'll each be removed from the other's shared moments. They aren't told.",
    confirmLabel: 'Block',
    destructive: true,
  },
  deleteOwn: {
    title: 'Delete Moment',
    message: 'Are you sure you want to delete this moment?',
    confirmLabel: 'Delete',
    destructive: true,
  },
  removeShared: {
    title: 'Remove Moment',
    message:
      'Remove this moment from your account? The moment will still exist for the owner and other collaborators.',
    confirmLabel: 'Remove',
    destructive: true,
  },
  blockInviter: (inviterName) => ({
    title: 'Invite declined',
    message: `Block ${inviterName}? They won't be able to invite you again. They aren't told.`,
    confirmLabel: 'Block',
    cancelLabel: 'Not now',
    destructive: true,
  }),
  blockFailedTitle: "Couldn't block",
};

/** The items of a card's menu; someone else's moment may also be reported and its owner blocked. */
export function cardMenuItems(moment: Moment, actions: CardActions): ContextMenuItem[] {
  const archive: ContextMenuItem = {
    label: 'Archive',
    Icon: ArchiveIcon,
    onSelect: () => void actions.archive(moment),
  };
  const share: ContextMenuItem = {
    label: 'Share',
    Icon: ShareIcon,
    onSelect: () => actions.share(moment),
  };
  const duplicate: ContextMenuItem = {
    label: 'Duplicate',
    Icon: DuplicateIcon,
    onSelect: () => void actions.duplicate(moment),
  };
  const report: ContextMenuItem = {
    label: 'Report',
    Icon: ReportIcon,
    onSelect: () => actions.report(moment),
  };
  const block: ContextMenuItem = {
    label: 'Block',
    Icon: BlockIcon,
    onSelect: () => actions.block(moment),
  };
  const remove: ContextMenuItem = {
    label: 'Delete',
    Icon: DeleteIcon,
    destructive: true,
    onSelect: () => actions.delete(moment),
  };
  return actions.owns(moment)
    ? [archive, share, duplicate, remove]
    : [archive, share, duplicate, report, block, remove];
}
