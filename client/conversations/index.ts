// Conversations: the directory of the user's conversations and the live side around it.
//
// The chat screen holds three objects from here for as long as it is mounted:
//
// - `Directory` (directory.ts): the list with unread counts, the selection, the members
//   of the open conversation and the private channel colours, with every operation on
//   them; the screen renders from `directory.state`. Built with
//   `backendDirectoryDeps(userId, { openTimeline, isVisible, fetchNames, cache })`.
// - `LiveSync` (liveSync.ts): the change feed, the channels of the watched conversations,
//   presence, typing, the feed's status with its catch-up, the window's online and
//   visibility events, and the dispatch of every realtime event to the directory and to
//   the ports the screen hands in (timeline, shared files, calls, outbox, membership).
// - `ConversationSidebar` (sidebar.ts): the widget, built once and `update`d with the
//   directory state, the presence maps and the calls on every render.
//
// Mount, in this order: new Directory → build widgets → new LiveSync → live.start() →
// render → open the selection → live.updateWatched(). The list, the calls and the open
// conversation are first read by LiveSync once its feed is live (`live.readsWait` until
// then), so nothing read at the start is read again by a catch-up.
// Unmount: live.dispose(), directory.dispose(), sidebar.dispose().
//
// - `ChannelActions` (screens/channelActions.ts): new channel, invite, delete, remove a
//   member, leave, and a conversation that goes away; the screen wires its sidebar,
//   header and members-card buttons and LiveSync's membership port to it, and reads
//   `membershipBusy` for the members card. The join screen is registered for the route
//   "join-invite" by register.ts.
//
// Pure rules used by the panels, dialogs and calls: names and ordering (summary.ts),
// members, their order and colours (members.ts), the palette and colour marks (marks.ts),
// the role rules (roles.ts), presence words (presence.ts), the typing line (typing.ts) and
// the connection line (connectionLine.ts).

export {
  callEndedNotice,
  CHANNEL_NAME_MAX,
  CHANNEL_NAME_TYPING_MAX,
  CHANNEL_TOPIC_MAX,
  groupInviteCode,
  INVITE_CHOICES,
  normalizeChannelName,
  normalizeInviteCode,
  removalNotice,
  validateChannelName,
  validateInviteCode,
  type InviteChoice,
  type RemovalReason,
} from './channels';
export {
  ChannelActions,
  LEAVING,
  type ChannelActionsPorts,
  type MemberToRemove,
  type MembershipBusy,
} from './screens/channelActions';
export { CATCH_UP_DELAY_MS, CATCH_UP_PAGES, catchUpTimeline, FeedStatus } from './catchUp';
export type { CatchUpEnd, TimelineCatchUp } from './catchUp';
export {
  ChangeFeed,
  feedEvent,
  type AttachmentArrival,
  type CallParticipantChange,
  type ChangeFeedHandlers,
  type FeedEvent,
  type RowKind,
} from './changeFeed';
export {
  connectionLine,
  type ConnectionLine,
  type ConnectionTone,
  type LiveStatus,
} from './connectionLine';
export {
  ConversationChannel,
  type ChannelHandle,
  type ConversationChannelHandlers,
} from './conversationChannel';
export {
  Directory,
  REFRESH_FAILED,
  type DirectoryCallbacks,
  type DirectoryDeps,
  type DirectoryState,
  type ListStatus,
  type LoadedMembers,
  type MemberChange,
  type MessageFacts,
  type OpenTimeline,
} from './directory';
export { DirectoryCache, parseOverview } from './directoryCache';
export { backendDirectoryDeps, directoryRequests, type ScreenFacts } from './directoryRequests';
export {
  FIRST_READS_WAIT_MS,
  HeldFiles,
  LiveSync,
  SHARED_FILES_RELOAD_MS,
  type LiveDeps,
  type LiveSharedFiles,
  type LiveTimeline,
  type RealtimeFactory,
} from './liveSync';
export {
  isMarkColour,
  LIGHT_MARK_COLOURS,
  MARK_COLOURS,
  markHex,
  markLabel,
  parseMarkColours,
  withMark,
  type MarkColour,
  type MarkColours,
} from './marks';
export {
  memberColourCss,
  memberColours,
  memberFromRow,
  orderMembers,
  OWN_NAME,
  shownName,
  type ConversationMember,
  type MemberColour,
  type NameLookup,
} from './members';
export {
  PRESENCE_LABEL,
  presenceFromState,
  presenceOf,
  presentCount,
  windowPresence,
  type PresenceMap,
  type PresenceStatus,
  type ShownPresence,
} from './presence';
export { mayDeleteChannel, mayInvite, mayLeave, mayRemoveMember, ROLE, roleRank } from './roles';
export {
  ConversationSidebar,
  SIDEBAR_TEXT,
  spokenCall,
  type SidebarActions,
  type SidebarCall,
  type SidebarState,
} from './sidebar';
export {
  badgeText,
  byLastMessage,
  displayName,
  FORMER_MEMBER,
  inlineName,
  listLabel,
  splitConversations,
  UNNAMED_CHANNEL,
  unreadTotal,
  type ConversationSummary,
  type SplitList,
} from './summary';
export {
  SOMEONE,
  TYPING_EXPIRY_MS,
  TYPING_PRUNE_MS,
  TYPING_SEND_INTERVAL_MS,
  TypingMap,
  TypingThrottle,
  typingLine,
} from './typing';
export { WATCHED_DIRECT_LIMIT, watchedConversations } from './watched';
