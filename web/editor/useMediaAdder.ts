// The open moment's media area for the editor: its slides (media items, then uploads in
// progress), whether the user may add, the adding of files and the notice line.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { invokeFunction } from '../backend/calls.ts';
import { listCollaborators } from '../sharing/collaborators.ts';
import { readCaptureDate } from '../media/capture.ts';
import { fetchUploadBudget } from '../media/uploadBudget.ts';
import { appendMediaItem, loadMoment } from '../moments/moments.ts';
import { getPendingUploads, subscribePendingUploads } from '../media/pendingUploads.ts';
import { uploadPhoto } from '../media/photoUpload.ts';
import type { MediaItem, Moment } from '../backend/records.ts';
import { mergeMediaItem, momentMedia } from '../backend/records.ts';
import { onUploadEvent } from '../media/uploadEvents.ts';
import { fetchVideoStatus, uploadVideo } from '../media/videoUpload.ts';
import { addMediaFiles, collaboratorMayAdd, type MediaAdderServices } from './mediaAdder.ts';
import { Notice } from './notice.ts';
import { buildSlides, type Slide } from '../media/slides.ts';
import { readVideoDuration } from './videoDuration.ts';
import { followUnfinishedVideos } from './videoStatus.ts';

export const pageMediaServices: MediaAdderServices = {
  listCollaborators,
  fetchUploadBudget,
  appendMediaItem,
  loadMoment,
  readCaptureDate,
  uploadPhoto,
  uploadVideo,
  fetchVideoStatus,
  invokeFunction: (name, body) => invokeFunction(name, { body }),
  readVideoDuration,
  createObjectUrl: (file) => URL.createObjectURL(file),
  revokeObjectUrl: (url) => URL.revokeObjectURL(url),
};

/** How the sheet adds picked or dropped files while the user may add media. */
export interface MediaAdderHandle {
  addFiles: (files: readonly File[]) => Promise<void>;
}

export interface MediaAdderInput {
  moment: Moment;
  userId: string;
  /**
   * The moment's media as the editor holds it (changes from elsewhere taken in): shown in
   * place of the adder's own list, with each announced item handed to `onMediaItem` to be
   * merged there.
   */
  held?: { media: MediaItem[]; onMediaItem: (item: MediaItem) => void };
  /** Called with the whole new media list on every change. */
  onMediaChange: (media: MediaItem[]) => void;
}

export interface MediaAdder extends MediaAdderHandle {
  slides: Slide[];
  canAdd: boolean;
  notice: string | undefined;
}

export function useMediaAdder(
  { moment, userId, held, onMediaChange }: MediaAdderInput,
  services: MediaAdderServices = pageMediaServices,
): MediaAdder {
  const momentId = moment.id;
  const isOwner = moment.user_id === userId;
  const [own, setMedia] = useState(() => momentMedia(moment));
  const media = held?.media ?? own;
  // Kept beyond teardown: an announcement merges into the newest list known here.
  const latestMedia = useRef(media);
  const onMediaChangeRef = useRef(onMediaChange);
  const onMediaItemRef = useRef(held?.onMediaItem);
  useEffect(() => {
    onMediaChangeRef.current = onMediaChange;
    onMediaItemRef.current = held?.onMediaItem;
  });
  const [collaboratorCanAdd, setCollaboratorCanAdd] = useState(false);
  const canAdd = isOwner || collaboratorCanAdd;
  const [notice, setNotice] = useState<string | undefined>();
  const noticeRef = useRef<Notice | undefined>(undefined);

  const pending = useSyncExternalStore(subscribePendingUploads, () => getPendingUploads(momentId));

  useEffect(() => {
    let mounted = true;
    const shown = new Notice((text) => {
      if (mounted) setNotice(text);
    });
    noticeRef.current = shown;
    const stopEvents = onUploadEvent((event) => {
      if (event.momentId !== momentId) return;
      // The editor's own list is the newest one: the item is merged there, at once.
      const hand = onMediaItemRef.current;
      if (hand) {
        if (mounted) hand(event.item);
        return;
      }
      latestMedia.current = mergeMediaItem(latestMedia.current, event.item);
      if (!mounted) return;
      setMedia(latestMedia.current);
      onMediaChangeRef.current(latestMedia.current);
    });
    followUnfinishedVideos(momentId, latestMedia.current, userId, services);
    if (!isOwner) {
      services.listCollaborators(momentId).then(
        (rows) => {
          if (mounted) setCollaboratorCanAdd(collaboratorMayAdd(rows, userId));
        },
        () => undefined,
      );
    }
    return () => {
      mounted = false;
      stopEvents();
      shown.dispose();
      if (noticeRef.current === shown) noticeRef.current = undefined;
    };
  }, [momentId, userId, isOwner, services]);

  const addFiles = useCallback(
    async (files: readonly File[]) => {
      if (!canAdd) return;
      await addMediaFiles(files, {
        momentId,
        userId,
        services,
        // A file that fails after the editor has gone leaves no notice behind.
        notify: (text) => noticeRef.current?.set(text),
      });
    },
    [canAdd, momentId, userId, services],
  );

  const slides = useMemo(() => buildSlides(media, pending), [media, pending]);
  return { slides, canAdd, addFiles, notice };
}
