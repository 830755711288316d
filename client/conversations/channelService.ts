// The channel operations the screens call: create, delete, remove a member, leave, make an
// invite code and join with one. None throws; each answers with an OpResult whose message
// is the sentence to show where the user acted. Refusals the server gives on purpose (a
// code that does not work, a removal the rules forbid) are answers, not faults, and are not
// logged; a link that is merely down is not logged either.

import { FunctionsError, FunctionsRelayError } from '@supabase/supabase-js';
import {
  ACCEPT_INVITE_TEXTS,
  CREATE_CHANNEL_EXISTS,
  CREATE_CHANNEL_TEXTS,
  CREATE_INVITE_TEXTS,
  DELETE_CHANNEL_TEXTS,
  functionFailureText,
} from '../backend/codes';
import {
  classifyFunctionFailure,
  deleteChannel as deleteChannelFunction,
} from '../backend/functions';
import { logFailure, UnexpectedAnswerError, valueOf, type Failure } from '../backend/request';
import { acceptInvite as acceptInviteCall, createInvite as createInviteCall } from '../backend/rpc';
import {
  channelAfterInvite,
  createChannel as insertChannel,
  removeMember as deleteMemberRow,
} from '../backend/tables';
import { ErrorText, type ErrorTexts } from '../core/errorText';
import { errorCode, isUnreachable } from '../core/failures';
import { logError } from '../core/log';
import { fail, ok, type OpResult } from '../core/opResult';

export const SERVICE_TEXT = {
  needsConnection: 'This needs a connection. ',
  deletingNeedsConnection: 'Deleting needs a connection. ',
  removeRefused: 'Only the owner or an admin can remove members, and not each other.',
  leaveRefused: "The owner can't leave their own channel; delete it instead.",
} as const;

const NAME_OR_TOPIC_LENGTH = '23514';
const NOT_ALLOWED = '42501';

/**
 * Creates a channel under the id the dialog drew. An earlier attempt with the same id that
 * got through (its answer lost on the way) makes this one answer 23505: the channel is
 * there, and that is success.
 */
export async function createChannel(
  userId: string,
  channelId: string,
  name: string,
  topic: string | null,
): Promise<OpResult<string>> {
  const answer = await insertChannel({ id: channelId, name, topic, createdBy: userId });
  if (answer.error === null) return ok(channelId);
  const code = errorCode(answer.error);
  if (code === CREATE_CHANNEL_EXISTS) return ok(channelId);
  if (code === NAME_OR_TOPIC_LENGTH) return fail(CREATE_CHANNEL_TEXTS[code]!);
  return refused('conversation.createChannel', answer);
}

/** Deletes a channel for everyone with its messages and files; only its owner may. */
export async function deleteChannel(conversationId: string): Promise<OpResult> {
  const answer = await deleteChannelFunction(conversationId);
  if (answer.error === null) return ok();
  const failure = answer.error;
  const offline = () => fail(SERVICE_TEXT.deletingNeedsConnection + ErrorText(failure));
  if (!(failure instanceof FunctionsError)) {
    // No answer at all (the time-out, a link that is down), or something thrown on the way.
    if (isUnreachable(failure)) return offline();
    logError('conversation.deleteChannel', failure);
    return fail(ErrorText(failure));
  }
  if (failure instanceof FunctionsRelayError) return offline();
  const kind = await classifyFunctionFailure(failure);
  if (kind === 'connection') return offline();
  if (kind === 'failed') logError('conversation.deleteChannel', failure);
  return fail(functionFailureText(kind, DELETE_CHANNEL_TEXTS) ?? DELETE_CHANNEL_TEXTS.failed);
}

/** Takes a plain member out of a channel; the server's rules decide, as the role rules do. */
export function removeMember(conversationId: string, memberId: string): Promise<OpResult> {
  return deleteMember(
    'conversation.removeMember',
    SERVICE_TEXT.removeRefused,
    conversationId,
    memberId,
  );
}

/** Takes the user out of a channel; its owner cannot leave it. */
export function leaveChannel(conversationId: string, userId: string): Promise<OpResult> {
  return deleteMember('conversation.leave', SERVICE_TEXT.leaveRefused, conversationId, userId);
}

// A refused delete is no error: the policy lets no row through, and the answer is empty.
async function deleteMember(
  context: string,
  refusedText: string,
  conversationId: string,
  userId: string,
): Promise<OpResult> {
  const answer = await deleteMemberRow(conversationId, userId);
  if (answer.error === null) return answer.data.length > 0 ? ok() : fail(refusedText);
  if (isUnreachable(answer.error)) {
    return fail(SERVICE_TEXT.needsConnection + ErrorText(answer.error));
  }
  return refused(context, answer);
}

/** A new invite code for the channel, usable `maxUses` times within `days` days. */
export async function createInvite(
  conversationId: string,
  maxUses: number,
  days: number,
): Promise<OpResult<string>> {
  const answer = await createInviteCall(conversationId, maxUses, days);
  if (answer.error === null) return ok(answer.data);
  if (errorCode(answer.error) === NOT_ALLOWED) return fail(CREATE_INVITE_TEXTS[NOT_ALLOWED]!);
  if (answer.error instanceof UnexpectedAnswerError) {
    logError('invite.create', new Error('no code returned'));
    return fail(ErrorText(answer.error));
  }
  return refused('invite.create', answer, CREATE_INVITE_TEXTS);
}

export interface JoinedChannel {
  conversationId: string;
  /** Null when the channel could not be read after joining. */
  name: string | null;
}

/**
 * Joins the channel of an invite code (typed or pasted in any grouping) and reads its name.
 * The join counts once it succeeded, even if the name cannot be read afterwards.
 */
export async function acceptInvite(typed: string): Promise<OpResult<JoinedChannel>> {
  const answer = await acceptInviteCall(typed);
  if (answer.error !== null) {
    if (errorCode(answer.error) === NOT_ALLOWED) return fail(ACCEPT_INVITE_TEXTS[NOT_ALLOWED]!);
    if (answer.error instanceof UnexpectedAnswerError) {
      logError('invite.accept', new Error('no id returned'));
      return fail(ErrorText(answer.error));
    }
    return refused('invite.accept', answer, ACCEPT_INVITE_TEXTS);
  }
  const conversationId = answer.data;
  const row = valueOf('invite.readConversation', await channelAfterInvite(conversationId));
  return ok({ conversationId, name: row?.name ?? null });
}

// The general rule for what is left: logged unless the link is down, worded for the user.
function refused<T>(
  context: string,
  failed: { error: Failure; thrown?: boolean },
  texts?: ErrorTexts,
): OpResult<T> {
  logFailure(context, failed);
  return fail(ErrorText(failed.error, texts));
}
