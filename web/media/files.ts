// The file layer of the upload pipeline: a picked file, or a local address (an object URL of
// one) read as a blob, measured, and sent to a remote address.

/** A picked file itself, or the local address of one. */
export type LocalFile = Blob | string;

export async function blobFromUri(uri: string): Promise<Blob> {
  const response = await fetch(uri);
  return response.blob();
}

/** The file's bytes: a picked file as it is, an address read once. */
export function readLocalFile(file: LocalFile): Promise<Blob> {
  return typeof file === 'string' ? blobFromUri(file) : Promise.resolve(file);
}

export type FileInfo = { exists: true; size: number } | { exists: false };

export async function getFileInfo(uri: string): Promise<FileInfo> {
  try {
    const blob = await blobFromUri(uri);
    return { exists: true, size: blob.size };
  } catch {
    return { exists: false };
  }
}

export enum UploadType {
  /** The file as the raw request body. */
  BINARY_CONTENT = 0,
  /** A form with the file as its one entry. */
  MULTIPART = 1,
}

export interface UploadOptions {
  httpMethod?: string;
  uploadType?: UploadType;
  fieldName?: string;
  /** The type the sent file declares, whatever it really is. */
  mimeType?: string;
}

export interface UploadResult {
  status: number;
  body: string;
}

/** Sends a local file; an HTTP error status is a result, only a network failure rejects. */
export async function uploadFile(
  remoteUrl: string,
  local: LocalFile,
  options: UploadOptions = {},
): Promise<UploadResult> {
  let blob = await readLocalFile(local);
  if (options.mimeType !== undefined) blob = new Blob([blob], { type: options.mimeType });
  let body: BodyInit = blob;
  if (options.uploadType === UploadType.MULTIPART) {
    const form = new FormData();
    form.append(options.fieldName ?? 'file', blob, 'upload');
    body = form;
  }
  const response = await fetch(remoteUrl, { method: options.httpMethod ?? 'POST', body });
  return { status: response.status, body: await response.text() };
}
