// The timeline: rows from messages, and the widget that shows them.

export { buildRows, FOLLOW_UP_MS, type DayRow, type MessageRow, type TimelineRow } from './rows';
export { rowSignature } from './signature';
export { STICK_DISTANCE_PX, Timeline } from './timeline';
export {
  FORMER_MEMBER,
  type FileState,
  type MemberColour,
  type PictureState,
  type TimelineCallbacks,
  type TimelineOptions,
  type TimelineStatus,
  type TimelineView,
} from './view';
