// One place that classifies failures. A "failure" is whatever a rejected request or a
// backend answer gives: an Error thrown by the web view, an error object of one of the
// backend client's layers, or a plain record parsed from an error body.

import { isAuthRetryableFetchError } from '@supabase/supabase-js';
import { asObject as fields, textOf as str } from './guards';

export function isTimeout(failure: unknown): boolean {
  return fields(failure)?.name === 'TimeoutError';
}

// fetch() rejects with a TypeError whose wording depends on the engine: Chromium says
// "Failed to fetch", Firefox "NetworkError when attempting to fetch resource.", Node
// "fetch failed".
function isTransportFailure(failure: unknown): boolean {
  const f = fields(failure);
  return f !== null && f.name === 'TypeError' && /fetch|network/i.test(str(f.message));
}

// The table client turns a rejected fetch into an answer with an empty code and the
// message "<name>: <message>" of the transport failure ("FetchError" when it had no name).
const TABLE_TRANSPORT_MESSAGE = /^(TypeError|FetchError):/;

// The realtime client reports a connection that could not be made or was lost as an Error
// of its own ("channel error: transport failure", with the socket's event as its cause),
// or as the socket's abnormal closing (code 1006).
const REALTIME_TRANSPORT = /^(channel error: (transport failure|connection lost)|socket closed: 1006\b)/;

/** The server was not reached, or did not answer. */
export function isUnreachable(failure: unknown): boolean {
  const f = fields(failure);
  if (f === null) return false;
  if (isTimeout(f)) return true;
  if (f.name === 'Error' && REALTIME_TRANSPORT.test(str(f.message))) return true;
  if (isAuthRetryableFetchError(f)) return true;
  if (isTransportFailure(f)) return true;
  if (str(f.code) === '' && TABLE_TRANSPORT_MESSAGE.test(str(f.message))) return true;
  // The function and storage clients wrap the transport failure in their own error
  // ("Failed to send a request to the Edge Function") and keep the original beside it.
  if (f.name === 'FunctionsFetchError' && isTransportFailure(f.context)) return true;
  if (f.name === 'StorageUnknownError' && isTransportFailure(f.originalError)) return true;
  return false;
}

/** The backend's error code ("invalid_credentials", "23505", "42501", …), if any. */
export function errorCode(failure: unknown): string | undefined {
  const code = fields(failure)?.code;
  return typeof code === 'string' && code !== '' ? code : undefined;
}

/** The status of a serverless function's HTTP answer carried by the failure, if any. */
export function httpStatus(failure: unknown): number | undefined {
  const context = fields(fields(failure)?.context);
  if (context === null) return undefined;
  const status = context.status;
  return typeof status === 'number' &&
    typeof context.headers === 'object' &&
    context.headers !== null
    ? status
    : undefined;
}
