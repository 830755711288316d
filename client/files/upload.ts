// The resumable upload engine: one Blob to one object of bucket `attachments` over tus
// 1.0.0, in pieces of 6 MiB, so a broken link costs at most the piece in flight and an
// upload carries on after a restart. tus-js-client does the protocol; this module sets it
// up, decides what a failure means, and never throws.
//
// What survives a restart is the library's resume record in local storage ("tus::" + the
// fingerprint + "::" + a random number, holding the upload's URL on the server). The
// fingerprint is the object path: the library's own is built from the file's name, type,
// size and date, which a Blob read back from the device does not keep.

import type { DetailedError, Upload } from 'tus-js-client';
import {
  RESUMABLE_UPLOAD_HEADERS,
  RESUMABLE_UPLOAD_PATH,
  UPLOAD_STATUS,
  accessToken,
  removeAttachments,
  resumableUploadMetadata,
} from '../backend/storage';
import { projectEndpoint } from '../core/config';
import { logError } from '../core/log';

/** Bytes per request body. */
export const PIECE_SIZE = 6291456;
/** Waits before the retries within one upload; the count starts again when bytes got through. */
export const RETRY_DELAYS: readonly number[] = [0, 3000, 10000];
export const FINGERPRINT_PREFIX = 'tessivo-upload:';

export type UploadOutcome =
  /** The object is complete on the server, also when it was there already. */
  | { kind: 'done' }
  /** Not now: try again later with the same path; the server keeps what it has. */
  | { kind: 'retry' }
  /** The server will not take the file; `reason` is for the user. */
  | { kind: 'refused'; reason: string };

export interface UploadHandle {
  readonly result: Promise<UploadOutcome>;
  /**
   * Aborts the request in flight and any waiting retry, keeps the server's upload and the
   * resume record, and settles `result` with `retry` if it has not settled yet.
   */
  stop(): void;
}

export const REFUSED_TEXTS = {
  forbidden: "You can't share files in this conversation right now.",
  tooLarge: 'The file is larger than 25 MB.',
  other: 'The server refused the file.',
} as const;

const DONE: UploadOutcome = { kind: 'done' };
const RETRY: UploadOutcome = { kind: 'retry' };

export function uploadFingerprint(path: string): string {
  return FINGERPRINT_PREFIX + path;
}

// The protocol library is loaded with the first upload, not with the program: most starts
// send no file, and it is a tenth of the program's code.
let library: Promise<typeof import('tus-js-client')> | null = null;
const loadLibrary = () => (library ??= import('tus-js-client'));

/**
 * A failure the library reports for a request (its DetailedError, which carries the
 * request and the response), told by its shape so that telling needs no loaded library.
 */
function isRequestFailure(failure: unknown): failure is DetailedError {
  return failure instanceof Error && 'originalRequest' in failure;
}

/**
 * The HTTP status of the response a failure came with; undefined when the failure did not
 * come from a request, or the request got no answer (status 0).
 */
export function failedStatus(failure: unknown): number | undefined {
  if (!isRequestFailure(failure) || !failure.originalRequest) return undefined;
  const status = failure.originalResponse?.getStatus();
  return typeof status === 'number' && status > 0 ? status : undefined;
}

/** The method of the request a failure came with (POST creates, HEAD asks, PATCH sends). */
export function failedMethod(failure: unknown): string | undefined {
  if (!isRequestFailure(failure) || !failure.originalRequest) return undefined;
  return failure.originalRequest.getMethod();
}

/**
 * Trouble that may pass: no answer, an expired token, a time-out, the upload locked (the
 * request a broken link cut off still holds it on the server for a moment), throttling,
 * the server; and a piece sent at an offset the server no longer has (409 to anything
 * but the creation: a piece cut off, or sent again by the browser, got further than the
 * client knew), which the next attempt's HEAD puts right.
 */
export function isPassingTrouble(status: number | undefined, method?: string): boolean {
  return (
    status === undefined ||
    status === 401 ||
    status === 408 ||
    (status === UPLOAD_STATUS.exists && method !== 'POST') ||
    status === UPLOAD_STATUS.locked ||
    status === 429 ||
    status >= 500
  );
}

/** What a failed upload (after the library's own retries) means for the outbox. */
export function outcomeOfStatus(status: number | undefined, method?: string): UploadOutcome {
  // Uploads never overwrite: a creation refused because the object exists is this one,
  // finished earlier.
  if (status === UPLOAD_STATUS.exists && method === 'POST') return DONE;
  if (isPassingTrouble(status, method)) return RETRY;
  return { kind: 'refused', reason: refusedReason(status) };
}

function refusedReason(status: number | undefined): string {
  if (status === UPLOAD_STATUS.forbidden) return REFUSED_TEXTS.forbidden;
  if (status === UPLOAD_STATUS.tooLarge) return REFUSED_TEXTS.tooLarge;
  return REFUSED_TEXTS.other;
}

/**
 * Starts uploading `blob` to `path` and answers at once with the handle. Progress is the
 * number of this blob's bytes sent so far; it may repeat and step back after a retry.
 */
export function start(
  path: string,
  blob: Blob,
  contentType: string,
  onProgress: (sent: number) => void,
): UploadHandle {
  let settled = false;
  let resolveResult!: (outcome: UploadOutcome) => void;
  const result = new Promise<UploadOutcome>((resolve) => (resolveResult = resolve));
  const settle = (outcome: UploadOutcome) => {
    if (settled) return;
    settled = true;
    resolveResult(outcome);
  };

  let upload: Upload | null = null;
  let stopped = false;
  loadLibrary()
    .then(({ Upload }) => {
      if (stopped) return;
      const endpoint = projectEndpoint(RESUMABLE_UPLOAD_PATH);
      const started = new Upload(blob, {
        endpoint: endpoint.url,
        chunkSize: PIECE_SIZE,
        retryDelays: [...RETRY_DELAYS],
        uploadDataDuringCreation: true,
        storeFingerprintForResuming: true,
        removeFingerprintOnSuccess: true,
        fingerprint: () => Promise.resolve(uploadFingerprint(path)),
        headers: { apikey: endpoint.key, ...RESUMABLE_UPLOAD_HEADERS },
        metadata: resumableUploadMetadata(path, contentType),
        // Read before every request: a token refreshed during a long upload is picked up
        // by the next piece.
        onBeforeRequest: async (request) => {
          const token = await accessToken();
          if (token !== null) request.setHeader('Authorization', `Bearer ${token}`);
        },
        onShouldRetry: (failure) => isPassingTrouble(failedStatus(failure), failedMethod(failure)),
        onProgress: (sent) => {
          if (!settled) onProgress(sent);
        },
        onSuccess: () => settle(DONE),
        onError: (failure) => {
          const outcome = outcomeOfStatus(failedStatus(failure), failedMethod(failure));
          if (outcome.kind === 'refused') logError('upload', failure);
          // A failure that did not come from a request (the file could not be read) is
          // trouble of our own: worth a log line, and worth another try later.
          else if (!isRequestFailure(failure)) logError('upload.start', failure);
          settle(outcome);
        },
      });
      upload = started;
      return started.findPreviousUploads().then((previous) => {
        if (stopped) return;
        // An upload the server has already begun goes on from the server's offset (HEAD).
        const record = previous[0];
        if (record) started.resumeFromPreviousUpload(record);
        started.start();
      });
    })
    .catch((error: unknown) => {
      // The library could not be loaded, the upload not made, or the stored records not read.
      logError('upload.start', error);
      settle(RETRY);
    });

  return {
    result,
    stop() {
      stopped = true;
      void upload?.abort(false).catch(() => undefined);
      settle(RETRY);
    },
  };
}

/**
 * Removes objects uploaded for a message that was then discarded, in one request; nothing
 * for an empty list. Failures are logged and otherwise of no consequence: the objects
 * only take room on the server. Callers need not wait.
 */
export async function removeUploads(paths: readonly string[]): Promise<void> {
  if (paths.length === 0) return;
  const answer = await removeAttachments(paths);
  if (answer.error !== null) logError('upload.remove', answer.error);
}
