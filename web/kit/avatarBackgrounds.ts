import bg0 from './avatars/bg-0.png?record';
import bg1 from './avatars/bg-1.png?record';
import bg2 from './avatars/bg-2.png?record';
import bg3 from './avatars/bg-3.png?record';
import bg4 from './avatars/bg-4.png?record';
import bg5 from './avatars/bg-5.png?record';
import type { ImageSource } from './avatar.ts';

/** The generated avatar backgrounds, by `avatarIndex`; shared by every avatar of the page. */
export const avatarBackgrounds: readonly ImageSource[] = [bg0, bg1, bg2, bg3, bg4, bg5];
