// Messages: the message record and its order, the paged reads, the device copy of each
// conversation's newest messages, the outbox with its delivery labels, and the sign-out
// confirmation. The text format is in ./format.

export {
  compareMessages,
  mergeMessages,
  messageFromRow,
  withAttachment,
  type Attachment,
  type Message,
} from './message';
export { fetchOne, latest, newer, older, type MessagePage } from './messageService';
export { CACHED_MESSAGES, readCache, removeCache, writeCache } from './messageCache';
export {
  deviceServices,
  Outbox,
  OUTBOX_POLL_MS,
  type OutboxCallbacks,
  type OutboxServices,
  type OutgoingFile,
} from './outbox';
export type { OutboxEntry, OutboxFile, OutboxState } from './outboxFormat';
export { sendMessage, type SendOutcome } from './messageService';
export {
  lastOwnMessageId,
  outboxLabel,
  sentLabel,
  type DeliveryLabel,
  type DeliveryTone,
  type UploadProgress,
} from './labels';
export { pendingCount, signOutQuestion } from './signOut';
