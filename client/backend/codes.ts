// The error codes and HTTP statuses the client tells apart, and what each means for the
// user. Database codes are PostgreSQL SQLSTATE values as the REST interface reports them.

import type { ErrorTexts } from '../core/errorText';
import { errorCode } from '../core/failures';
import type { FunctionFailure } from './functions';

/** `send_message` answers that are outcomes, not faults. */
export const SEND_MESSAGE_CODES = {
  /** The message id exists already: read it back and count it as sent. */
  alreadyStored: '23505',
  /** A file named in the call is not in storage: upload the message's files again. */
  objectMissing: 'P0002',
} as const;

/**
 * Answers that say "not now" rather than "no": the database is out of reach or restarting,
 * a gateway on the way has no answer, the access token needs its refresh, or the server
 * asks to be tried again. An outbox entry that meets one stays queued.
 */
export const PASSING_STATUSES: ReadonlySet<number> = new Set([401, 408, 429, 502, 503, 504]);

/** Database and REST codes of trouble that passes, whatever the status says. */
const PASSING_CODES: ReadonlySet<string> = new Set([
  'PGRST000', // the database is out of reach
  'PGRST001',
  'PGRST002',
  'PGRST003', // every connection is taken
  '40001', // serialisation failure: try the transaction again
  '40P01', // deadlock
  '53300', // too many connections
  '57P01', // the server is shutting down
  '57P02',
  '57P03', // the server is starting up
]);

/**
 * Whether a failed answer is trouble that passes. `status` is the answer's HTTP status
 * (none when nothing came back). A body that was not the server's JSON (a gateway's page)
 * carries no code: with a 5xx status that counts as passing too.
 */
export function isPassingServerTrouble(failure: unknown, status: number | undefined): boolean {
  const code = errorCode(failure);
  if (code !== undefined && (PASSING_CODES.has(code) || code.startsWith('08'))) return true;
  if (status === undefined) return false;
  return PASSING_STATUSES.has(status) || (code === undefined && status >= 500);
}

export const SEND_MESSAGE_TEXTS: ErrorTexts = {
  '42501': "You can't post in this conversation right now.",
  '23514': 'The message is too long.',
  '22023': "The message couldn't be sent as it is.",
};

/** A channel insert answering this was a repeated attempt: the channel exists. */
export const CREATE_CHANNEL_EXISTS = '23505';

export const CREATE_CHANNEL_TEXTS: ErrorTexts = {
  '23514': 'Use 1 to 60 characters for the name and at most 250 for the topic.',
};

export const ACCEPT_INVITE_TEXTS: ErrorTexts = {
  '42501': 'That invite code is wrong, has expired or has already been used. Ask for a new one.',
};

export const CREATE_INVITE_TEXTS: ErrorTexts = {
  '42501': "Only the channel's owner and admins can invite",
};

export const PROFILE_UPDATE_TEXTS: ErrorTexts = {
  '23514': 'Use 1 to 80 characters.',
};

/** Sentences for failed function calls; connection failures are worded by the caller. */
export type FunctionTexts = Readonly<
  Partial<Record<Exclude<FunctionFailure, 'connection'>, string>>
> & {
  readonly failed: string;
};

export const CALL_TOKEN_TEXTS: FunctionTexts = {
  forbidden: 'Only members of this conversation can join its call.',
  'not-configured': "Calls aren't set up on the server yet.",
  server: "The server can't start calls right now. Try again later.",
  failed: "The call couldn't start. Try again.",
};

export const DELETE_CHANNEL_TEXTS: FunctionTexts = {
  forbidden: "Only the channel's owner can delete it.",
  server: "The server can't delete channels right now. Nothing was deleted; try again later.",
  failed: "The channel couldn't be deleted. Try again.",
};

export const DELETE_FILE_TEXTS: FunctionTexts = {
  forbidden: 'Only the person who sent a file can delete it.',
  server: "The server can't delete files right now. Nothing was deleted; try again later.",
  failed: "The file couldn't be deleted. Try again.",
};

/**
 * The sentence for a failed function call that reached the function, or null for a
 * connection failure (which the caller words). Outside call-token a 503 is a server
 * failure whatever its body says.
 */
export function functionFailureText(kind: FunctionFailure, texts: FunctionTexts): string | null {
  if (kind === 'connection') return null;
  if (kind === 'not-configured' && texts['not-configured'] === undefined) {
    return texts.server ?? texts.failed;
  }
  return texts[kind] ?? texts.failed;
}
