import {
  avatarIndex,
  avatarInitials,
  avatarTextColors,
  imageAddress,
  scaledPixels,
} from './avatar.ts';
import { avatarBackgrounds } from './avatarBackgrounds.ts';

export interface AvatarProps {
  size: number;
  userId?: string | null;
  firstName?: string | null;
  lastName?: string | null;
  avatarUrl?: string | null;
}

/** A person's picture, or their initials on the background their identifier picks. */
export function Avatar({ size, userId, firstName, lastName, avatarUrl }: AvatarProps) {
  if (avatarUrl) {
    return (
      <img
        src={avatarUrl}
        width={size}
        height={size}
        loading="lazy"
        alt=""
        className="flex-none rounded-full object-cover"
        style={{ width: size, height: size }}
      />
    );
  }
  const index = avatarIndex(userId);
  const background = imageAddress(avatarBackgrounds[index]);
  const fontSize = scaledPixels(size, 0.4);
  return (
    <div
      className="font-display flex flex-none items-center justify-center rounded-full bg-cover bg-center leading-none uppercase select-none"
      style={{
        width: size,
        height: size,
        fontSize,
        letterSpacing: -0.03 * fontSize,
        color: avatarTextColors[index],
        ...(background
          ? { backgroundImage: `url(${JSON.stringify(background)})` }
          : { backgroundColor: '#23221D' }),
      }}
    >
      {avatarInitials(firstName, lastName)}
    </div>
  );
}
