// Who is typing where. A typing signal is sent at most once every 3 s while the user
// types, and shows on the other side for 5 s after the last one (or until that person's
// message arrives); a timer prunes what expired once a second. There is no stop signal.

export const TYPING_SEND_INTERVAL_MS = 3000;
export const TYPING_EXPIRY_MS = 5000;
export const TYPING_PRUNE_MS = 1000;

/** Passes at most once per interval: the sending side's throttle. */
export class TypingThrottle {
  private last: number | null = null;

  constructor(
    private readonly now: () => number = Date.now,
    private readonly intervalMs = TYPING_SEND_INTERVAL_MS,
  ) {}

  /** True (and the time is noted) when a signal may go now. */
  pass(): boolean {
    const now = this.now();
    if (this.last !== null && now - this.last < this.intervalMs) return false;
    this.last = now;
    return true;
  }
}

/**
 * Conversation id → (user id → expiry, ms since the epoch). Within a conversation the
 * users keep the order in which they started typing.
 */
export class TypingMap {
  private readonly byConversation = new Map<string, Map<string, number>>();

  /** A typing signal of `userId` in `conversationId` arrived at `now`. */
  note(conversationId: string, userId: string, now: number): void {
    let users = this.byConversation.get(conversationId);
    if (!users) this.byConversation.set(conversationId, (users = new Map()));
    users.set(userId, now + TYPING_EXPIRY_MS);
  }

  /** Drops every entry whose expiry is not later than `now`; true when any went. */
  prune(now: number): boolean {
    let removed = false;
    for (const [conversationId, users] of this.byConversation) {
      for (const [userId, expiry] of users) {
        if (expiry <= now) {
          users.delete(userId);
          removed = true;
        }
      }
      if (users.size === 0) this.byConversation.delete(conversationId);
    }
    return removed;
  }

  /** `userId`'s message arrived: they stopped typing there. True when they were typing. */
  stop(conversationId: string, userId: string): boolean {
    const users = this.byConversation.get(conversationId);
    if (!users?.delete(userId)) return false;
    if (users.size === 0) this.byConversation.delete(conversationId);
    return true;
  }

  /** The conversation is no longer watched. */
  forget(conversationId: string): boolean {
    return this.byConversation.delete(conversationId);
  }

  typists(conversationId: string): string[] {
    return [...(this.byConversation.get(conversationId)?.keys() ?? [])];
  }

  clear(): void {
    this.byConversation.clear();
  }
}

export const SOMEONE = 'Someone';

/** The line under the timeline for these typists, named by `name` ("Someone" if unknown). */
export function typingLine(
  typists: readonly string[],
  name: (userId: string) => string | undefined,
): string {
  const named = (userId: string) => name(userId) ?? SOMEONE;
  switch (typists.length) {
    case 0:
      return '';
    case 1:
      return `${named(typists[0]!)} is typing…`;
    case 2:
      return `${named(typists[0]!)} and ${named(typists[1]!)} are typing…`;
    default:
      return 'Several people are typing…';
  }
}
