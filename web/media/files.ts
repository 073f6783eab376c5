// The file layer of the upload pipeline: local addresses (object URLs of picked files) read as
// blobs, measured, and sent to a remote address.

export async function blobFromUri(uri: string): Promise<Blob> {
  const response = await fetch(uri);
  return response.blob();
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

/** Size in bytes of the file at a local address; 0 when it cannot be read. */
export async function fileSize(uri: string): Promise<number> {
  const info = await getFileInfo(uri);
  return info.exists && typeof info.size === 'number' ? info.size : 0;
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
  localUri: string,
  options: UploadOptions = {},
): Promise<UploadResult> {
  let blob = await blobFromUri(localUri);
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
