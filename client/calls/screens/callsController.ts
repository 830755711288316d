// The calls as the chat screen shows and drives them: the screen's copy of the user's call,
// the busy flag of a join being set up, the notice of an ended call, and the ongoing calls of
// every conversation (ActiveCalls) with the ring when someone starts one.
//
// The chat screen creates one controller when it mounts and gives it what it knows (the
// listed conversations, display names, whether the window is online) through CallsHost; the
// controller calls host.render when something changed and shows its own notices and the
// "Switch calls?" question. Its state feeds the call card (callCard.ts), the header's phone
// button (headerCall) and the sidebar's call signs (sidebarCall).

import { ConfirmDialog, type ConfirmOptions } from '../../core/kit/dialogs';
import { showToast, type ToastType } from '../../core/kit/toast';
import type { CallParticipantRow } from '../../backend/rows';
import type { HeaderCall } from '../../conversations/panels/header';
import type { SidebarCall } from '../../conversations/sidebar';
import { applyCallRow, NO_CALLS, startedBy, type ActiveCalls } from '../activeCalls';
import type { CallManager } from '../callManager';
import type { CallState } from '../callState';
import { RingTone } from '../ringTone';
import {
  A_CONVERSATION,
  ANOTHER_CONVERSATION,
  DIRECT_PLACE,
  OFFLINE_JOIN,
  SOMEONE,
  startedNotice,
  switchQuestion,
} from '../texts';

/** A listed conversation as the calls word it. */
export interface CallPlace {
  /** "channel" or "dm". */
  kind: 'channel' | 'dm';
  /** The display name: a channel's name, the partner's name for a direct conversation. */
  displayName: string;
}

/** What the chat screen tells the calls. */
export interface CallsHost {
  readonly userId: string;
  /** The listed conversation, or null when it is not (or no longer) in the directory. */
  place(conversationId: string): CallPlace | null;
  /** A user's display name, when known. */
  displayName(userId: string): string | null;
  /** The conversation open on the screen, if any. */
  openConversationId(): string | null;
  isOnline(): boolean;
  /** Something changed: `scope` "call" when only the call card needs drawing again. */
  render(scope: 'all' | 'call'): void;
}

/** The notice of an ended call (at most one). */
export interface EndedCallNotice {
  readonly conversationId: string;
  /** "# name" for a channel, the display name for a direct conversation. */
  readonly title: string;
  readonly message: string;
  readonly canRejoin: boolean;
}

export interface CallsView {
  readonly call: CallState | null;
  readonly busy: boolean;
  readonly ended: EndedCallNotice | null;
  readonly activeCalls: ActiveCalls;
}

export interface CallsEffects {
  toast(message: string, type: ToastType, durationMs?: number): void;
  confirm(options: ConfirmOptions): Promise<boolean>;
  ring(): void;
}

const ring = new RingTone();

export const DEFAULT_EFFECTS: CallsEffects = {
  toast: (message, type, durationMs) => void showToast(message, type, durationMs),
  confirm: ConfirmDialog,
  ring: () => ring.play(),
};

export const RING_NOTICE_MS = 10000;

/** The call card's title of a conversation: "# name" for a channel. */
export function cardTitle(place: CallPlace): string {
  return place.kind === 'channel' ? `# ${place.displayName}` : place.displayName;
}

/** How dialogs and notices name a conversation: "#name" for a channel. */
export function spokenName(place: CallPlace): string {
  return place.kind === 'channel' ? `#${place.displayName}` : place.displayName;
}

export class CallsController {
  private call: CallState | null;
  private busy = false;
  private ended: EndedCallNotice | null = null;
  private calls: ActiveCalls = NO_CALLS;
  private readonly stopListening: () => void;
  private disposed = false;
  /** The card title of the call's conversation, kept for when it is no longer listed. */
  private callTitle: string | null = null;

  constructor(
    private readonly manager: CallManager,
    private readonly host: CallsHost,
    private readonly effects: CallsEffects = DEFAULT_EFFECTS,
  ) {
    this.call = manager.current();
    const place = this.call ? host.place(this.call.conversationId) : null;
    this.callTitle = place ? cardTitle(place) : null;
    this.stopListening = manager.addListener((call, message) => this.onCall(call, message));
  }

  view(): CallsView {
    return { call: this.call, busy: this.busy, ended: this.ended, activeCalls: this.calls };
  }

  dispose(): void {
    this.disposed = true;
    this.stopListening();
  }

  /** The header's phone button for the open conversation. */
  async pressPhone(): Promise<void> {
    const open = this.host.openConversationId();
    if (open === null || this.busy) return;
    if (this.call?.conversationId === open) {
      await this.manager.leave();
      return;
    }
    await this.join(open);
  }

  /** Joins the call of a listed conversation, asking first when it means leaving another. */
  async join(conversationId: string): Promise<void> {
    if (this.busy) return;
    if (!this.host.isOnline()) {
      this.effects.toast(OFFLINE_JOIN, 'info');
      return;
    }
    const place = this.host.place(conversationId);
    if (!place) return;
    this.busy = true;
    this.render('all');
    try {
      const current = this.call;
      if (current && current.conversationId !== conversationId) {
        const other = this.host.place(current.conversationId);
        const confirmed = await this.effects.confirm({
          title: 'Switch calls?',
          message: switchQuestion(
            other ? spokenName(other) : ANOTHER_CONVERSATION,
            spokenName(place),
          ),
          confirmLabel: 'Switch',
          cancelLabel: 'Cancel',
        });
        if (!confirmed) return;
      }
      this.ended = null;
      const result = await this.manager.join(conversationId);
      if (!result.ok) {
        this.ended = {
          conversationId,
          title: cardTitle(place),
          message: result.message,
          canRejoin: true,
        };
        this.effects.toast(result.message, 'error');
      }
    } finally {
      this.busy = false;
      this.render('all');
    }
  }

  async leave(): Promise<void> {
    await this.manager.leave();
  }

  setMuted(muted: boolean): Promise<void> {
    return this.manager.setMuted(muted);
  }

  turnOnSound(): Promise<void> {
    return this.manager.turnOnSound();
  }

  closeNotice(): void {
    if (!this.ended) return;
    this.ended = null;
    this.render('call');
  }

  /**
   * The conversation left the directory (the user was removed, or it was deleted): a notice
   * that cannot be rejoined takes the place of any other about it, and its call is left.
   * With no message (the user left it on purpose) the call is left and no notice stays.
   */
  async conversationGone(conversationId: string, message: string | null): Promise<void> {
    const inIt = this.call?.conversationId === conversationId;
    const noticed = this.ended?.conversationId === conversationId;
    if (message === null) {
      if (noticed) this.ended = null;
    } else if (inIt || noticed) {
      // The directory has already let the conversation go, so its name comes from what
      // the card showed.
      const title = (noticed ? this.ended?.title : null) ?? this.callTitle ?? A_CONVERSATION;
      this.ended = { conversationId, title, message, canRejoin: false };
    }
    if (inIt) await this.manager.leave();
    this.render('all');
  }

  /** Reads the ongoing calls (at start and after every catch-up); a failure keeps the map. */
  async loadOngoing(): Promise<void> {
    const calls = await this.manager.ongoingCalls();
    if (calls === null || this.disposed) return;
    this.calls = calls;
    this.render('all');
  }

  /** One call_participants row from the change feed. */
  applyRow(row: CallParticipantRow): void {
    const before = this.calls;
    const after = applyCallRow(before, row);
    if (after === before) return;
    this.calls = after;
    const starter = startedBy(before, after, row.conversation_id, this.host.userId);
    const place = starter === null ? null : this.host.place(row.conversation_id);
    if (starter !== null && place && this.call?.conversationId !== row.conversation_id) {
      const name = this.host.displayName(starter) ?? SOMEONE;
      const where = place.kind === 'channel' ? `#${place.displayName}` : DIRECT_PLACE;
      this.effects.toast(startedNotice(name, where), 'info', RING_NOTICE_MS);
      if (this.call === null) this.effects.ring();
    }
    this.render('all');
  }

  private onCall(call: CallState | null, message: string | null): void {
    if (this.disposed) return;
    const previous = this.call;
    if (message !== null && previous) {
      const place = this.host.place(previous.conversationId);
      if (place) {
        this.ended = {
          conversationId: previous.conversationId,
          title: cardTitle(place),
          message,
          canRejoin: true,
        };
        this.effects.toast(message, 'info');
      }
    }
    this.call = call;
    if (call && call.conversationId !== previous?.conversationId) {
      const place = this.host.place(call.conversationId);
      this.callTitle = place ? cardTitle(place) : null;
    }
    this.render(previous?.conversationId !== call?.conversationId ? 'all' : 'call');
  }

  private render(scope: 'all' | 'call'): void {
    if (!this.disposed) this.host.render(scope);
  }
}

/** The header's phone button for the open conversation. */
export function headerCall(view: CallsView, conversationId: string): HeaderCall {
  if (view.call?.conversationId === conversationId) return { kind: 'mine' };
  const count = view.activeCalls.get(conversationId)?.length ?? 0;
  return count > 0 ? { kind: 'going', count } : { kind: 'none' };
}

/** The sidebar's call sign of a conversation, when a call is going there or the user is in it. */
export function sidebarCall(view: CallsView, conversationId: string): SidebarCall | undefined {
  const mine = view.call?.conversationId === conversationId;
  const people = view.activeCalls.get(conversationId)?.length ?? 0;
  if (!mine && people === 0) return undefined;
  // The user's own call counts them at once, before the server's row arrives.
  return { participants: Math.max(people, mine ? 1 : 0), mine };
}
