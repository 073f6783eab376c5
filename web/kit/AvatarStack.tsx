import { scaledPixels } from './avatar.ts';
import { Avatar } from './Avatar.tsx';

/** The fields of a collaborator row that a stack shows. */
export interface StackPerson {
  id: string;
  user_id: string | null;
  phone_number: string | null;
  profile: {
    username?: string | null;
    last_name?: string | null;
    avatar_url?: string | null;
  } | null;
}

/** The white ring drawn around each avatar of a stack, outside its box. */
export const STACK_RING = 2;

/** How wide a stack of `count` people is drawn (at most `max` of them), ring included. */
export function avatarStackWidth(count: number, size: number, max = 3): number {
  const shown = Math.min(count, max);
  if (shown === 0) return 0;
  return size + (shown - 1) * (size - scaledPixels(size, 0.42)) + 2 * STACK_RING;
}

/** Up to `max` overlapping avatars, the first on top; nobody beyond is counted. */
export function AvatarStack({
  people,
  size,
  max = 3,
}: {
  people: readonly StackPerson[];
  size: number;
  max?: number;
}) {
  if (people.length === 0) return null;
  const overlap = scaledPixels(size, 0.42);
  return (
    <div className="flex items-center">
      {people.slice(0, max).map((person, position) => (
        <div
          key={person.id}
          className="relative flex-none rounded-full"
          style={{
            marginLeft: position === 0 ? 0 : -overlap,
            zIndex: max - position,
            boxShadow: `0 0 0 ${STACK_RING}px #FFFFFF`,
          }}
        >
          <Avatar
            size={size}
            // Someone invited by phone, with no account yet, keeps a stable background.
            userId={person.user_id ?? person.phone_number}
            firstName={person.profile?.username}
            lastName={person.profile?.last_name}
            avatarUrl={person.profile?.avatar_url}
          />
        </div>
      ))}
    </div>
  );
}
