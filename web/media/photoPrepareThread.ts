// A picked photo prepared off the page's thread. Decoding a very large photo (100 megapixels)
// takes seconds, and on the page's thread nothing would move meanwhile, not even the spinner
// that says the photo is being prepared. One worker serves every photo being prepared and ends
// when none is left; where no worker can run, the page prepares the photo itself.
import { readLocalFile, type LocalFile } from './files.ts';
import { preparePickedPhoto, type PreparedPhoto } from './photoPrepare.ts';
import type { PrepareReply, PrepareRequest } from './photoPrepare.worker.ts';

interface Waiting {
  resolve: (prepared: PreparedPhoto) => void;
  reject: (error: unknown) => void;
  file: Blob;
}

let worker: Worker | undefined;
let workerFailed = false;
let nextId = 0;
const waiting = new Map<number, Waiting>();

function settle(id: number, reply: PrepareReply) {
  const job = waiting.get(id);
  if (!job) return;
  waiting.delete(id);
  if ('error' in reply) {
    job.reject(Object.assign(new Error(reply.error.message), { name: reply.error.name }));
  } else {
    job.resolve({ jpeg: reply.jpeg, blurhash: reply.blurhash });
  }
  if (waiting.size === 0) stopWorker();
}

function stopWorker() {
  worker?.terminate();
  worker = undefined;
}

// The worker could not start or run: what it was given is prepared here instead.
function workerBroke() {
  workerFailed = true;
  stopWorker();
  const jobs = [...waiting.values()];
  waiting.clear();
  for (const job of jobs) preparePickedPhoto(job.file).then(job.resolve, job.reject);
}

function startWorker(): Worker | undefined {
  if (worker || workerFailed || typeof Worker === 'undefined') return worker;
  try {
    worker = new Worker(new URL('./photoPrepare.worker.ts', import.meta.url), { type: 'module' });
  } catch {
    workerFailed = true;
    return undefined;
  }
  worker.onmessage = ({ data }: MessageEvent<PrepareReply>) => settle(data.id, data);
  worker.onerror = workerBroke;
  worker.onmessageerror = workerBroke;
  return worker;
}

/** `preparePickedPhoto` on a worker's thread, or on the page's when no worker runs. */
export async function preparePickedPhotoOffThread(file: LocalFile): Promise<PreparedPhoto> {
  const blob = await readLocalFile(file);
  const thread = startWorker();
  if (!thread) return preparePickedPhoto(blob);
  return new Promise((resolve, reject) => {
    const id = (nextId += 1);
    waiting.set(id, { resolve, reject, file: blob });
    const request: PrepareRequest = { id, file: blob };
    thread.postMessage(request);
  });
}
