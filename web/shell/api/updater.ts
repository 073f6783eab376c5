// The updater.
//
// `plugin:updater|check` takes `{}` and answers null (no update) or the update's metadata with
// a resource id `rid`. `plugin:updater|download_and_install` takes `{rid, onEvent}` (onEvent: a
// callback id from core.ts, the progress channel) and resolves once the update is installed;
// meanwhile the shell runs the channel with {event: "Started", data: {contentLength}},
// {event: "Progress", data: {chunkLength}} and {event: "Finished"}.
import { invoke, registerCallback, unregisterCallback } from './core.ts';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string;
  body?: string;
}

export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | undefined;
  readonly body: string | undefined;

  constructor(metadata: UpdateMetadata) {
    this.rid = metadata.rid;
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date;
    this.body = metadata.body;
  }

  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const channel = registerCallback((value) => onEvent?.(value as DownloadEvent));
    try {
      await invoke<void>('plugin:updater|download_and_install', {
        rid: this.rid,
        onEvent: channel,
      });
    } finally {
      unregisterCallback(channel);
    }
  }
}

export async function check(): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>('plugin:updater|check', {});
  return metadata ? new Update(metadata) : null;
}
