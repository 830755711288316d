// The database functions the client calls, each bounded by the request time-out.

import { backendClient } from './client';
import { request, type Answer } from './request';
import { RPC } from './names';
import { toConversationSummary, type ConversationSummary } from './overview';
import { parseMessageRow, type MessageRow } from './rows';

/**
 * Every conversation the user belongs to. Rows the client does not show (another kind, an
 * odd shape) are dropped; the others still come.
 */
export function conversationOverview(): Promise<Answer<ConversationSummary[]>> {
  return request(
    'conversation overview',
    () => backendClient().rpc(RPC.conversationOverview),
    (data) => {
      if (!Array.isArray(data)) return null;
      const out: ConversationSummary[] = [];
      for (const row of data) {
        const summary = toConversationSummary(row);
        if (summary) out.push(summary);
      }
      return out;
    },
  );
}

/** One file of a message, as `send_message` names it; the server fills in type and size. */
export interface SentAttachment {
  storage_path: string;
  preview_path: string | null;
  file_name: string;
}

export interface SendMessageParams {
  /** Made on the device when the message was queued, reused on every retry. */
  id: string;
  conversationId: string;
  body: string;
  /** When the user pressed send, ISO 8601. */
  clientSentAt: string;
  attachments: readonly SentAttachment[];
}

/**
 * Stores a message. The stored row comes back without its files. A repeated call with the
 * same id answers 23505, a file missing in storage P0002 (see SEND_MESSAGE_CODES).
 */
export function sendMessage(params: SendMessageParams): Promise<Answer<MessageRow>> {
  return request(
    'stored message',
    () =>
      backendClient().rpc(RPC.sendMessage, {
        p_id: params.id,
        p_conversation_id: params.conversationId,
        p_body: params.body,
        p_client_sent_at: params.clientSentAt,
        p_attachments: params.attachments.map((a) => ({
          storage_path: a.storage_path,
          preview_path: a.preview_path,
          file_name: a.file_name,
        })),
      }),
    // A function returning one row answers with that row; a set would come as a list of one.
    (data) => parseMessageRow(Array.isArray(data) && data.length === 1 ? data[0] : data),
  );
}

/** An invite code as people type it, in the form the server compares: no white space or dashes, lower case. */
export function normalizeInviteCode(code: string): string {
  return code.replace(/[\s-]/g, '').toLowerCase();
}

/**
 * Joins the conversation of an invite code and gives its id. A wrong, expired or used-up
 * code answers 42501; an empty answer counts as a failure.
 */
export function acceptInvite(code: string): Promise<Answer<string>> {
  return request(
    'conversation id',
    () => backendClient().rpc(RPC.acceptInvite, { code: normalizeInviteCode(code) }),
    (data) => (typeof data === 'string' && data !== '' ? data : null),
  );
}

const INVITE_CODE = /^[0-9a-f]{32}$/;

/**
 * A new invite code for a channel, usable `maxUses` times for `validForDays` days. Answers
 * 42501 when the user is not the channel's owner or an admin.
 */
export function createInvite(
  conversationId: string,
  maxUses: number,
  validForDays: number,
): Promise<Answer<string>> {
  return request(
    'invite code',
    () =>
      backendClient().rpc(RPC.createInvite, {
        conv: conversationId,
        max_uses: maxUses,
        valid_for: `${validForDays} days`,
      }),
    (data) => (typeof data === 'string' && INVITE_CODE.test(data) ? data : null),
  );
}
