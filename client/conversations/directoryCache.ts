// The directory's device copies, per user: the conversation list as last loaded (so the
// list shows at once, also offline), the selected conversation, and the private channel
// colours. The list is all or nothing: one damaged entry makes the whole copy count as
// absent, since a list with a silent hole in it would hide a conversation from the user.

import type { ConversationSummary } from '../backend';
import { DeviceCache, userKey, type DeviceCacheStore } from '../core/deviceCache';
import { asRecord, isStringOrNull, isStringOrNullOrMissing, parseAll } from '../core/guards';
import { removeCache } from '../messaging/messageCache';
import { markColoursJson, parseMarkColours, type MarkColour, type MarkColours } from './marks';

function parseSummary(value: unknown): ConversationSummary | null {
  const f = asRecord(value);
  if (
    !f ||
    typeof f.conversationId !== 'string' ||
    (f.kind !== 'channel' && f.kind !== 'dm') ||
    typeof f.role !== 'string' ||
    typeof f.unreadCount !== 'number' ||
    typeof f.memberCount !== 'number' ||
    !isStringOrNull(f.name) ||
    !isStringOrNull(f.topic) ||
    !isStringOrNull(f.lastReadAt) ||
    !isStringOrNull(f.lastMessageAt) ||
    !isStringOrNull(f.dmPartnerId) ||
    !isStringOrNull(f.dmPartnerName)
  ) {
    return null;
  }
  // Copies written before the creation time was kept have no such field.
  if (!isStringOrNullOrMissing(f.createdAt)) return null;
  return {
    conversationId: f.conversationId,
    kind: f.kind,
    name: f.name,
    topic: f.topic,
    role: f.role,
    lastReadAt: f.lastReadAt,
    lastMessageAt: f.lastMessageAt,
    unreadCount: f.unreadCount,
    memberCount: f.memberCount,
    dmPartnerId: f.dmPartnerId,
    dmPartnerName: f.dmPartnerName,
    createdAt: f.createdAt ?? null,
  };
}

/** The stored list, or null when it is missing or any entry of it is damaged. */
export function parseOverview(value: unknown): ConversationSummary[] | null {
  return parseAll(value, parseSummary);
}

/** The directory's keys in the device cache of one user. */
export class DirectoryCache {
  constructor(
    private readonly userId: string,
    private readonly cache: DeviceCacheStore = DeviceCache,
  ) {}

  readOverview(): ConversationSummary[] | null {
    return parseOverview(this.cache.readJson(userKey('overview', this.userId)));
  }

  writeOverview(conversations: readonly ConversationSummary[]): void {
    this.cache.writeJson(userKey('overview', this.userId), conversations);
  }

  readSelected(): string | null {
    const id = this.cache.read(userKey('selectedConversation', this.userId));
    return id === undefined || id === '' ? null : id;
  }

  writeSelected(conversationId: string): void {
    this.cache.write(userKey('selectedConversation', this.userId), conversationId);
  }

  clearSelected(): void {
    this.cache.remove(userKey('selectedConversation', this.userId));
  }

  readMarkColours(): Map<string, MarkColour> {
    return parseMarkColours(this.cache.readJson(userKey('markColours', this.userId)));
  }

  writeMarkColours(picks: MarkColours): void {
    this.cache.writeJson(userKey('markColours', this.userId), markColoursJson(picks));
  }

  /** The device copy of a conversation's messages, dropped when it leaves the list. */
  removeMessages(conversationId: string): void {
    removeCache(this.userId, conversationId);
  }
}
