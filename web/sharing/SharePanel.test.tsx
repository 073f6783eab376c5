import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CollaboratorRow } from '../backend/records.ts';
import { DialogHost } from '../kit/DialogHost.tsx';
import { closeDialog, DialogStore } from '../kit/dialogStore.ts';
import * as calls from './collaborators.ts';
import { SharePanel } from './SharePanel.tsx';

vi.mock('./collaborators.ts', () => ({
  listCollaborators: vi.fn(),
  fetchProfile: vi.fn(),
  setMomentPublic: vi.fn(),
  removeCollaborator: vi.fn(),
  inviteCollaborator: vi.fn(),
}));
const mocked = vi.mocked(calls);

const row = (id: string, over: Partial<CollaboratorRow>): CollaboratorRow => ({
  id,
  user_id: null,
  phone_number: null,
  moment_id: 'm1',
  status: 'accepted',
  created_at: '',
  profile: null,
  ...over,
});
const withProfile = (id: string, username: string) => ({
  user_id: id,
  profile: { id, username, last_name: null, avatar_url: null },
});
const people = [
  row('ra', withProfile('a', 'Ann')),
  row('rb', { phone_number: '+15550100009', status: 'pending' }),
  row('rc', withProfile('c', 'Cy')),
];

function open(viewer = 'own', isPublic = false) {
  const handlers = { onClose: vi.fn(), onPublicChange: vi.fn(), onPeopleChange: vi.fn() };
  render(
    <>
      <div data-testid="outside">outside</div>
      <SharePanel
        moment={{ id: 'm1', user_id: 'own', is_public: isPublic }}
        userId={viewer}
        {...handlers}
      />
      <DialogHost />
    </>,
  );
  return handlers;
}
const rowOf = (name: string) => screen.getByText(name).parentElement!;

beforeEach(() => {
  mocked.listCollaborators.mockResolvedValue(people);
  mocked.fetchProfile.mockResolvedValue({
    id: 'own',
    username: 'Olive',
    last_name: 'Oak',
    avatar_url: null,
  });
});
afterEach(() => {
  cleanup();
  if (DialogStore.dialog) act(() => closeDialog(false));
  vi.clearAllMocks();
});

describe('the people list', () => {
  it('colours accepted people in turn and shows a stranger pending, dimmed, with the clock', async () => {
    open();
    await screen.findByText('You');
    const badge = (name: string) => rowOf(name).lastElementChild as HTMLElement;
    expect(badge('Ann').textContent).toBe('Editor');
    expect(badge('Ann').style.color).toBe('rgb(183, 155, 61)'); // collaborator colour 0
    expect(badge('Cy').style.color).toBe('rgb(194, 76, 30)'); // collaborator colour 1
    expect(badge('You').textContent).toBe('Owner');
    const stranger = screen.getByText('+1 555 010 0009');
    expect(stranger.className).toContain('text-white/40');
    expect(rowOf('+1 555 010 0009').textContent).toContain('Pending');
    expect(rowOf('+1 555 010 0009').querySelector('svg')).not.toBeNull();
  });

  it('shows a viewer who is not the owner the owner by name, read-only', async () => {
    const { onPublicChange } = open('viewer', true);
    await screen.findByText('Olive Oak');
    expect(screen.queryByText('Remove')).toBeNull();
    expect(screen.queryByText('Add a friend')).toBeNull();
    const toggle = screen.getByRole('switch', { name: 'Public access' });
    expect(toggle).toHaveProperty('disabled', true);
    fireEvent.click(toggle);
    expect(onPublicChange).not.toHaveBeenCalled();
  });

  it('keeps the owner row after a failed first load', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    mocked.listCollaborators.mockRejectedValue(new Error('offline'));
    open();
    await screen.findByText('You');
    expect(screen.queryByText('Ann')).toBeNull();
    expect(screen.getByText('Add a friend')).toBeTruthy();
    expect(warn).toHaveBeenCalledWith('[SharePanel] load failed:', expect.any(Error));
    warn.mockRestore();
  });
});

describe('keys and presses', () => {
  it('Escape leaves the form first, then closes; a dialog takes Escape and its backdrop press', async () => {
    const user = userEvent.setup();
    const { onClose } = open();
    await user.click(await screen.findByText('Add a friend'));
    expect(screen.getByPlaceholderText('Type a phone number')).toBe(document.activeElement);
    await user.keyboard('{Escape}');
    expect(screen.getByText('Invited people')).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();

    await user.click(rowOf('Ann').querySelector('button')!);
    expect(screen.getByRole('alertdialog').textContent).toContain('Remove Ann from this moment?');
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(mocked.removeCollaborator).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();

    await user.click(screen.getByTestId('outside'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('the public switch', () => {
  it('shows the new state at once and puts the old one back when saving fails', async () => {
    mocked.setMomentPublic.mockRejectedValue({ message: 'permission denied' });
    const { onPublicChange } = open();
    const toggle = await screen.findByRole('switch', { name: 'Public access' });
    await userEvent.click(toggle);
    expect(onPublicChange.mock.calls).toEqual([[true], [false]]);
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    expect(screen.getByRole('alertdialog').textContent).toContain('permission denied');
    expect(screen.getByText('Moment is now public')).toBeTruthy();
  });
});

describe('the invitation form', () => {
  async function openForm() {
    const user = userEvent.setup();
    const handlers = open();
    await user.click(await screen.findByText('Add a friend'));
    const input = screen.getByPlaceholderText('Type a phone number');
    return { user, input, ...handlers };
  }

  it('makes one chip of a number typed twice and offers no send for no number', async () => {
    const { user, input } = await openForm();
    await user.type(input, '555010{Enter}');
    expect(screen.queryByText('Send invite')).toBeNull();
    expect((input as HTMLInputElement).value).toBe('555010');
    await user.clear(input);
    await user.type(input, '555 010 0002{Enter}555 010 0002{Enter}');
    expect(screen.getAllByText('+1 555 010 0002')).toHaveLength(1);
    expect((input as HTMLInputElement).value).toBe('');
    expect(screen.getByText('Send invite')).toBeTruthy();
  });

  it('counts a partial failure, then closes the form, reloads and says so', async () => {
    mocked.inviteCollaborator.mockImplementation(async (_id, phone) => {
      if (phone === '+15550100003') throw { message: 'invalid_phone' };
    });
    const { user, input, onPeopleChange } = await openForm();
    await user.type(input, '555 010 0002{Enter}555 010 0003');
    await user.click(screen.getByText('Send invite'));
    const alert = await screen.findByRole('alertdialog');
    expect(alert.textContent).toContain("Some invites didn't send");
    expect(alert.textContent).toContain(
      '1 of 2 sent. The rest failed — check the numbers and try again.',
    );
    await user.click(screen.getByText('OK'));
    await screen.findByText('Invite sent');
    expect(screen.getByText('Invited people')).toBeTruthy();
    expect(onPeopleChange).toHaveBeenCalledTimes(1);
    expect(mocked.listCollaborators).toHaveBeenCalledTimes(2);
  });

  it('names the first refusal when every invitation fails and keeps the chips', async () => {
    mocked.inviteCollaborator.mockImplementation(async (_id, phone) => {
      throw { message: phone === '+15550100002' ? 'not_owner' : 'invalid_phone' };
    });
    const { user, input, onPeopleChange } = await openForm();
    await user.type(input, '555 010 0002{Enter}555 010 0003{Enter}');
    await user.click(screen.getByText('Send invite'));
    const alert = await screen.findByRole('alertdialog');
    expect(alert.textContent).toContain('Not allowed');
    expect(alert.textContent).toContain('Only the moment owner can invite collaborators.');
    await user.click(screen.getByText('OK'));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(screen.getByText('+1 555 010 0002')).toBeTruthy();
    expect(screen.getByText('+1 555 010 0003')).toBeTruthy();
    expect(onPeopleChange).not.toHaveBeenCalled();
  });
});
