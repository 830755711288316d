// The realtime channel of one conversation: who is present (and whether away), typing
// signals, and the broadcasts about a member removed, the channel deleted and a file
// deleted. A private channel: the server admits only members.
//
// Joining waits for any leave of the same topic that is still on its way: the backend
// client hands out the channel it still holds for a topic, so a join racing a leave could
// get the leaving channel and go silent. Presence is published on every (re)join, since
// the server forgets a connection's presence when the connection drops. The client never
// resubscribes by itself; the backend client rejoins after an error or a time-out, and a
// channel that reports closing stays silent until it is created anew.

import type { RealtimeChannel } from '@supabase/supabase-js';
import {
  authorizeRealtime,
  BROADCAST,
  conversationChannel,
  conversationTopic,
  parseFileDeletedPayload,
  parseMemberRemovedPayload,
  parseTypingPayload,
  removeChannel,
  type FileDeletedPayload,
  type PresenceStatus,
} from '../backend';
import { isUnreachable } from '../core/failures';
import { logError } from '../core/log';
import { presenceFromState } from './presence';
import { TypingThrottle } from './typing';

export interface ConversationChannelHandlers {
  presence(presence: Map<string, PresenceStatus>): void;
  /** Someone else is typing. */
  typing(userId: string): void;
  channelDeleted(): void;
  memberRemoved(memberId: string): void;
  /** A file of this conversation was deleted (the payload is checked). */
  fileDeleted(payload: FileDeletedPayload): void;
}

/** What the realtime service holds of a conversation's channel. */
export interface ChannelHandle {
  /** Publishes `status` at once when joined (and on every later join). */
  setStatus(status: PresenceStatus): void;
  /** A typing signal, at most one every 3 s. */
  sendTyping(): void;
  /** Stops every handler at once and leaves the channel. */
  dispose(): void;
}

/**
 * Leaves still on their way, one per topic (the newest). A join of the same topic waits
 * for it. Shared by every channel of the one realtime connection.
 */
export class PendingLeaves {
  private readonly leaves = new Map<string, Promise<void>>();

  /** Resolves when the topic's remembered leave has finished (at once when there is none). */
  wait(topic: string): Promise<void> {
    return this.leaves.get(topic) ?? Promise.resolve();
  }

  remember(topic: string, leave: Promise<unknown>): void {
    const done = leave.then(
      () => undefined,
      () => undefined,
    );
    this.leaves.set(topic, done);
    // Forgotten when finished, unless a newer leave of the topic took its place.
    void done.then(() => {
      if (this.leaves.get(topic) === done) this.leaves.delete(topic);
    });
  }

  has(topic: string): boolean {
    return this.leaves.has(topic);
  }
}

export const pendingLeaves = new PendingLeaves();

type SendResult = 'ok' | 'timed out' | 'error' | string;

export class ConversationChannel implements ChannelHandle {
  private readonly topic: string;
  private channel: RealtimeChannel | null = null;
  private joined = false;
  private disposed = false;
  private readonly throttle: TypingThrottle;

  constructor(
    readonly conversationId: string,
    private readonly userId: string,
    private status: PresenceStatus,
    private readonly handlers: ConversationChannelHandlers,
    now: () => number = Date.now,
  ) {
    this.topic = conversationTopic(conversationId);
    this.throttle = new TypingThrottle(now);
    void this.join();
  }

  private async join(): Promise<void> {
    try {
      await pendingLeaves.wait(this.topic);
      if (this.disposed) return;
      await authorizeRealtime();
      if (this.disposed) return;
      const channel = conversationChannel(this.conversationId, this.userId);
      this.channel = channel;
      channel
        .on('presence', { event: 'sync' }, () => {
          if (!this.disposed) this.handlers.presence(presenceFromState(channel.presenceState()));
        })
        .on('broadcast', { event: BROADCAST.typing }, ({ payload }) => {
          const typing = parseTypingPayload(payload);
          if (!this.disposed && typing && typing.userId !== this.userId) {
            this.handlers.typing(typing.userId);
          }
        })
        .on('broadcast', { event: BROADCAST.memberRemoved }, ({ payload }) => {
          const removed = parseMemberRemovedPayload(payload);
          if (!this.disposed && removed) this.handlers.memberRemoved(removed.memberId);
        })
        .on('broadcast', { event: BROADCAST.channelDeleted }, () => {
          if (!this.disposed) this.handlers.channelDeleted();
        })
        .on('broadcast', { event: BROADCAST.fileDeleted }, ({ payload }) => {
          const deleted = parseFileDeletedPayload(payload);
          // A payload about another conversation has no business on this channel.
          if (!this.disposed && deleted && deleted.conversationId === this.conversationId) {
            this.handlers.fileDeleted(deleted);
          }
        })
        .subscribe((state, error) => this.onState(state, error));
    } catch (error) {
      logError('presence.join', error);
    }
  }

  private onState(state: string, error: Error | undefined): void {
    if (this.disposed) return;
    if (state === 'SUBSCRIBED') {
      this.joined = true;
      void this.publish();
      return;
    }
    // Channel error, time-out or closing: nothing is published until subscribed again.
    this.joined = false;
    if (error && !isUnreachable(error)) logError('presence.channel', error);
  }

  private async publish(): Promise<void> {
    const channel = this.channel;
    if (!channel) return;
    const result = await settled(() => channel.track({ status: this.status }));
    if (result !== 'ok' && !this.disposed) logError('presence.track', result);
  }

  setStatus(status: PresenceStatus): void {
    if (status === this.status) return;
    this.status = status;
    if (this.joined && !this.disposed) void this.publish();
  }

  sendTyping(): void {
    if (!this.joined || this.disposed || !this.throttle.pass()) return;
    void this.broadcast(BROADCAST.typing, { userId: this.userId }, 'presence.typing');
  }

  private async broadcast(event: string, payload: object, context: string): Promise<void> {
    const channel = this.channel;
    if (!channel) return;
    const result = await settled(() => channel.send({ type: 'broadcast', event, payload }));
    if (result !== 'ok') logError(context, result);
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.joined = false;
    const channel = this.channel;
    // A join still on its way sees the flag and stops before it creates anything.
    if (!channel) return;
    this.channel = null;
    pendingLeaves.remember(this.topic, removeChannel(channel));
  }
}

/** The outcome of a send as a word; a throw counts as an error, with its value. */
async function settled(send: () => Promise<SendResult>): Promise<SendResult | unknown> {
  try {
    return await send();
  } catch (error) {
    return error ?? 'error';
  }
}
