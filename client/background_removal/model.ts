// The background-removal model as the device keeps it: which files make it, how they are
// cut into download pieces, and the Cache Storage keys of whole files and pieces. Shared
// by the download (main thread) and the worker's loading hook, so both name an entry the
// same way.

export interface ModelFile {
  /** The file's path inside the model's folder ("onnx/model_fp16.onnx"). */
  readonly path: string;
  /** Its exact size; a download that gives anything else is broken. */
  readonly bytes: number;
}

export interface ModelManifest {
  /** The model's id, also its folder in bucket `ml-models`. */
  readonly id: string;
  /** The files in download order. */
  readonly files: readonly ModelFile[];
}

/** IS-Net general use, half-precision weights. */
export const MODEL: ModelManifest = {
  id: 'isnet-general/440dea96',
  files: [
    { path: 'config.json', bytes: 27 },
    { path: 'preprocessor_config.json', bytes: 339 },
    { path: 'onnx/model_fp16.onnx', bytes: 88152708 },
  ],
};

/** The side of the square picture the model takes and the mask it gives. */
export const INPUT_SIZE = 1024;
export const MODEL_CACHE_NAME = 'tessivo-ml-models';
/** Bytes per download request and per stored piece. */
export const PIECE_SIZE = 4194304;
/** How long a download that lost its connection waits before it tries again. */
export const RETRY_WAIT_MS = 30000;

/**
 * The origin of the cache keys: an address that can never resolve (".invalid" is
 * reserved), so nothing can ever be fetched from it. The worker's loading hook maps it to
 * the cache entries.
 */
export const PLACEHOLDER_ORIGIN = 'https://models.tessivo.invalid/';

export function totalBytes(manifest: ModelManifest): number {
  return manifest.files.reduce((sum, file) => sum + file.bytes, 0);
}

/** The key of a whole file's entry. */
export function fileKey(manifest: ModelManifest, path: string): string {
  return `${PLACEHOLDER_ORIGIN}${manifest.id}/${path}`;
}

/** The key of piece `n` (from 0) of a file still being downloaded. */
export function pieceKey(manifest: ModelManifest, path: string, n: number): string {
  return `${fileKey(manifest, path)}?piece=${n}`;
}

/** How many pieces a file of `bytes` takes. */
export function pieceCount(bytes: number): number {
  return Math.ceil(bytes / PIECE_SIZE);
}

/** The inclusive byte range of piece `n` of a file of `bytes`. */
export function pieceRange(n: number, bytes: number): { start: number; end: number } {
  const start = n * PIECE_SIZE;
  return { start, end: Math.min(start + PIECE_SIZE, bytes) - 1 };
}

/** The bytes that the first `k` pieces of a file of `bytes` hold. */
export function leadingBytes(k: number, bytes: number): number {
  return Math.min(k * PIECE_SIZE, bytes);
}
