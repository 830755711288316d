// The panels around the open conversation: its header, the members and shared-files cards
// with the picture viewer, the navigation rail, the empty main column and the folding of
// the side columns. They show what the chat screen hands them on each render and call the
// actions they were built with; only the shared-files list's steps live here as state.

export { EmptyColumn, emptyColumnTexts } from './emptyColumn';
export {
  columnLayout,
  NARROW_QUERY,
  OPEN_PANELS,
  parsePanelPrefs,
  readPanelPrefs,
  watchNarrow,
  writePanelPrefs,
  type ColumnLayout,
  type PanelPrefs,
} from './folding';
export {
  callButtonName,
  ConversationHeader,
  headerSubtitle,
  type HeaderActions,
  type HeaderCall,
  type HeaderConversation,
  type HeaderState,
  type MarkOption,
} from './header';
export { openImageViewer, type ImageViewerOptions } from './imageViewer';
export {
  MembersCard,
  roleWord,
  type MembersActions,
  type MembersState,
  type PanelMember,
  type PresenceStatus,
} from './membersCard';
export { NavigationRail, type RailActions } from './rail';
export * from './sharedFiles';
export { SharedFilesCard, type SharedFilesActions, type SharedFilesView } from './sharedFilesCard';
export { SideCard, sideCardEmpty } from './sideCard';
export { channelAge, startedLabel } from './startLabel';
export {
  ConversationsStrip,
  DetailsStrip,
  FoldButton,
  STRIP_PEOPLE,
  stripChip,
  type ConversationsStripState,
  type DetailsStripState,
  type Side,
  type StripPerson,
} from './strips';
