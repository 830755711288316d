// The channel actions of the chat screen: new channel, invite, delete, remove a member,
// leave, and what happens on this device when a conversation goes away (deleted here or
// elsewhere, left, or the user removed). The chat screen makes one ChannelActions at mount,
// hands it the ports below, and wires the buttons and the live membership signals to it:
//
//   const channels = new ChannelActions({ userId, directory, live, select, forgetComposer,
//                                         showSelection, calls, onChange: render });
//   sidebar "New channel"    → channels.newChannel()
//   header "Invite people"   → channels.invite();   header delete → channels.deleteChannel()
//   members card remove      → channels.removeMember(member);  "Leave channel" → channels.leave()
//   LiveSync membership port → channels.membership
//   members card `busy`      → channels.membershipBusy !== null
//
// One membership change (a removal or leaving) runs at a time. A deletion started here is
// remembered until its answer is in, so the server's own "deleted" signal for it, which can
// arrive first, is not taken for a deletion by someone else. Signals about a removal or a
// deletion are checked against a fresh list from the server before anything is dropped:
// anyone in a channel can send them.

import { ConfirmDialog, showToast, type ToastType } from '../../core/kit';
import { fileStore } from '../../files/fileStore';
import type { OpResult } from '../../core/opResult';
import {
  callEndedNotice,
  deleteQuestion,
  leaveQuestion,
  removalNotice,
  removeQuestion,
  type Question,
  type RemovalReason,
} from '../channels';
import * as service from '../channelService';
import type { Directory } from '../directory';
import { directoryRequests } from '../directoryRequests';
import { mayDeleteChannel, mayInvite, mayLeave } from '../roles';
import { inlineName, type ConversationSummary } from '../summary';
import { openInviteDialog } from './inviteDialog';
import { openNewChannelDialog } from './newChannelDialog';

/** The marker of the membership change that runs: a member's id, `leave`, or none. */
export type MembershipBusy = string | null;
export const LEAVING = 'leave';

/** A member as the members card names them. */
export interface MemberToRemove {
  userId: string;
  name: string;
}

export interface ChannelActionsPorts {
  userId: string;
  directory: Directory;
  live: {
    updateWatched(): void;
  };
  /** The screen's selection: opens the conversation and moves the focus to the composer. */
  select(conversationId: string): void;
  /** Drops the conversation's unsent composer text and the files picked for it. */
  forgetComposer(conversationId: string): void;
  /** The selection changed without the user: the screen opens what is selected now (or nothing). */
  showSelection(): void;
  /**
   * Calls: the conversation of the user's call, or of the notice of an ended call, went
   * away. Any earlier ended-call notice for it is cleared and replaced by `notice` (one
   * that cannot be rejoined) unless that is null; a call in it is left.
   */
  calls?: { conversationGone(conversationId: string, notice: string | null): void };
  /** Something shown changed: render. */
  onChange(): void;
  /** The device's copies of downloaded files; the program's file store by default. */
  files?: { forgetConversation(userId: string, conversationId: string): Promise<void> };
  /** Seams for tests; the real ones by default. */
  confirm?: (question: Question) => Promise<boolean>;
  notify?: (text: string, type: ToastType) => void;
  requests?: Partial<ChannelRequests>;
  dialogs?: Partial<ChannelDialogs>;
}

export interface ChannelRequests {
  deleteChannel(conversationId: string): Promise<OpResult>;
  removeMember(conversationId: string, memberId: string): Promise<OpResult>;
  leaveChannel(conversationId: string, userId: string): Promise<OpResult>;
  /** The list as the server has it now; it does not replace the one shown. */
  fetchOverview(): Promise<OpResult<ConversationSummary[]>>;
}

export interface ChannelDialogs {
  newChannel(userId: string): Promise<string | null>;
  invite(conversationId: string, channel: string): Promise<void>;
}

const realRequests: ChannelRequests = {
  deleteChannel: service.deleteChannel,
  removeMember: service.removeMember,
  leaveChannel: service.leaveChannel,
  fetchOverview: directoryRequests.fetchOverview,
};

const realDialogs: ChannelDialogs = {
  newChannel: (userId) => openNewChannelDialog({ userId }),
  invite: (conversationId, channel) => openInviteDialog({ conversationId, channel }),
};

export class ChannelActions {
  private busy: MembershipBusy = null;
  private readonly deletingHere = new Set<string>();
  /** The conversation this device is leaving, while it does. */
  private leavingHere: string | null = null;
  private readonly requests: ChannelRequests;
  private readonly dialogs: ChannelDialogs;
  private readonly confirm: (question: Question) => Promise<boolean>;
  private readonly notify: (text: string, type: ToastType) => void;
  private disposed = false;

  /** The port LiveSync hands the membership signals to. */
  readonly membership = {
    removedSelf: (conversationId: string) => void this.checkGone(conversationId, 'removed'),
    channelDeleted: (conversationId: string) =>
      void this.checkGone(conversationId, 'deleted-elsewhere'),
  };

  constructor(private readonly ports: ChannelActionsPorts) {
    this.requests = { ...realRequests, ...ports.requests };
    this.dialogs = { ...realDialogs, ...ports.dialogs };
    this.confirm = ports.confirm ?? ((q) => ConfirmDialog(q));
    this.notify = ports.notify ?? ((text, type) => void showToast(text, type));
  }

  /** A member's id while removing them, `leave` while leaving, null otherwise. */
  get membershipBusy(): MembershipBusy {
    return this.busy;
  }

  /** The conversations whose deletion this device started and that have no answer yet. */
  get deleting(): ReadonlySet<string> {
    return this.deletingHere;
  }

  dispose(): void {
    this.disposed = true;
  }

  // ---------------------------------------------------------------------------------------
  // Creating and inviting

  /** The sidebar's "New channel": the dialog, then the new channel listed and opened. */
  async newChannel(): Promise<void> {
    const id = await this.dialogs.newChannel(this.ports.userId);
    if (id === null || this.disposed) return;
    await this.ports.directory.refresh();
    if (this.disposed) return;
    if (this.ports.directory.isListed(id)) this.ports.select(id);
  }

  /** The header's "Invite people", for the open channel. */
  async invite(): Promise<void> {
    const open = this.ports.directory.selected;
    if (!open || !mayInvite(open.kind, open.role)) return;
    await this.dialogs.invite(open.conversationId, inlineName(open));
  }

  // ---------------------------------------------------------------------------------------
  // Deleting

  /** The header's delete button: asks, then deletes the open channel for everyone. */
  async deleteChannel(): Promise<void> {
    const open = this.ports.directory.selected;
    if (!open || !mayDeleteChannel(open.kind, open.role)) return;
    const id = open.conversationId;
    if (this.deletingHere.has(id)) return;
    const yes = await this.confirm(deleteQuestion(inlineName(open), open.memberCount));
    if (!yes || this.disposed || this.deletingHere.has(id)) return;
    this.deletingHere.add(id);
    let result: OpResult;
    try {
      result = await this.requests.deleteChannel(id);
    } finally {
      this.deletingHere.delete(id);
    }
    if (this.disposed) return;
    if (result.ok) this.removeConversation(id, 'deleted-here');
    else this.notify(result.message, 'error');
  }

  // ---------------------------------------------------------------------------------------
  // Removing a member and leaving

  /** A member row's remove button, in the open conversation. */
  async removeMember(member: MemberToRemove): Promise<void> {
    const open = this.ports.directory.selected;
    if (!open || this.busy !== null) return;
    const id = open.conversationId;
    const channel = inlineName(open);
    await this.oneAtATime(member.userId, async () => {
      if (!(await this.confirm(removeQuestion(member.name, channel))) || this.disposed) return;
      const result = await this.requests.removeMember(id, member.userId);
      if (this.disposed) return;
      if (!result.ok) {
        this.notify(result.message, 'error');
        return;
      }
      // The server itself tells those who stay that the member is gone.
      this.notify(`${member.name} was removed from ${channel}.`, 'success');
      void this.ports.directory.loadMembers(id);
      void this.ports.directory.refresh();
    });
  }

  /** The members card's "Leave channel", for the open channel. */
  async leave(): Promise<void> {
    const open = this.ports.directory.selected;
    if (!open || !mayLeave(open.kind, open.role) || this.busy !== null) return;
    const id = open.conversationId;
    await this.oneAtATime(LEAVING, async () => {
      if (!(await this.confirm(leaveQuestion(inlineName(open)))) || this.disposed) return;
      // The server tells a member whose row goes that they are out, and that can arrive
      // before this device is done: leaving is not being removed.
      this.leavingHere = id;
      try {
        const result = await this.requests.leaveChannel(id, this.ports.userId);
        if (this.disposed) return;
        if (!result.ok) {
          this.notify(result.message, 'error');
          return;
        }
        this.removeConversation(id, 'left');
      } finally {
        this.leavingHere = null;
      }
    });
  }

  private async oneAtATime(marker: string, work: () => Promise<void>): Promise<void> {
    this.busy = marker;
    this.ports.onChange();
    try {
      await work();
    } finally {
      this.busy = null;
      if (!this.disposed) this.ports.onChange();
    }
  }

  // ---------------------------------------------------------------------------------------
  // A conversation that goes away

  /**
   * Takes a conversation off this device: out of the list and its device copy, its
   * messages' device copy and colour mark, its downloaded files, its composer draft and
   * picked files, its call, the selection; then says why. Nothing happens when it is not
   * listed.
   */
  removeConversation(conversationId: string, reason: RemovalReason): void {
    if (this.disposed) return;
    const { directory } = this.ports;
    const gone = directory.summary(conversationId);
    if (!gone) return;
    const name = inlineName(gone);
    const wasSelected = directory.state.selectedId === conversationId;
    directory.remove(conversationId);
    void (this.ports.files ?? fileStore).forgetConversation(this.ports.userId, conversationId);
    this.ports.forgetComposer(conversationId);
    this.ports.calls?.conversationGone(conversationId, callEndedNotice(reason, name));
    const notice = removalNotice(reason, name);
    this.notify(notice.text, notice.type);
    if (wasSelected) this.ports.showSelection();
    this.ports.onChange();
    this.ports.live.updateWatched();
  }

  /**
   * A signal said the user was removed from, or the owner deleted, a conversation. Anyone
   * in it can send such a signal, so the server's list decides: only a conversation it no
   * longer gives is taken off. A deletion or a leave this device started is not checked at
   * all: it says what happened itself.
   */
  private async checkGone(conversationId: string, reason: RemovalReason): Promise<void> {
    const startedHere = () =>
      this.deletingHere.has(conversationId) || this.leavingHere === conversationId;
    if (this.disposed || startedHere()) return;
    if (!this.ports.directory.isListed(conversationId)) return;
    const overview = await this.requests.fetchOverview();
    if (this.disposed || !overview.ok || startedHere()) return;
    if (overview.value.some((c) => c.conversationId === conversationId)) return;
    this.removeConversation(conversationId, reason);
  }
}
