// The rules of the share panel and the invitation form, apart from their drawing: the public
// link, who gets which colour, how people are named, which text is a phone number, and what
// the owner is told when invitations fail.
import { settings } from '../backend/settings.ts';
import type { CollaboratorRow, Profile } from '../backend/records.ts';
import { collaboratorColors, ownerColor, type PersonColor } from '../kit/personColors.ts';
import { formatPhone, normalizePhone } from './phone.ts';

/** The moment's public page on the web site. */
export function shareUrl(momentId: string): string {
  return `${settings.publicSite.replace(/\/+$/, '')}/m/${momentId}`;
}

/**
 * User id → colour: the owner's own, then the collaborators with an account and a profile in
 * list order, each taking the next of the eight colours (a row of the owner still uses one up).
 */
export function assignPersonColors(
  ownerId: string,
  people: readonly CollaboratorRow[],
): Map<string, PersonColor> {
  const colors = new Map<string, PersonColor>([[ownerId, ownerColor]]);
  let k = 0;
  for (const row of people) {
    if (!row.user_id || !row.profile) continue;
    if (row.user_id !== ownerId) {
      colors.set(row.user_id, collaboratorColors[k % collaboratorColors.length]!);
    }
    k += 1;
  }
  return colors;
}

/** First and last name joined by one space, empty parts left out. */
export function fullName(profile: Pick<Profile, 'username' | 'last_name'> | null): string {
  return [profile?.username, profile?.last_name].filter((part) => part).join(' ');
}

/** A person's name in the list: their names, else their number, else "Unknown". */
export function personName(row: CollaboratorRow): string {
  if (row.profile?.username) return fullName(row.profile);
  return formatPhone(row.phone_number) || 'Unknown';
}

/** How the removal question names a person. */
export function removalName(row: CollaboratorRow): string {
  if (row.profile && row.profile.username !== null) return row.profile.username;
  if (row.phone_number) return formatPhone(row.phone_number);
  return 'this person';
}

// A number as people write it: "+" first or not, then digits and the usual separators. The
// sign-in screen takes "(555) 010-0002"; so does this form.
const phonePattern = /^\+?[\d\s\-().]*$/;
const MIN_DIGITS = 7;

/** Why the typed text is not a number to invite; undefined when it is one, or is empty. */
export function inviteRefusal(text: string): string | undefined {
  const trimmed = text.trim();
  if (!trimmed) return undefined;
  if (!phonePattern.test(trimmed)) {
    return 'A phone number holds only digits, spaces, brackets, dots, dashes and a leading "+".';
  }
  if (trimmed.replace(/\D/g, '').length < MIN_DIGITS) {
    return `That number is too short: type at least ${MIN_DIGITS} digits.`;
  }
  return undefined;
}

/** The typed text as a number to invite, or undefined when it does not look like one. */
export function inviteCandidate(text: string): string | undefined {
  const trimmed = text.trim();
  if (!trimmed || inviteRefusal(trimmed) !== undefined) return undefined;
  return normalizePhone(trimmed);
}

const inviteErrors: readonly [needle: string, title: string, message: string][] = [
  ['cannot_invite_self', "That's you", "You're already the owner of this moment."],
  ['invalid_phone', 'Invalid number', 'Please enter a valid phone number.'],
  ['not_owner', 'Not allowed', 'Only the moment owner can invite collaborators.'],
];

/** The alert for invitations that all failed, by the first failure's message text. */
export function inviteFailureAlert(message: string): { title: string; message: string } {
  const known = inviteErrors.find(([needle]) => message.includes(needle));
  if (known) return { title: known[1], message: known[2] };
  return { title: 'Error', message: message || 'Failed to send invites.' };
}

export function partialInviteMessage(sent: number, total: number): string {
  return `${sent} of ${total} sent. The rest failed — check the numbers and try again.`;
}
