// The user's row-change feed: new and changed messages, member rows, files and call
// participants of every conversation the user may read, on one subscription per chat
// screen. The server delivers only rows the user may read; the client routes each by its
// conversation id. Every row is checked before it becomes an event: a row of another shape
// raises nothing and is logged as "unexpected row shape".
//
// The feed reports its state: `connecting` while it is set up, `live` once subscribed
// (again after the backend client rejoined it), `down` on an error, a time-out or closing.
// Events missed while it was down are made up for by the catch-up (liveSync.ts).

import type { RealtimeChannel } from '@supabase/supabase-js';
import {
  authorizeRealtime,
  changeFeedChannel,
  parseAttachmentRow,
  parseCallParticipantRow,
  parseMemberChangeRow,
  parseMessageRow,
  removeChannel,
  TABLE,
  type RowChange,
} from '../backend';
import { isUnreachable } from '../core/failures';
import { logError } from '../core/log';
import { attachmentFromRow, type Attachment } from '../files/attachments';
import { messageFromRow, type Message } from '../messaging/message';
import type { LiveStatus } from './connectionLine';
import type { MemberChange } from './directory';

export type RowKind = 'insert' | 'update';

/** A file of a message, arrived by itself. */
export interface AttachmentArrival {
  messageId: string;
  conversationId: string;
  attachment: Attachment;
}

export interface CallParticipantChange {
  conversationId: string;
  userId: string;
  /** Null while the user is in the call. */
  leftAt: string | null;
}

export type FeedEvent =
  | { type: 'message'; kind: RowKind; message: Message }
  | { type: 'member'; kind: RowKind; change: MemberChange }
  | { type: 'attachment'; arrival: AttachmentArrival }
  | { type: 'callParticipant'; change: CallParticipantChange };

export interface ChangeFeedHandlers {
  message(message: Message, kind: RowKind): void;
  member(change: MemberChange, kind: RowKind): void;
  attachment(arrival: AttachmentArrival): void;
  callParticipant(change: CallParticipantChange): void;
  status(status: LiveStatus): void;
}

const UNEXPECTED = 'unexpected row shape';

/** The event a row change raises, or null (logged) for a row of another shape. */
export function feedEvent(change: RowChange): FeedEvent | null {
  const kind: RowKind = change.event === 'INSERT' ? 'insert' : 'update';
  switch (change.table) {
    case TABLE.messages: {
      const row = parseMessageRow(change.row);
      if (!row) return unexpected('realtime.message');
      // A live row carries no files: they arrive as rows of their own.
      const { message_attachments: _files, ...bare } = row;
      return { type: 'message', kind, message: messageFromRow(bare) };
    }
    case TABLE.members: {
      const row = parseMemberChangeRow(change.row);
      if (!row) return unexpected('realtime.member');
      const { conversation_id, user_id, role, last_read_at } = row;
      return {
        type: 'member',
        kind,
        change: {
          conversationId: conversation_id,
          userId: user_id,
          role,
          lastReadAt: last_read_at,
        },
      };
    }
    case TABLE.attachments: {
      const row = parseAttachmentRow(change.row);
      if (!row) return unexpected('realtime.attachment');
      return {
        type: 'attachment',
        arrival: {
          messageId: row.message_id,
          conversationId: row.conversation_id,
          attachment: attachmentFromRow(row),
        },
      };
    }
    case TABLE.callParticipants: {
      const row = parseCallParticipantRow(change.row);
      if (!row) return unexpected('realtime.call');
      return {
        type: 'callParticipant',
        change: { conversationId: row.conversation_id, userId: row.user_id, leftAt: row.left_at },
      };
    }
    default:
      return null;
  }
}

function unexpected(context: string): null {
  logError(context, UNEXPECTED);
  return null;
}

/** What the realtime service holds of the feed. */
export interface FeedHandle {
  dispose(): void;
}

export class ChangeFeed implements FeedHandle {
  private channel: RealtimeChannel | null = null;
  private disposed = false;

  constructor(
    userId: string,
    private readonly handlers: ChangeFeedHandlers,
  ) {
    handlers.status('connecting');
    void this.open(userId);
  }

  private async open(userId: string): Promise<void> {
    try {
      // A new topic for every feed, so two windows (or a screen mounted again) never
      // share one subscription.
      this.channel = changeFeedChannel(userId, (change) => this.deliver(change));
    } catch (error) {
      logError('realtime.status', error);
      this.handlers.status('down');
      return;
    }
    try {
      await authorizeRealtime();
    } catch (error) {
      // The subscription goes ahead: the connection may still hold a valid token.
      logError('realtime.auth', error);
    }
    if (this.disposed) return;
    this.channel.subscribe((state, error) => {
      if (this.disposed) return;
      if (state === 'SUBSCRIBED') {
        this.handlers.status('live');
        return;
      }
      // A link that is merely down is the status itself, not a fault worth a log line.
      if (error && !isUnreachable(error)) logError('realtime.status', error);
      this.handlers.status('down');
    });
  }

  private deliver(change: RowChange): void {
    if (this.disposed) return;
    const event = feedEvent(change);
    if (!event) return;
    switch (event.type) {
      case 'message':
        return this.handlers.message(event.message, event.kind);
      case 'member':
        return this.handlers.member(event.change, event.kind);
      case 'attachment':
        return this.handlers.attachment(event.arrival);
      case 'callParticipant':
        return this.handlers.callParticipant(event.change);
    }
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    const channel = this.channel;
    this.channel = null;
    if (channel) void removeChannel(channel).catch(() => undefined);
  }
}
