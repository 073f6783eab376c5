import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { CollaboratorRow, Moment, Profile } from '../backend/records.ts';
import { Avatar } from '../kit/Avatar.tsx';
import { showAlert, showConfirm, showToast } from '../kit/dialogStore.ts';
import { failureText } from '../backend/failures.ts';
import { AddPersonIcon, CloseIcon, PeopleIcon } from '../kit/icons.tsx';
import { NamedIcon } from '../kit/NamedIcon.tsx';
import { useFocusRefresh } from '../kit/useFocusRefresh.ts';
import { fallbackPersonColor, ownerColor } from '../kit/personColors.ts';
import {
  fetchProfile,
  listCollaborators,
  removeCollaborator,
  setMomentPublic,
} from './collaborators.ts';
import { InviteForm } from './InviteForm.tsx';
import { IconCircle, PersonRow, PublicAccessSwitch, RoleBadge } from './PersonRow.tsx';
import { assignPersonColors, fullName, personName, removalName, shareUrl } from './sharing.ts';

export interface SharePanelProps {
  moment: Pick<Moment, 'id' | 'user_id' | 'is_public'>;
  /** The signed-in user. */
  userId: string;
  onClose: () => void;
  /** The public flag to show on the card: at once on a flip, and the old one if saving failed. */
  onPublicChange: (isPublic: boolean) => void;
  /** The moment's people changed; the main window reloads them. */
  onPeopleChange: () => void;
}

const neutral = { bg: 'rgba(255,255,255,0.04)', fg: 'rgba(255,255,255,0.4)' };
const dialogOpen = () => document.querySelector('[role="alertdialog"]') !== null;

/** "Who has access": the public switch and link, the moment's people, and invitations. */
export function SharePanel({
  moment,
  userId,
  onClose,
  onPublicChange,
  onPeopleChange,
}: SharePanelProps) {
  const { id: momentId, user_id: ownerId } = moment;
  const isOwner = ownerId === userId;
  const [isPublic, setIsPublic] = useState(moment.is_public);
  const [people, setPeople] = useState<CollaboratorRow[]>([]);
  const [ownerProfile, setOwnerProfile] = useState<Profile | null>(null);
  const [loading, setLoading] = useState(true);
  const [inviting, setInviting] = useState(false);
  const panel = useRef<HTMLDivElement>(null);

  // Both requests together; only the first load shows the spinner, later ones keep the list.
  const loadPeople = useCallback(
    () =>
      Promise.allSettled([listCollaborators(momentId), fetchProfile(ownerId)]).then(
        ([rows, profile]) => {
          if (rows.status === 'fulfilled') {
            setPeople(rows.value);
            setOwnerProfile(profile.status === 'fulfilled' ? profile.value : null);
          } else {
            console.warn('[SharePanel] load failed:', rows.reason);
          }
          setLoading(false);
        },
      ),
    [momentId, ownerId],
  );

  useEffect(() => {
    void loadPeople();
  }, [loadPeople]);
  // Someone may have answered an invitation elsewhere meanwhile (in their own window).
  useFocusRefresh(
    useCallback(() => {
      void loadPeople();
    }, [loadPeople]),
  );

  // Escape and presses outside close the form, then the panel; an open dialog takes them first.
  const keys = useRef({ inviting, onClose });
  useEffect(() => {
    keys.current = { inviting, onClose };
  });
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || dialogOpen()) return;
      if (keys.current.inviting) setInviting(false);
      else keys.current.onClose();
    };
    const onMouseDown = (event: MouseEvent) => {
      if (dialogOpen()) return;
      const target = event.target;
      if (target instanceof Node && !panel.current?.contains(target)) keys.current.onClose();
    };
    window.addEventListener('keydown', onKeyDown);
    window.addEventListener('mousedown', onMouseDown);
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      window.removeEventListener('mousedown', onMouseDown);
    };
  }, []);

  const togglePublic = async () => {
    if (!isOwner) return;
    const previous = isPublic;
    const next = !previous;
    setIsPublic(next);
    onPublicChange(next);
    showToast(
      next ? 'Moment is now public' : 'Moment is now private',
      next ? <PeopleIcon size={16} /> : <NamedIcon name="IconLockKeyhole20" size={16} />,
    );
    try {
      await setMomentPublic(momentId, next);
    } catch (failure) {
      setIsPublic(previous);
      onPublicChange(previous);
      void showAlert('Error', failureText(failure));
    }
  };

  const copyShareLink = async () => {
    const link = shareUrl(momentId);
    try {
      await navigator.clipboard.writeText(link);
      showToast('Link copied', <NamedIcon name="IconCheck16" size={16} />);
    } catch {
      void showAlert("Couldn't copy the link", link);
    }
  };

  const removePerson = async (row: CollaboratorRow) => {
    const confirmed = await showConfirm({
      title: 'Remove',
      message: `Remove ${removalName(row)} from this moment?`,
      confirmLabel: 'Remove',
      destructive: true,
    });
    if (!confirmed) return;
    try {
      await removeCollaborator(momentId, {
        userId: row.user_id ?? undefined,
        phoneNumber: row.phone_number ?? undefined,
      });
    } catch (failure) {
      void showAlert('Error', failureText(failure));
      return;
    }
    await loadPeople();
    onPeopleChange();
  };

  const invited = async () => {
    setInviting(false);
    await loadPeople();
    onPeopleChange();
    showToast('Invite sent', <NamedIcon name="IconCheck16" size={16} />);
  };

  const colors = useMemo(() => assignPersonColors(ownerId, people), [ownerId, people]);

  return (
    <div
      ref={panel}
      role="dialog"
      aria-label="Who has access"
      className="scroll-quiet fixed top-14 right-4 z-30 flex max-h-[calc(100vh-72px)] w-[400px] flex-col overflow-hidden rounded-[24px] border-[0.5px] border-white/[.08] bg-sheet shadow-[0_24px_60px_rgba(0,0,0,0.55)]"
    >
      <div className="relative flex h-14 flex-none items-center justify-center">
        <h2 className="text-[14px] leading-[18px] font-medium tracking-[-0.15px] text-white/70">
          Who has access
        </h2>
        <button
          type="button"
          aria-label="Close"
          onClick={onClose}
          className="absolute top-3 right-3 flex h-8 w-8 items-center justify-center rounded-full bg-white/[.12] hover:bg-white/[.18]"
        >
          <CloseIcon />
        </button>
      </div>
      <div className="scroll-quiet overflow-y-auto px-6 pt-2 pb-6">
        {inviting ? (
          <InviteForm momentId={momentId} onDone={() => void invited()} />
        ) : (
          <>
            <div className="mb-8 flex flex-col gap-4 rounded-2xl bg-menu p-4">
              <div className="flex items-start gap-4">
                <div className="flex min-w-0 flex-1 flex-col gap-[6px] py-1">
                  <div className="flex items-center gap-4">
                    {isPublic ? (
                      <PeopleIcon size={20} />
                    ) : (
                      <NamedIcon name="IconLockKeyhole20" size={20} />
                    )}
                    <span className="font-display text-[16px] leading-[16px] tracking-[-0.48px] uppercase">
                      Public access
                    </span>
                  </div>
                  <p className="pl-9 text-[14px] leading-[19.6px] tracking-[-0.15px] text-white/70">
                    {isPublic
                      ? 'Anyone with the link can view and save this moment'
                      : 'Only invited people can see and edit this moment'}
                  </p>
                </div>
                <PublicAccessSwitch
                  value={isPublic}
                  onChange={() => void togglePublic()}
                  disabled={!isOwner}
                />
              </div>
              <div className="pb-1 pl-9">
                <button
                  type="button"
                  onClick={() => void copyShareLink()}
                  className="h-[38px] w-full rounded-full bg-white/[.12] text-[16px] font-medium tracking-[-0.15px] hover:bg-white/[.18]"
                >
                  Copy link
                </button>
              </div>
            </div>
            <h3 className="mb-2 text-[14px] leading-[18px] font-medium tracking-[-0.15px] text-white/40">
              Invited people
            </h3>
            {loading ? (
              <div
                role="status"
                aria-label="Loading"
                className="mx-auto my-4 h-4 w-4 animate-spin rounded-full border-2 border-white/20 border-t-white/60"
              />
            ) : (
              <>
                <PersonRow
                  avatar={
                    <Avatar
                      size={40}
                      userId={ownerProfile?.id}
                      firstName={ownerProfile?.username}
                      lastName={ownerProfile?.last_name}
                      avatarUrl={ownerProfile?.avatar_url}
                    />
                  }
                  name={isOwner ? 'You' : fullName(ownerProfile) || 'Owner'}
                  badge={
                    <RoleBadge label="Owner" bg={ownerColor.highlight} fg={ownerColor.label} />
                  }
                />
                {people.map((row) => {
                  const pending = row.status === 'pending';
                  const stranger = pending && !row.profile;
                  const color = row.user_id
                    ? (colors.get(row.user_id) ?? fallbackPersonColor)
                    : undefined;
                  return (
                    <PersonRow
                      key={row.id}
                      avatar={
                        stranger ? (
                          <IconCircle>
                            <NamedIcon name="IconClock16" size={20} />
                          </IconCircle>
                        ) : (
                          <Avatar
                            size={40}
                            userId={row.user_id}
                            firstName={row.profile?.username}
                            lastName={row.profile?.last_name}
                            avatarUrl={row.profile?.avatar_url}
                          />
                        )
                      }
                      name={personName(row)}
                      dimmed={stranger}
                      badge={
                        pending || !color ? (
                          <RoleBadge label={pending ? 'Pending' : 'Editor'} {...neutral} />
                        ) : (
                          <RoleBadge label="Editor" bg={color.highlight} fg={color.label} />
                        )
                      }
                      onRemove={isOwner ? () => void removePerson(row) : undefined}
                    />
                  );
                })}
                {isOwner && (
                  <button
                    type="button"
                    onClick={() => setInviting(true)}
                    className="flex w-full items-center gap-3 py-3 text-left"
                  >
                    <div className="flex h-10 w-10 flex-none items-center justify-center rounded-full bg-white/[.12]">
                      <AddPersonIcon />
                    </div>
                    <span className="text-[16px] leading-[27.2px] tracking-[-0.15px]">
                      Add a friend
                    </span>
                  </button>
                )}
              </>
            )}
          </>
        )}
      </div>
    </div>
  );
}
