import { describe, expect, it } from 'vitest';
import type { CollaboratorRow } from '../backend/records.ts';
import { collaboratorColors, ownerColor } from '../kit/personColors.ts';
import {
  assignPersonColors,
  inviteCandidate,
  inviteFailureAlert,
  inviteRefusal,
  personName,
  removalName,
  shareUrl,
} from './sharing.ts';

const row = (over: Partial<CollaboratorRow>): CollaboratorRow => ({
  id: over.user_id ?? over.phone_number ?? 'r',
  user_id: null,
  phone_number: null,
  moment_id: 'm',
  status: 'accepted',
  created_at: '',
  profile: null,
  ...over,
});
const profile = (id: string, username: string | null = id, last_name: string | null = null) => ({
  id,
  username,
  last_name,
  avatar_url: null,
});

describe('person colours', () => {
  it('skip a pending stranger and let an owner row use up its number', () => {
    const colors = assignPersonColors('own', [
      row({ user_id: 'a', profile: profile('a') }),
      row({ phone_number: '+15550001111', status: 'pending' }),
      row({ user_id: 'own', profile: profile('own') }),
      row({ user_id: 'c', profile: profile('c') }),
      row({ user_id: 'noprofile' }),
    ]);
    expect(colors.get('own')).toBe(ownerColor);
    expect(colors.get('a')).toBe(collaboratorColors[0]);
    expect(colors.get('c')).toBe(collaboratorColors[2]);
    expect(colors.has('noprofile')).toBe(false);
  });

  it('start over after eight', () => {
    const rows = Array.from({ length: 9 }, (_, k) =>
      row({ user_id: `u${k}`, profile: profile(`u${k}`) }),
    );
    expect(assignPersonColors('own', rows).get('u8')).toBe(collaboratorColors[0]);
  });
});

describe('names', () => {
  it.each([
    [row({ profile: profile('x', 'Ava', 'Lind') }), 'Ava Lind', 'Ava'],
    [row({ profile: profile('x', 'Ava', null) }), 'Ava', 'Ava'],
    [row({ phone_number: '+15550100002' }), '+1 555 010 0002', '+1 555 010 0002'],
    [row({ profile: profile('x', '', 'Lind'), phone_number: '+4479' }), '+4479', ''],
    [row({}), 'Unknown', 'this person'],
  ])('%# lists as %s and is asked about as %s', (person, listed, asked) => {
    expect(personName(person)).toBe(listed);
    expect(removalName(person)).toBe(asked);
  });
});

describe('invitation candidates', () => {
  it.each([
    ['555 010 0002', '+15550100002'],
    ['(555) 010-0002', '+15550100002'],
    [' +44 (20) 7946-0958 ', '+442079460958'],
    ['555.0100', '+5550100'],
    ['555010', undefined], // six digits
    ['call 5550100002', undefined],
    ['+', undefined],
    ['', undefined],
  ])('%j → %s', (text, expected) => {
    expect(inviteCandidate(text)).toBe(expected);
  });

  it.each([
    ['555010', 'That number is too short: type at least 7 digits.'],
    [
      'call 5550100002',
      'A phone number holds only digits, spaces, brackets, dots, dashes and a leading "+".',
    ],
    [
      '555+0100002',
      'A phone number holds only digits, spaces, brackets, dots, dashes and a leading "+".',
    ],
    ['(555) 010-0002', undefined],
    ['  ', undefined],
  ])('%j is refused because %s', (text, reason) => {
    expect(inviteRefusal(text)).toBe(reason);
  });
});

describe('invitation failures', () => {
  it.each([
    ['P0001: cannot_invite_self', "That's you", "You're already the owner of this moment."],
    ['invalid_phone', 'Invalid number', 'Please enter a valid phone number.'],
    ['not_owner: cannot_invite_self', "That's you", "You're already the owner of this moment."],
    ['not_owner', 'Not allowed', 'Only the moment owner can invite collaborators.'],
    ['network down', 'Error', 'network down'],
    ['', 'Error', 'Failed to send invites.'],
  ])('%j → %s', (message, title, text) => {
    expect(inviteFailureAlert(message)).toEqual({ title, message: text });
  });
});

it('links to the public page of the moment', () => {
  expect(shareUrl('abc')).toMatch(/^https:\/\/[^/]+\/m\/abc$/);
});
