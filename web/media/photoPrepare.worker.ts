// The page's photo preparation (decode, scale, JPEG and BlurHash) on a thread of its own.
import { preparePickedPhoto } from './photoPrepare.ts';

export interface PrepareRequest {
  id: number;
  file: Blob;
}

export type PrepareReply =
  | { id: number; jpeg: Blob; blurhash: string | undefined }
  | { id: number; error: { name: string; message: string } };

self.onmessage = async ({ data }: MessageEvent<PrepareRequest>) => {
  let reply: PrepareReply;
  try {
    const { jpeg, blurhash } = await preparePickedPhoto(data.file);
    reply = { id: data.id, jpeg, blurhash };
  } catch (error) {
    const { name, message } =
      error instanceof Error ? error : { name: 'Error', message: String(error) };
    reply = { id: data.id, error: { name, message } };
  }
  self.postMessage(reply);
};
