// The serverless functions, invoked by name with a JSON body and bounded by the request
// time-out. A status outside 2xx comes back as a failure carrying the HTTP response;
// `classifyFunctionFailure` tells the cases apart that the client words differently.

import { backendClient } from './client';
import { httpStatus } from '../core/failures';
import { asObject } from '../core/guards';
import { request, UnexpectedAnswerError, type Answer } from './request';
import { FUNCTION, type FunctionName } from './names';

function invoke<T>(
  name: FunctionName,
  body: Record<string, unknown>,
  read: (data: unknown) => T | null,
): Promise<Answer<T>> {
  return request(`${name} answer`, () => backendClient().functions.invoke(name, { body }), read);
}

export interface CallPass {
  /** The media server: `wss:`, or `ws:` on this machine only. */
  url: string;
  /** A JWT for the conversation's room, valid for 2 minutes. */
  token: string;
}

/**
 * A media-server address the client may connect to: `wss:` anywhere, plain `ws:` only on
 * this machine (the local backend), where nothing travels over a network.
 */
export function isAcceptableMediaUrl(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol === 'wss:') return true;
  return (
    parsed.protocol === 'ws:' &&
    (parsed.hostname === '127.0.0.1' || parsed.hostname === 'localhost')
  );
}

function isJwtShaped(token: string): boolean {
  const parts = token.split('.');
  return parts.length === 3 && parts.every((part) => part !== '');
}

/** A pass into the conversation's call; only members who may write get one (403 otherwise). */
export function callToken(conversationId: string): Promise<Answer<CallPass>> {
  return invoke(FUNCTION.callToken, { conversationId }, (data) => {
    const url = asObject(data)?.url;
    const token = asObject(data)?.token;
    if (typeof url !== 'string' || typeof token !== 'string') return null;
    return isAcceptableMediaUrl(url) && isJwtShaped(token) ? { url, token } : null;
  });
}

/** Deletes a channel with all its messages and files; only its owner may (403 otherwise). */
export function deleteChannel(conversationId: string): Promise<Answer<true>> {
  return invoke(FUNCTION.deleteChannel, { conversationId }, () => true);
}

export interface FileDeleted {
  /** Deleting the file also deleted the message that carried it. */
  messageDeleted: boolean;
}

/** Deletes a sent file and its preview; only its sender may (403 otherwise). */
export function deleteFile(attachmentId: string): Promise<Answer<FileDeleted>> {
  return invoke(FUNCTION.deleteFile, { attachmentId }, (data) => ({
    messageDeleted: asObject(data)?.messageDeleted === true,
  }));
}

/**
 * What a failed function call means for the user:
 * - `connection`: no HTTP answer (not reached, or the time-out); the caller words it;
 * - `forbidden`: 403;
 * - `not-configured`: 503 with `error` = `calls_not_configured` (call-token only);
 * - `server`: 502 or 503;
 * - `failed`: any other status, or an answer of the wrong shape.
 */
export type FunctionFailure = 'connection' | 'forbidden' | 'not-configured' | 'server' | 'failed';

export async function classifyFunctionFailure(failure: unknown): Promise<FunctionFailure> {
  if (failure instanceof UnexpectedAnswerError) return 'failed';
  const status = httpStatus(failure);
  if (status === undefined) return 'connection';
  if (status === 403) return 'forbidden';
  if (status === 503 && (await errorField(failure)) === 'calls_not_configured') {
    return 'not-configured';
  }
  if (status === 502 || status === 503) return 'server';
  return 'failed';
}

// The `error` field of the function's JSON answer, read from a copy of the response so
// that the caller can still read the body.
async function errorField(failure: unknown): Promise<unknown> {
  const response = asObject(failure)?.context;
  if (!(response instanceof Response)) return undefined;
  try {
    return asObject(await response.clone().json())?.error;
  } catch {
    return undefined;
  }
}
