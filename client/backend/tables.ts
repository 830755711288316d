// The table requests of the client, one function per request. Each goes through the
// backend client, is bounded by the request time-out, and checks the rows it gets back.
// The row-level policies on the server answer every read with the rows of the user's own
// conversations only.

import { asRecord, isString } from '../core/guards';
import { backendClient } from './client';
import { request, nothing, type Answer } from './request';
import { keysetFilter, quoteFilterValue } from './filters';
import { COLUMNS, PAGE, TABLE, pageLimit } from './names';
import {
  parseChannelRow,
  parseFileStillThereRow,
  parseList,
  parseRowPage,
  parseCallParticipantRow,
  parseMemberRow,
  parseMessageRow,
  parseProfileRow,
  parseSharedFileRow,
  type CallParticipantRow,
  type ChannelRow,
  type FileStillThereRow,
  type MemberRow,
  type MessageRow,
  type ProfileRow,
  type RowPage,
  type SharedFileRow,
} from './rows';

const table = (name: string) => backendClient().from(name);

// ---------------------------------------------------------------------------------------
// profiles

/** The user's own profile: exactly one row. */
export function ownProfile(userId: string): Promise<Answer<ProfileRow>> {
  return request(
    'profile row',
    () => table(TABLE.profiles).select(COLUMNS.profile).eq('id', userId).single(),
    parseProfileRow,
  );
}

/** Renames the user (the name trimmed); the server refuses a length outside 1 to 80 with 23514. */
export function renameProfile(userId: string, displayName: string): Promise<Answer<ProfileRow>> {
  return request(
    'profile row',
    () =>
      table(TABLE.profiles)
        .update({ display_name: displayName.trim() })
        .eq('id', userId)
        .select(COLUMNS.profile)
        .single(),
    parseProfileRow,
  );
}

/** Sets or clears (null) the object path of the user's picture in bucket `avatars`. */
export function setAvatarPath(userId: string, path: string | null): Promise<Answer<ProfileRow>> {
  return request(
    'profile row',
    () =>
      table(TABLE.profiles)
        .update({ avatar_path: path })
        .eq('id', userId)
        .select(COLUMNS.profile)
        .single(),
    parseProfileRow,
  );
}

/**
 * Display names by user id. Ids missing from the answer stay unnamed; an empty list is
 * answered without a request.
 */
export async function displayNames(
  userIds: readonly string[],
): Promise<Answer<Map<string, string>>> {
  const ids = [...new Set(userIds)];
  if (ids.length === 0) return { data: new Map(), error: null };
  return request(
    'display names',
    () => table(TABLE.profiles).select(COLUMNS.displayName).in('id', ids).limit(ids.length),
    (data) => {
      if (!Array.isArray(data)) return null;
      const names = new Map<string, string>();
      for (const row of data) {
        const r = asRecord(row);
        // One odd row does not cost the others their names.
        if (r && isString(r.id) && isString(r.display_name)) {
          names.set(r.id, r.display_name);
        }
      }
      return names;
    },
  );
}

// ---------------------------------------------------------------------------------------
// conversations

export interface NewChannel {
  /** Made by the client before the first attempt and reused on every retry. */
  id: string;
  name: string;
  topic: string | null;
  createdBy: string;
}

/**
 * Creates a channel; its creator becomes its owner on the server. A repeated attempt with
 * the same id answers 23505 (see CREATE_CHANNEL_CODES).
 */
export function createChannel(channel: NewChannel): Promise<Answer<true>> {
  return request(
    'channel insert answer',
    () =>
      table(TABLE.conversations).insert({
        id: channel.id,
        kind: 'channel',
        name: channel.name,
        topic: channel.topic,
        created_by: channel.createdBy,
      }),
    nothing,
  );
}

/** The channel an accepted invite led to: exactly one row. */
export function channelAfterInvite(conversationId: string): Promise<Answer<ChannelRow>> {
  return request(
    'channel row',
    () =>
      table(TABLE.conversations)
        .select(COLUMNS.channelAfterInvite)
        .eq('id', conversationId)
        .single(),
    parseChannelRow,
  );
}

// ---------------------------------------------------------------------------------------
// conversation_members

export function listMembers(conversationId: string): Promise<Answer<MemberRow[]>> {
  return request(
    'member rows',
    () =>
      table(TABLE.members)
        .select(COLUMNS.member)
        .eq('conversation_id', conversationId)
        .limit(PAGE.members),
    (data) => parseList(data, parseMemberRow, 'member row'),
  );
}

/** Moves the user's read mark to `readAt`, never backwards: the filter leaves a newer mark alone. */
export function markRead(
  conversationId: string,
  userId: string,
  readAt: string,
): Promise<Answer<true>> {
  return request(
    'mark-read answer',
    () =>
      table(TABLE.members)
        .update({ last_read_at: readAt })
        .eq('conversation_id', conversationId)
        .eq('user_id', userId)
        .or(`last_read_at.is.null,last_read_at.lt.${quoteFilterValue(readAt)}`),
    nothing,
  );
}

/**
 * Removes member `userId` (or the user, leaving). Gives the removed user ids: an empty
 * list means the server's policy refused the removal.
 */
export function removeMember(conversationId: string, userId: string): Promise<Answer<string[]>> {
  return request(
    'removed member rows',
    () =>
      table(TABLE.members)
        .delete()
        .eq('conversation_id', conversationId)
        .eq('user_id', userId)
        .select(COLUMNS.removedMember),
    (data) =>
      parseList(
        data,
        (row) => {
          const id = asRecord(row)?.user_id;
          return isString(id) ? id : null;
        },
        'removed member row',
      ),
  );
}

// ---------------------------------------------------------------------------------------
// messages

/** A known message that a page read continues from. */
export interface MessageKey {
  createdAt: string;
  id: string;
}

const messagePage = (data: unknown) =>
  parseRowPage(data, PAGE.messages, parseMessageRow, 'message row');

/** The newest page (up to 50 rows), newest first. */
export function latestMessages(conversationId: string): Promise<Answer<RowPage<MessageRow>>> {
  return request(
    'message rows',
    () =>
      table(TABLE.messages)
        .select(COLUMNS.message)
        .eq('conversation_id', conversationId)
        .order('created_at', { ascending: false })
        .order('id', { ascending: false })
        .limit(pageLimit(PAGE.messages)),
    messagePage,
  );
}

/** The page before the oldest known message, newest first. */
export function olderMessages(
  conversationId: string,
  oldest: MessageKey,
): Promise<Answer<RowPage<MessageRow>>> {
  return request(
    'message rows',
    () =>
      table(TABLE.messages)
        .select(COLUMNS.message)
        .eq('conversation_id', conversationId)
        .or(keysetFilter('before', oldest.createdAt, oldest.id))
        .order('created_at', { ascending: false })
        .order('id', { ascending: false })
        .limit(pageLimit(PAGE.messages)),
    messagePage,
  );
}

/** The page after the newest known message, oldest first. */
export function newerMessages(
  conversationId: string,
  newest: MessageKey,
): Promise<Answer<RowPage<MessageRow>>> {
  return request(
    'message rows',
    () =>
      table(TABLE.messages)
        .select(COLUMNS.message)
        .eq('conversation_id', conversationId)
        .or(keysetFilter('after', newest.createdAt, newest.id))
        .order('created_at', { ascending: true })
        .order('id', { ascending: true })
        .limit(pageLimit(PAGE.messages)),
    messagePage,
  );
}

/** The message with that id, or null when there is none the user may read. */
export function messageById(messageId: string): Promise<Answer<MessageRow | null>> {
  return request(
    'message row',
    () => table(TABLE.messages).select(COLUMNS.message).eq('id', messageId).maybeSingle(),
    (data) => (data === null ? { row: null } : wrap(parseMessageRow(data))),
  ).then(unwrap);
}

/** Whether a message still carries its files, and when it was deleted; null when it is gone. */
export function fileStillThere(messageId: string): Promise<Answer<FileStillThereRow | null>> {
  return request(
    'message row',
    () => table(TABLE.messages).select(COLUMNS.fileStillThere).eq('id', messageId).maybeSingle(),
    (data) => (data === null ? { row: null } : wrap(parseFileStillThereRow(data))),
  ).then(unwrap);
}

// `request` reads null as "not what was asked for"; a row that may be absent travels wrapped.
function wrap<T>(row: T | null): { row: T } | null {
  return row === null ? null : { row };
}

function unwrap<T>(answer: Answer<{ row: T | null }>): Answer<T | null> {
  return answer.error === null ? { data: answer.data.row, error: null } : answer;
}

// ---------------------------------------------------------------------------------------
// message_attachments

/** A shared file that a page read continues from. */
export interface SharedFileKey {
  createdAt: string;
  id: string;
}

/**
 * A page (up to 30) of the conversation's files whose message is not deleted, newest
 * first; with `before`, only those before that file.
 */
export function sharedFiles(
  conversationId: string,
  before?: SharedFileKey,
): Promise<Answer<RowPage<SharedFileRow>>> {
  return request(
    'shared file rows',
    () => {
      let query = table(TABLE.attachments)
        .select(COLUMNS.sharedFile)
        .eq('conversation_id', conversationId)
        .is('messages.deleted_at', null);
      if (before) query = query.or(keysetFilter('before', before.createdAt, before.id));
      return query
        .order('created_at', { ascending: false })
        .order('id', { ascending: false })
        .limit(pageLimit(PAGE.sharedFiles));
    },
    (data) => parseRowPage(data, PAGE.sharedFiles, parseSharedFileRow, 'shared file row'),
  );
}

// ---------------------------------------------------------------------------------------
// call_participants

/** Everyone in a call of a conversation the user may see. */
export function activeCalls(): Promise<Answer<CallParticipantRow[]>> {
  return request(
    'call participant rows',
    () =>
      table(TABLE.callParticipants)
        .select(COLUMNS.activeCall)
        .is('left_at', null)
        .limit(PAGE.activeCalls),
    (data) => parseList(data, parseCallParticipantRow, 'call participant row'),
  );
}
