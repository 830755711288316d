// The signed-in home: the chat screen. It owns the signed-in user's state for as long as it
// is mounted, builds the screen from the widgets of the other modules, wires them to the
// services, and draws everything in one render pass after every change.
//
// Who holds which part of the state (one owner each; `render` reads them all):
//
//   ChatState (below)     the open conversation's view, the outbox's entries, upload
//                         progress, file downloads, expanded code, low-bandwidth mode,
//                         the column folding, sign-out in progress
//   Directory             the list, its status, the selection, the open conversation's
//                         members, the colour marks
//   ChannelActions        the membership change that runs, deletions started here
//   CallsController       the user's call as shown, the join being set up, the ended-call
//                         notice, the ongoing calls of every conversation (the call itself
//                         belongs to the program's CallManager and outlives this screen)
//   LiveSync              the online flag, the feed's status, presence, typing
//   DisplayNameBook       the names of other people;  OwnProfile  the own name and picture
//   ComposerDrafts        drafts, picked files, the last pick's problems, full size
//   Pictures              previews and full pictures;  SharedFilesFlow  the shared files
//
// Features that attach to this screen put their state into ChatState, their widgets into
// the frame's slots and their handlers into the actions marked "attach:" below; the render
// pass runs in the order the comments in `render` give.

import { signOut } from '../../../accounts/authService';
import { DisplayNameBook } from '../../../accounts/profile/displayNameBook';
import {
  CallCard,
  callManager,
  CallsController,
  headerCall,
  sidebarCall,
  type CallCardView,
  type CallPlace,
} from '../../../calls';
import { initials } from '../../../accounts/profile/initials';
import { AccountCard } from '../../../accounts/screens/accountCard';
import { OwnProfile } from '../../../accounts/screens/ownProfile';
import type { FileDeletedPayload } from '../../../backend';
import {
  backendDirectoryDeps,
  ChannelActions,
  ConversationSidebar,
  Directory,
  DirectoryCache,
  displayName,
  isMarkColour,
  LiveSync,
  mayDeleteChannel,
  mayInvite,
  mayLeave,
  mayRemoveMember,
  memberColours,
  orderMembers,
  presenceOf,
  presentCount,
  shownName,
  unreadTotal,
  badgeText,
  type ConversationMember,
  type ConversationSummary,
  type LiveTimeline,
  type MemberColour,
} from '../../../conversations';
import {
  columnLayout,
  ConversationHeader,
  ConversationsStrip,
  DetailsStrip,
  EmptyColumn,
  FoldButton,
  MembersCard,
  NavigationRail,
  openImageViewer,
  readPanelPrefs,
  SharedFilesCard,
  startedLabel,
  stripChip,
  watchNarrow,
  writePanelPrefs,
  type HeaderState,
  type MembersState,
  type PanelMember,
  type PanelPrefs,
} from '../../../conversations/panels';
import { MARK_COLOURS } from '../../../conversations/marks';
import { dayKey } from '../../../core/dates';
import { DeviceCache, userKey } from '../../../core/deviceCache';
import type { ModalDialog } from '../../../core/kit/dialogs';
import { showToast } from '../../../core/kit/toast';
import { logError } from '../../../core/log';
import type { Navigation, View } from '../../../core/registry';
import type { Route, RouteOf } from '../../../core/routes';
import { openLink } from '../../../core/shell';
import { checkDeleted, download, saveToDisk } from '../../../files/attachmentService';
import type { Attachment, SharedFile } from '../../../files/attachments';
import { fileStore } from '../../../files/fileStore';
import { preparePicture } from '../../../files/images';
import { mountUpdates, type UpdateControl } from '../../../update';
import { Composer, ComposerDrafts } from '../../composer';
import {
  composerLabel,
  deliveryMap,
  emptyTimelineText,
  EMPTY_VIEW,
  holdsFile,
  latestShown,
  lowBandwidthFrom,
  mayLoadOlder,
  mergedInto,
  olderShown,
  openedView,
  pendingMessages,
  previewsToFetch,
  withFile,
  withoutFile,
  type ConversationView,
} from '../../conversationView';
import { copyText } from '../../format';
import { AppHeader } from '../../header';
import type { UploadProgress } from '../../labels';
import { mergeMessages, withAttachment, type Message } from '../../message';
import { readCache, writeCache } from '../../messageCache';
import { latest, older } from '../../messageService';
import { Outbox } from '../../outbox';
import type { OutboxEntry } from '../../outboxFormat';
import { buildRows, Timeline, type FileState, type TimelineRow } from '../../timeline';
import { confirmSignOut } from '../confirmSignOut';
import { ChatFrame } from './chatFrame';
import { Pictures } from './pictures';
import { SharedFilesFlow } from './sharedFilesFlow';

export const CHAT_TEXT = {
  codeCopied: 'Code copied.',
  copyFailed: "Couldn't copy. Select the code and copy it by hand.",
  linkFailed: "Couldn't open the link. Select it in the message and copy it instead.",
  filesNotKept:
    "Couldn't keep the files on this device, so nothing was sent. Free some disk space and try again.",
  messageNotKept:
    "Couldn't keep the message on this device, so nothing was sent. Free some disk space and try again.",
  imageToolFailed: "Couldn't open the image tool. Try again.",
} as const;

/** The screen's own part of the state; see the header for the parts other objects hold. */
export interface ChatState {
  timeline: ConversationView;
  outbox: readonly OutboxEntry[];
  /** Outbox entry id → bytes of its files uploaded while they upload. */
  uploadProgress: Map<string, UploadProgress>;
  /** Attachment id → its download for the user, while it runs or after it failed. */
  fileViews: Map<string, FileState>;
  expandedCode: Set<string>;
  lowBandwidth: boolean;
  panels: PanelPrefs;
  /** The window is narrower than 1100 px. */
  narrow: boolean;
  /** On a narrow window: the details column is open over the content. */
  swapOpen: boolean;
  signingOut: boolean;
  // The user's call, the join being set up, the ended-call notice and the ongoing calls are
  // held by the CallsController, the membership change that runs by ChannelActions, the
  // update state by the UpdateFlow of `mountUpdates`, which draws the header's update button
  // itself.
}

const NO_COLOURS: ReadonlyMap<string, MemberColour> = new Map();

class ChatScreen implements View {
  readonly root: HTMLElement;
  private mounted = true;
  private built = false;
  private readonly userId: string;
  private readonly email: string;
  private confirmed: boolean;
  private readonly state: ChatState;

  private readonly directory: Directory;
  private readonly channels: ChannelActions;
  private readonly calls: CallsController;
  private readonly names: DisplayNameBook;
  private readonly profile: OwnProfile;
  private readonly drafts: ComposerDrafts;
  private readonly pictures: Pictures;
  private readonly shared: SharedFilesFlow;
  private readonly narrowQuery: ReturnType<typeof watchNarrow>;
  private readonly outbox: Outbox;
  private readonly live: LiveSync;
  private readonly updates: UpdateControl;

  private readonly frame: ChatFrame;
  private readonly header = new AppHeader();
  private readonly rail: NavigationRail;
  private readonly accountCard: AccountCard;
  private readonly sidebar: ConversationSidebar;
  private readonly conversationsFold: FoldButton;
  private readonly conversationsStrip: ConversationsStrip;
  private readonly conversationHeader: ConversationHeader;
  private readonly timeline: Timeline;
  private readonly composer: Composer;
  private readonly emptyColumn = new EmptyColumn();
  private readonly detailsFold: FoldButton;
  private readonly membersCard: MembersCard;
  private readonly sharedCard: SharedFilesCard;
  private readonly detailsStrip: DetailsStrip;
  private readonly callCard: CallCard;
  private viewer: ModalDialog | null = null;
  private imageTool: { close(): void } | null = null;
  private imageToolOpening = false;

  /** The conversations listed at the last refresh, to forget drafts of those that left. */
  private listed = new Set<string>();
  private rowsMemo: {
    messages: readonly Message[];
    outbox: readonly OutboxEntry[];
    day: string;
    rows: TimelineRow[];
    pending: OutboxEntry[];
  } | null = null;
  private coloursMemo: {
    members: readonly ConversationMember[];
    colours: ReadonlyMap<string, MemberColour>;
  } | null = null;

  constructor(
    route: RouteOf<'chat'>,
    private readonly nav: Navigation,
  ) {
    const { userId, email } = route.account;
    this.userId = userId;
    this.email = email;
    this.confirmed = route.confirmed;

    // 1. What the device kept: the directory, names, own name and picture, low-bandwidth
    //    mode and folding; the narrow-width query.
    const render = () => this.render();
    this.directory = new Directory(
      userId,
      backendDirectoryDeps(userId, {
        openTimeline: () => {
          const view = this.state.timeline;
          if (view.conversationId === null) return null;
          return {
            conversationId: view.conversationId,
            newestAt: view.messages.at(-1)?.createdAt ?? null,
          };
        },
        isVisible: () => document.visibilityState === 'visible',
        fetchNames: (ids) => this.fetchNames(ids),
        cache: new DirectoryCache(userId),
      }),
      { onChange: render, onRefreshed: () => this.refreshed() },
    );
    this.names = new DisplayNameBook(userId, { onChange: render });
    this.profile = new OwnProfile(route.account, render);
    this.narrowQuery = watchNarrow((narrow) => this.narrowChanged(narrow));
    this.state = {
      timeline: EMPTY_VIEW,
      outbox: [],
      uploadProgress: new Map(),
      fileViews: new Map(),
      expandedCode: new Set(),
      lowBandwidth: lowBandwidthFrom(DeviceCache.read(userKey('lowBandwidth', userId))),
      panels: readPanelPrefs(userId),
      narrow: this.narrowQuery.narrow,
      swapOpen: false,
      signingOut: false,
    };
    this.listed = new Set(this.directory.state.conversations.map((c) => c.conversationId));
    this.drafts = new ComposerDrafts({ preparePicture, onChange: render });
    this.pictures = new Pictures({ download: (path) => download(userId, path), onChange: render });
    this.shared = new SharedFilesFlow({
      userId,
      online: () => this.live.online,
      onChange: render,
      fetchNames: (ids) => this.fetchNames(ids),
      onDeleted: (file, messageDeleted) =>
        this.fileGone(
          file.path,
          file.previewPath,
          messageDeleted ? new Date().toISOString() : null,
        ),
      heldMessage: (id) => this.state.timeline.messages.find((m) => m.id === id),
    });

    // 2. The widgets and the frame.
    this.rail = new NavigationRail({
      onEditImage: () => void this.openImageTool(),
      onSettings: () => this.nav.signedIn({ name: 'profile' }),
      onSignOut: () => void this.signOut(),
    });
    this.accountCard = new AccountCard({
      pickPicture: (file) => void this.profile.pick(file),
      pictureUnavailable: () => this.profile.pictureUnavailable(this.live.online),
    });
    this.sidebar = new ConversationSidebar({
      onSelect: (id) => this.select(id),
      onRetry: () => void this.directory.refresh(),
      onJoin: () => this.nav.signedIn({ name: 'join-invite' }),
      onNewChannel: () => void this.channels.newChannel(),
    });
    this.conversationsFold = new FoldButton('conversations', () => this.fold('conversations'));
    this.conversationsStrip = new ConversationsStrip(() => this.unfold('conversations'));
    this.conversationHeader = new ConversationHeader(MARK_COLOURS, {
      onInvite: () => void this.channels.invite(),
      onDelete: () => void this.channels.deleteChannel(),
      onCall: () => void this.calls.pressPhone(),
      onPickMark: (id) => this.directory.setMark(id !== null && isMarkColour(id) ? id : null),
    });
    this.timeline = new Timeline({
      onLoadOlder: () => void this.loadOlder(),
      onRetry: (id) => this.outbox.retry(id),
      onDiscard: (id) => this.outbox.discard(id),
      onShowPreview: (path) => this.pictures.requestPreviews([path]),
      onToggleImage: (file) => void this.pictures.toggleFull(file.path),
      onOpenFile: (file) => void this.saveFile(file),
      onToggleCode: (key) => this.toggleCode(key),
      onCopyCode: (text) => void this.copyCode(text),
      onOpenLink: (href) => void this.openLink(href),
    });
    this.composer = new Composer({
      onSend: (text) => this.send(text),
      onAddFiles: (files) => {
        this.drafts.addFiles(this.state.timeline.conversationId, files);
        this.render();
      },
      onRemoveFile: (id) => {
        const open = this.state.timeline.conversationId;
        if (open !== null) this.drafts.removeFile(open, id);
        this.render();
      },
      onFullSizeChange: (fullSize) => {
        this.drafts.setFullSize(fullSize);
        this.render();
      },
      onDraftChange: (text) => this.draftChanged(text),
      onLowBandwidthChange: (on) => this.setLowBandwidth(on),
    });
    this.detailsFold = new FoldButton('details', () => this.fold('details'));
    this.detailsStrip = new DetailsStrip(() => this.unfold('details'));
    this.membersCard = new MembersCard({
      onRemove: (member) => void this.channels.removeMember(member),
      onLeave: () => void this.channels.leave(),
    });
    this.callCard = new CallCard({
      onOpen: (id) => this.select(id),
      onTurnOnSound: () => void this.calls.turnOnSound(),
      onMute: (muted) => void this.calls.setMuted(muted),
      onLeave: () => void this.calls.leave(),
      onRejoin: (id) => void this.calls.join(id),
      onClose: () => this.calls.closeNotice(),
    });
    this.sharedCard = new SharedFilesCard({
      onSelect: (file) => this.shared.select(file),
      onPreview: (file) => this.previewFile(file),
      onDownload: (file) => void this.saveFile(file),
      onDelete: (file) => void this.shared.delete(file),
      onShowOlder: () => void this.shared.showOlder(),
      onRetry: () => {
        const open = this.state.timeline.conversationId;
        if (open !== null) void this.shared.load(open);
      },
    });
    this.frame = new ChatFrame({
      header: this.header.element,
      rail: this.rail.element,
      conversationsStrip: this.conversationsStrip.element,
      conversationsFold: this.conversationsFold.element,
      account: this.accountCard.element,
      sidebar: this.sidebar.element,
      conversationHeader: this.conversationHeader.element,
      timeline: this.timeline.element,
      composer: this.composer.element,
      emptyColumn: this.emptyColumn.element,
      detailsFold: this.detailsFold.element,
      membersCard: this.membersCard.element,
      sharedFilesCard: this.sharedCard.element,
      detailsStrip: this.detailsStrip.element,
    });
    this.root = this.frame.root;

    // 3. The outbox, which starts sending at once when entries wait.
    this.outbox = new Outbox(userId, {
      onChange: (entries) => {
        this.state.outbox = entries;
        this.render();
      },
      onSent: (message) => this.sent(message),
      onProgress: (entryId, progress) => {
        if (progress) this.state.uploadProgress.set(entryId, progress);
        else this.state.uploadProgress.delete(entryId);
        this.render();
      },
    });
    this.state.outbox = this.outbox.entries;

    // The calls: the screen's view of the program's call manager, the ring, the switch
    // question. Drawing the call alone (a speaker, a mute) redraws only the call card.
    this.calls = new CallsController(callManager(), {
      userId,
      place: (id) => this.callPlace(id),
      displayName: (id) => this.names.nameOf(id) ?? null,
      openConversationId: () => this.state.timeline.conversationId,
      isOnline: () => this.live.online,
      render: (scope) => (scope === 'call' ? this.renderCall() : this.render()),
    });

    // The channel actions (new channel, invite, delete, remove, leave, a conversation that
    // goes away, which also leaves its call).
    this.channels = new ChannelActions({
      userId,
      directory: this.directory,
      live: {
        updateWatched: () => this.live.updateWatched(),
      },
      select: (id) => this.select(id),
      forgetComposer: (id) => this.drafts.forget(id),
      showSelection: () => this.openSelection(),
      calls: { conversationGone: (id, notice) => void this.calls.conversationGone(id, notice) },
      onChange: render,
    });

    // 4. and 5. The typing timer, the change feed, the platform's online, offline and
    //    visibility events; the first reads (the list, the ongoing calls, the open
    //    conversation) once the feed is live; the ongoing calls again after every
    //    catch-up, and each call participant row as it arrives.
    this.live = new LiveSync({
      userId,
      directory: this.directory,
      timeline: this.liveTimeline(),
      sharedFiles: this.shared.live,
      calls: {
        reload: () => void this.calls.loadOngoing(),
        participant: (change) =>
          this.calls.applyRow({
            conversation_id: change.conversationId,
            user_id: change.userId,
            left_at: change.leftAt,
          }),
      },
      outbox: this.outbox,
      membership: this.channels.membership,
      fileDeleted: (payload) => void this.fileDeleted(payload),
      onOnline: () => void this.profile.load(),
      onChange: render,
    });
    this.live.start();

    // 6. Draw; open the selection; watch; read the own profile (the list and the calls
    //    are the live side's first reads).
    this.built = true;
    this.render();
    this.openSelection();
    this.live.updateWatched();
    void this.profile.load();

    // 7. The update checks (30 s after mounting, then every 4 hours) and the header's button.
    this.updates = mountUpdates({
      place: (button) => this.header.mountUpdateButton(button),
      isCallActive: () => this.calls.view().call !== null,
      isUploadRunning: () => this.state.uploadProgress.size > 0,
    });
  }

  /** The same user's session, confirmed by the server or not: taken in place. */
  update(route: Route): boolean {
    if (!this.mounted || route.name !== 'chat') return false;
    const { userId, email } = route.account;
    if (userId !== this.userId || email !== this.email) return false;
    this.confirmed = route.confirmed;
    this.render();
    return true;
  }

  unmount(): void {
    if (!this.mounted) return;
    this.mounted = false;
    this.narrowQuery.dispose();
    this.updates.dispose();
    // The feed, the channels, the typing and catch-up timers, the window's listeners.
    this.live.dispose();
    this.header.dispose();
    this.outbox.dispose();
    this.pictures.dispose();
    this.profile.dispose();
    this.viewer?.close();
    this.imageTool?.close();
    this.names.dispose();
    this.drafts.dispose();
    this.shared.dispose();
    this.channels.dispose();
    // The call goes on (a visit to the settings); only this screen's view of it stops.
    this.calls.dispose();
    this.directory.dispose();
    for (const widget of [
      this.rail,
      this.accountCard,
      this.sidebar,
      this.conversationsFold,
      this.conversationsStrip,
      this.conversationHeader,
      this.timeline,
      this.composer,
      this.detailsFold,
      this.membersCard,
      this.sharedCard,
      this.detailsStrip,
      this.callCard,
    ]) {
      widget.dispose();
    }
  }

  // =======================================================================================
  // The render pass

  private render(): void {
    if (!this.built || !this.mounted) return;
    const dir = this.directory.state;
    const view = this.state.timeline;
    const open =
      view.conversationId === null ? undefined : this.directory.summary(view.conversationId);
    const online = this.live.online;
    const now = Date.now();

    // 1. The header bar. (The update button is drawn by the update flow.)
    this.header.update({ connection: this.live.connection(this.confirmed) });

    // 2. The account card.
    const own = this.profile.state;
    this.accountCard.update({
      name: own.name,
      email: this.email,
      pictureUrl: own.pictureUrl,
      online,
      uploading: own.uploading,
    });

    // 3. The sidebar, the columns and strips, the members card, the conversation header,
    //    the call card, the shared files.
    const calls = this.calls.view();
    this.sidebar.update({
      conversations: dir.conversations,
      listStatus: dir.listStatus,
      listError: dir.listError,
      selectedId: dir.selectedId,
      presence: (id) => this.live.presence(id),
      call: (id) => sidebarCall(calls, id),
    });
    this.frame.showColumns(columnLayout(this.state.panels, this.state.narrow, this.state.swapOpen));
    const members = this.shownMembers(open);
    const presence = open ? this.live.presence(open.conversationId) : undefined;
    this.conversationsStrip.update({
      chip: open ? stripChip(open.kind, displayName(open), this.conversationInitials(open)) : '',
      badge: badgeText(unreadTotal(dir.conversations, dir.selectedId)) ?? '',
    });
    this.detailsStrip.update({
      inCall: calls.call !== null,
      people: (members ?? []).map((m) => ({
        userId: m.userId,
        status: presenceOf(presence, m.userId),
      })),
    });
    this.membersCard.update(this.membersState(open, members, now));
    if (open) this.conversationHeader.update(this.headerState(open));
    this.drawCallCard();
    this.sharedCard.update({
      openConversationId: open ? open.conversationId : null,
      shared: this.shared.state,
      userId: this.userId,
      names: this.names.names,
      now,
    });

    // 4. With no conversation open: the empty block instead of the conversation.
    this.frame.showConversation(open !== undefined);
    if (!open) {
      this.emptyColumn.update({
        listEmpty: dir.conversations.length === 0,
        listLoading: dir.listStatus === 'loading',
      });
      return;
    }

    // 5. The open conversation: pending rows, the timeline, the composer, the typing line.
    const { rows, pending } = this.rows(view, now);
    this.timeline.update({
      conversationId: open.conversationId,
      rows,
      names: this.names.names,
      colours: this.colours(),
      status: view.status,
      error: view.error,
      hasOlder: view.hasOlder,
      loadingOlder: view.loadingOlder,
      emptyText: emptyTimelineText(open),
      delivery: deliveryMap({
        messages: view.messages,
        pending,
        userId: this.userId,
        online,
        progress: this.state.uploadProgress,
        readMarks: this.readMarks(open.conversationId),
      }),
      previews: this.pictures.previews,
      fullImages: this.pictures.fullImages,
      files: this.state.fileViews,
      lowBandwidth: this.state.lowBandwidth,
      expandedCode: this.state.expandedCode,
    });
    this.composer.update(
      this.drafts.view(open.conversationId, composerLabel(open), this.state.lowBandwidth),
    );
    const typing = this.live.typingLine(open.conversationId, (id) => this.names.nameOf(id));
    if (this.frame.typing.textContent !== typing) this.frame.typing.textContent = typing;
  }

  /** The call card in the details column's call slot, while there is a call or a notice. */
  private drawCallCard(): void {
    const view = this.calls.view();
    const shownId = view.call?.conversationId ?? view.ended?.conversationId ?? null;
    const card: CallCardView = {
      call: view.call,
      ended: view.ended,
      place: shownId === null ? null : this.callPlace(shownId),
      open: shownId !== null && shownId === this.state.timeline.conversationId,
    };
    this.callCard.update(card);
    ChatFrame.fill(this.frame.callSlot, shownId === null ? null : this.callCard.element);
  }

  /** Only the call changed (a speaker, a mute, the link): the call card and the members card. */
  private renderCall(): void {
    if (!this.built || !this.mounted) return;
    this.drawCallCard();
    const view = this.state.timeline;
    const open =
      view.conversationId === null ? undefined : this.directory.summary(view.conversationId);
    this.membersCard.update(this.membersState(open, this.shownMembers(open), Date.now()));
  }

  /** The call card shows the call, or the ended-call notice, of this conversation. */
  private callCardShows(conversationId: string): boolean {
    const view = this.calls.view();
    const shownId = view.call?.conversationId ?? view.ended?.conversationId ?? null;
    return shownId === conversationId;
  }

  /** A listed conversation as the calls name it. */
  private callPlace(conversationId: string): CallPlace | null {
    const c = this.directory.summary(conversationId);
    return c ? { kind: c.kind, displayName: displayName(c) } : null;
  }

  /** The timeline's rows, built again only when the messages, the outbox or the day changed. */
  private rows(
    view: ConversationView,
    now: number,
  ): { rows: TimelineRow[]; pending: OutboxEntry[] } {
    const day = dayKey(now);
    const memo = this.rowsMemo;
    if (
      memo &&
      memo.messages === view.messages &&
      memo.outbox === this.state.outbox &&
      memo.day === day
    ) {
      return memo;
    }
    const pendingRows = pendingMessages(this.state.outbox, view);
    const ids = new Set(pendingRows.map((m) => m.id));
    const pending = this.state.outbox.filter((e) => ids.has(e.id));
    const rows = buildRows([...view.messages, ...pendingRows], this.userId, now);
    this.rowsMemo = { messages: view.messages, outbox: this.state.outbox, day, rows, pending };
    return this.rowsMemo;
  }

  /** The open conversation's member list once loaded, in the members card's order. */
  private shownMembers(open: ConversationSummary | undefined): ConversationMember[] | null {
    const loaded = this.directory.state.members;
    if (!open || loaded?.conversationId !== open.conversationId) return null;
    return orderMembers(loaded.list, this.userId, (id) => this.names.nameOf(id));
  }

  private colours(): ReadonlyMap<string, MemberColour> {
    const loaded = this.directory.state.members;
    if (!loaded || loaded.conversationId !== this.state.timeline.conversationId) return NO_COLOURS;
    if (this.coloursMemo?.members !== loaded.list) {
      this.coloursMemo = { members: loaded.list, colours: memberColours(loaded.list) };
    }
    return this.coloursMemo.colours;
  }

  /** The other members' read marks, or null while the members are not loaded. */
  private readMarks(conversationId: string): (string | null)[] | null {
    const loaded = this.directory.state.members;
    if (loaded?.conversationId !== conversationId) return null;
    return loaded.list.filter((m) => m.userId !== this.userId).map((m) => m.lastReadAt);
  }

  private conversationInitials(c: ConversationSummary): string {
    return initials(displayName(c), '');
  }

  private headerState(c: ConversationSummary): HeaderState {
    const presence = this.live.presence(c.conversationId);
    return {
      conversation: {
        id: c.conversationId,
        kind: c.kind,
        title: displayName(c),
        topic: c.topic,
        memberCount: c.memberCount,
        partnerInitials: this.conversationInitials(c),
      },
      onlineCount: presence ? presentCount(presence) : null,
      call: headerCall(this.calls.view(), c.conversationId),
      mayInvite: mayInvite(c.kind, c.role),
      mayDelete: mayDeleteChannel(c.kind, c.role),
      mark: this.directory.state.markColours.get(c.conversationId) ?? null,
    };
  }

  private membersState(
    open: ConversationSummary | undefined,
    members: ConversationMember[] | null,
    now: number,
  ): MembersState {
    if (!open) {
      return {
        conversation: null,
        members: null,
        mayLeave: false,
        started: null,
        busy: false,
        hidden: false,
      };
    }
    const presence = this.live.presence(open.conversationId);
    const shown: PanelMember[] | null =
      members?.map((m) => ({
        userId: m.userId,
        name: shownName(m.userId, this.userId, (id) => this.names.nameOf(id)),
        status: presenceOf(presence, m.userId),
        role: m.role,
        mayRemove: mayRemoveMember(open.kind, open.role, this.userId, m),
      })) ?? null;
    const started =
      open.kind === 'channel' && open.createdAt !== null ? startedLabel(open.createdAt, now) : '';
    return {
      conversation: { id: open.conversationId, channelName: displayName(open) },
      members: shown,
      mayLeave: mayLeave(open.kind, open.role),
      started: started === '' ? null : started,
      busy: this.channels.membershipBusy !== null,
      hidden: this.callCardShows(open.conversationId),
    };
  }

  // =======================================================================================
  // Opening a conversation

  /** The user picked a conversation in the sidebar. */
  private select(conversationId: string): void {
    // A narrow window's details panel closes when a conversation is picked.
    this.state.swapOpen = false;
    this.drafts.clearProblem();
    this.directory.select(conversationId);
    this.openSelection();
    this.live.updateWatched();
    this.composer.focus();
  }

  /** A list refresh ended: conversations that left lose their drafts; the selection opens. */
  private refreshed(): void {
    const now = new Set(this.directory.state.conversations.map((c) => c.conversationId));
    for (const id of this.listed) if (!now.has(id)) this.drafts.forget(id);
    this.listed = now;
    this.openSelection();
    this.live.updateWatched();
  }

  /** Opens the selected conversation's view when it is not the one open. */
  private openSelection(): void {
    const selected = this.directory.state.selectedId;
    if (selected === this.state.timeline.conversationId) return;
    this.pictures.dropFull();
    this.state.expandedCode = new Set();
    if (selected === null) {
      this.state.timeline = EMPTY_VIEW;
      this.directory.clearMembers();
      this.render();
      return;
    }
    this.state.timeline = openedView(selected, readCache(this.userId, selected));
    this.directory.clearMembers();
    this.render();
    // Pictures the device kept show at once, also without a connection.
    this.requestPreviews();
    // Opened before the feed was first live: the first reads read it once it is.
    if (this.live.readsWait) return;
    void this.directory.loadMembers(selected);
    void this.shared.load(selected);
    void this.loadLatest(selected);
  }

  /** Reads the latest page into the open timeline; true once it shows. */
  private async loadLatest(conversationId: string): Promise<boolean> {
    const page = await latest(conversationId);
    if (!this.mounted || this.state.timeline.conversationId !== conversationId) return false;
    this.state.timeline = latestShown(this.state.timeline, conversationId, page);
    if (page.ok) writeCache(this.userId, conversationId, this.state.timeline.messages);
    this.render();
    if (!page.ok) return false;
    this.requestPreviews();
    this.fetchSenders(page.messages);
    this.directory.markRead();
    return true;
  }

  private async loadOlder(): Promise<void> {
    const view = this.state.timeline;
    const conversationId = view.conversationId;
    if (conversationId === null || !mayLoadOlder(view)) return;
    this.state.timeline = { ...view, loadingOlder: true };
    this.render();
    const page = await older(conversationId, view.messages[0]!);
    if (!this.mounted || this.state.timeline.conversationId !== conversationId) return;
    this.state.timeline = olderShown(this.state.timeline, conversationId, page);
    this.render();
    if (!page.ok) return;
    this.requestPreviews();
    this.fetchSenders(page.messages);
  }

  // =======================================================================================
  // Messages that arrive

  /** Live rows, messages the outbox sent, and the catch-up's newer pages. */
  private merge(messages: readonly Message[]): void {
    if (!this.mounted) return;
    this.live.messagesMerged(messages);
    const open = this.state.timeline.conversationId;
    const mine = messages
      .filter((m) => m.conversationId === open)
      .map((m) => this.live.takeHeldFiles(m.id).reduce(withAttachment, m));
    if (open !== null && mine.length > 0) {
      this.state.timeline = mergedInto(this.state.timeline, mine);
      writeCache(this.userId, open, this.state.timeline.messages);
    }
    this.directory.noteMerged(messages);
    this.render();
    this.requestPreviews();
    this.fetchSenders(mine);
  }

  /** The outbox stored a message. */
  private sent(message: Message): void {
    if (!this.mounted) return;
    if (message.conversationId !== this.state.timeline.conversationId) {
      // Sent after the user went elsewhere: the conversation's device copy takes it too,
      // so it shows there without a connection even though its pending row is gone.
      const cached = readCache(this.userId, message.conversationId);
      if (cached) writeCache(this.userId, message.conversationId, mergeMessages(cached, [message]));
    }
    this.merge([message]);
  }

  /** The open timeline as the live side reaches it. */
  private liveTimeline(): LiveTimeline {
    return {
      openConversationId: () => (this.mounted ? this.state.timeline.conversationId : null),
      newestMessage: () => this.state.timeline.messages.at(-1) ?? null,
      hasMessage: (id) => this.state.timeline.messages.some((m) => m.id === id),
      hasFile: (path) => holdsFile(this.state.timeline, path),
      merge: (messages) => this.merge(messages),
      attach: (messageId, attachment) => this.attach(messageId, attachment),
      loadLatest: (conversationId) => this.loadLatest(conversationId),
    };
  }

  private attach(messageId: string, attachment: Attachment): void {
    const open = this.state.timeline.conversationId;
    const next = withFile(this.state.timeline, messageId, attachment);
    if (open === null || next === this.state.timeline) return;
    this.state.timeline = next;
    writeCache(this.userId, open, next.messages);
    this.render();
    this.requestPreviews();
  }

  // =======================================================================================
  // Writing

  private async send(text: string): Promise<boolean> {
    const open = this.state.timeline.conversationId;
    if (open === null || !this.mounted) return false;
    const files = this.drafts.outgoing(open, this.state.lowBandwidth);
    const queued = await this.outbox.send(open, text, files);
    if (!this.mounted) return queued;
    // Not queued: the device would not store the message (or its files). The composer
    // keeps the text, so nothing the user wrote is lost.
    if (queued) this.drafts.queued(open);
    else showToast(files.length > 0 ? CHAT_TEXT.filesNotKept : CHAT_TEXT.messageNotKept, 'error');
    this.render();
    return queued;
  }

  private draftChanged(text: string): void {
    const open = this.state.timeline.conversationId;
    if (open === null) return;
    this.drafts.setDraft(open, text);
    if (text.trim() !== '') this.live.sendTyping(open);
  }

  /**
   * The rail's "Edit image": the tool with the user's low-bandwidth mode. With a
   * conversation open, its result can go into that conversation's composer, as a picked
   * file does. The tool and the background remover behind it are loaded on first use, so
   * they never weigh on the start.
   */
  private async openImageTool(): Promise<void> {
    if (this.imageToolOpening) return;
    this.imageToolOpening = true;
    let module: typeof import('../../../files/screens/imageTool');
    try {
      module = await import('../../../files/screens/imageTool');
    } catch (e) {
      logError('image tool: not loaded', e);
      if (this.mounted) showToast(CHAT_TEXT.imageToolFailed, 'error');
      return;
    } finally {
      this.imageToolOpening = false;
    }
    if (!this.mounted) return;
    const open = this.state.timeline.conversationId;
    this.imageTool?.close();
    this.imageTool = module.openImageTool({
      lowBandwidth: this.state.lowBandwidth,
      onAttach:
        open === null
          ? undefined
          : (file) => {
              // The conversation may have gone away while the dialog was open.
              if (!this.mounted || this.state.timeline.conversationId !== open) return;
              this.drafts.addFiles(open, [file]);
              this.render();
            },
    });
  }

  private setLowBandwidth(on: boolean): void {
    this.state.lowBandwidth = on;
    DeviceCache.write(userKey('lowBandwidth', this.userId), on ? '1' : '0');
    this.render();
    this.requestPreviews();
  }

  // =======================================================================================
  // Pictures and files

  /** Asks for every preview of the view not asked for yet, unless low-bandwidth mode holds them back. */
  private requestPreviews(): void {
    if (this.state.lowBandwidth || !this.mounted) return;
    const paths = previewsToFetch(this.state.timeline.messages, (path) =>
      this.pictures.asked(path),
    );
    if (paths.length > 0) this.pictures.requestPreviews(paths);
  }

  /** Downloads a sent file and saves it for the user. */
  private async saveFile(file: Attachment): Promise<void> {
    // A file still in the outbox is not on the server yet.
    if (this.state.outbox.some((e) => e.files.some((f) => f.path === file.path))) return;
    if (this.state.fileViews.get(file.id) === 'downloading') return;
    this.state.fileViews.set(file.id, 'downloading');
    this.render();
    const blob = await download(this.userId, file.path);
    if (!this.mounted) return;
    if (blob) {
      this.state.fileViews.delete(file.id);
      const saved = saveToDisk(blob, file.name);
      if (saved) showToast(saved, 'success');
    } else {
      this.state.fileViews.set(file.id, 'failed');
    }
    this.render();
  }

  private previewFile(file: SharedFile): void {
    this.viewer?.close();
    const viewer = openImageViewer(file, {
      fetch: () => download(this.userId, file.path),
      onDownload: () => void this.saveFile(file),
    });
    this.viewer = viewer;
  }

  /** Someone announced a file shown here was deleted: only the server's word removes it. */
  private async fileDeleted(payload: FileDeletedPayload): Promise<void> {
    const check = await checkDeleted(payload.messageId, payload.path);
    if (!this.mounted || check === null || !check.gone) return;
    const keys =
      payload.previewPath === null ? [payload.path] : [payload.path, payload.previewPath];
    await fileStore.forgetDownloads(this.userId, keys);
    if (!this.mounted) return;
    this.fileGone(payload.path, payload.previewPath, check.messageDeletedAt);
  }

  /** A file is gone: from the shared list, its message, and the pictures shown. */
  private fileGone(
    path: string,
    previewPath: string | null,
    messageDeletedAt: string | null,
  ): void {
    this.shared.removePath(path);
    this.pictures.forget(path, previewPath);
    const open = this.state.timeline.conversationId;
    const next = withoutFile(this.state.timeline, path, messageDeletedAt);
    if (open !== null && next !== this.state.timeline) {
      this.state.timeline = next;
      writeCache(this.userId, open, next.messages);
    }
    this.render();
  }

  // =======================================================================================
  // Code and links in messages

  private toggleCode(key: string): void {
    const expanded = new Set(this.state.expandedCode);
    if (!expanded.delete(key)) expanded.add(key);
    this.state.expandedCode = expanded;
    this.render();
  }

  private async copyCode(text: string): Promise<void> {
    const copied = await copyText(text);
    if (!this.mounted) return;
    if (copied) {
      showToast(CHAT_TEXT.codeCopied, 'success');
      return;
    }
    logError('chat.copyCode', new Error('the clipboard refused the text'));
    showToast(CHAT_TEXT.copyFailed, 'error');
  }

  private async openLink(href: string): Promise<void> {
    const opened = await openLink(href);
    if (this.mounted && !opened) showToast(CHAT_TEXT.linkFailed, 'error');
  }

  // =======================================================================================
  // Names

  /** Display names of these people, unless known (or the user's own). */
  private fetchNames(userIds: readonly string[]): void {
    const others = userIds.filter((id) => id !== this.userId);
    if (others.length > 0 && this.mounted) void this.names.fetchMissing(others);
  }

  private fetchSenders(messages: readonly Message[]): void {
    this.fetchNames(messages.map((m) => m.senderId));
  }

  // =======================================================================================
  // Columns

  private fold(side: 'conversations' | 'details'): void {
    if (side === 'details' && this.state.narrow) {
      this.state.swapOpen = false;
    } else {
      const key = side === 'conversations' ? 'conversationsOpen' : 'detailsOpen';
      this.setPanels({ ...this.state.panels, [key]: false });
    }
    this.render();
    (side === 'conversations' ? this.conversationsStrip : this.detailsStrip).element.focus();
  }

  private unfold(side: 'conversations' | 'details'): void {
    if (side === 'details' && this.state.narrow) {
      this.state.swapOpen = !this.state.swapOpen;
      this.render();
      if (this.state.swapOpen) this.detailsFold.element.focus();
      return;
    }
    const key = side === 'conversations' ? 'conversationsOpen' : 'detailsOpen';
    this.setPanels({ ...this.state.panels, [key]: true });
    this.render();
    (side === 'conversations' ? this.conversationsFold : this.detailsFold).element.focus();
  }

  private setPanels(panels: PanelPrefs): void {
    this.state.panels = panels;
    writePanelPrefs(this.userId, panels);
  }

  private narrowChanged(narrow: boolean): void {
    if (!this.mounted) return;
    this.state.narrow = narrow;
    this.state.swapOpen = false;
    this.render();
  }

  // =======================================================================================
  // Signing out

  private async signOut(): Promise<void> {
    if (this.state.signingOut) return;
    this.state.signingOut = true;
    try {
      const confirmed = await confirmSignOut(this.userId);
      if (!confirmed || !this.mounted) return;
      const result = await signOut();
      // On success the router replaces this screen and clears the user's device data.
      if (this.mounted && !result.ok) showToast(result.message, 'error');
    } finally {
      if (this.mounted) this.state.signingOut = false;
    }
  }
}

/** The "chat" route's screen. */
export function chatScreen(route: RouteOf<'chat'>, nav: Navigation): View {
  return new ChatScreen(route, nav);
}
