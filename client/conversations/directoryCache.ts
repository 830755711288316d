// The directory's device copies, per user: the conversation list as last loaded (so the
// list shows at once, also offline), the selected conversation, and the private channel
// colours. The list is all or nothing: one damaged entry makes the whole copy count as
// absent, since a list with a silent hole in it would hide a conversation from the user.

import type { ConversationSummary } from '../backend';
import { DeviceCache, userKey, type DeviceCacheStore } from '../core/deviceCache';
import { removeCache } from '../messaging/messageCache';
import { markColoursJson, parseMarkColours, type MarkColour, type MarkColours } from './marks';

type Fields = Record<string, unknown>;

const isStringOrNull = (value: unknown): value is string | null =>
  value === null || typeof value === 'string';

function parseSummary(value: unknown): ConversationSummary | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const f = value as Fields;
  if (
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
  const createdAt = f.createdAt === undefined ? null : f.createdAt;
  if (!isStringOrNull(createdAt)) return null;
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
    createdAt,
  };
}

/** The stored list, or null when it is missing or any entry of it is damaged. */
export function parseOverview(value: unknown): ConversationSummary[] | null {
  if (!Array.isArray(value)) return null;
  const list: ConversationSummary[] = [];
  for (const item of value) {
    const summary = parseSummary(item);
    if (!summary) return null;
    list.push(summary);
  }
  return list;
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
