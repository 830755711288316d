// Every name the client uses on the backend: tables, database functions, serverless
// functions and storage buckets. Other modules reach the backend through the request
// functions of this folder and never spell one of these names themselves.

/** Tables in schema `public`. */
export const TABLE = {
  profiles: 'profiles',
  conversations: 'conversations',
  members: 'conversation_members',
  messages: 'messages',
  attachments: 'message_attachments',
  callParticipants: 'call_participants',
} as const;
export type TableName = (typeof TABLE)[keyof typeof TABLE];

/** Database functions, called as remote procedures. */
export const RPC = {
  conversationOverview: 'conversation_overview',
  sendMessage: 'send_message',
  acceptInvite: 'accept_invite',
  createInvite: 'create_invite',
} as const;

/** Serverless functions, invoked by name with a JSON body. */
export const FUNCTION = {
  callToken: 'call-token',
  deleteChannel: 'delete-channel',
  deleteFile: 'delete-file',
} as const;
export type FunctionName = (typeof FUNCTION)[keyof typeof FUNCTION];

/** Storage buckets. */
export const BUCKET = {
  attachments: 'attachments',
  avatars: 'avatars',
  mlModels: 'ml-models',
} as const;

/** Column lists of the reads, exactly as sent in `select`. */
export const COLUMNS = {
  profile: 'id, display_name, avatar_path',
  displayName: 'id, display_name',
  channelAfterInvite: 'id, name',
  member: 'user_id, role, last_read_at, joined_at',
  removedMember: 'user_id',
  /** Every message read selects exactly these, the files embedded. */
  message:
    'id, conversation_id, sender_id, body, reply_to, client_sent_at, created_at, edited_at, deleted_at, message_attachments(id, storage_path, preview_path, file_name, mime_type, size_bytes)',
  fileStillThere: 'deleted_at, message_attachments(storage_path)',
  sharedFile:
    'id, message_id, storage_path, preview_path, file_name, mime_type, size_bytes, created_at, messages!inner(sender_id, deleted_at)',
  activeCall: 'conversation_id, user_id, left_at',
} as const;

/**
 * Page sizes. A page request asks for one row more than it shows: the extra row only tells
 * that more exist.
 */
export const PAGE = {
  messages: 50,
  sharedFiles: 30,
  members: 500,
  activeCalls: 1000,
} as const;

/** The rows a page request asks for: one more than the page shows. */
export function pageLimit(pageSize: number): number {
  return pageSize + 1;
}
