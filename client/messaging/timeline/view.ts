// What the chat screen hands the timeline at every update, and the callbacks the timeline
// calls. The timeline keeps nothing of this between updates except its row elements.

import type { MemberColour } from '../../conversations/members';
import type { Attachment } from '../../files/attachments';
import type { DeliveryLabel } from '../labels';
import type { TimelineRow } from './rows';

/** A picture the chat screen is fetching, has fetched (its object address) or could not get. */
export type PictureState =
  { status: 'loading' } | { status: 'ready'; url: string } | { status: 'failed' };

/** A file the chat screen is downloading for the user, or whose download failed. */
export type FileState = 'downloading' | 'failed';

export type { MemberColour };

export type TimelineStatus = 'loading' | 'ready' | 'failed';

export interface TimelineView {
  /** The open conversation; a change forgets every cached row and jumps to the bottom. */
  conversationId: string | null;
  rows: readonly TimelineRow[];
  /** User id → display name. */
  names: ReadonlyMap<string, string>;
  /** User id → member colour; empty while the members are not loaded. */
  colours: ReadonlyMap<string, MemberColour>;
  status: TimelineStatus;
  /** The failure text while `status` is "failed"; a general sentence is shown without it. */
  error: string | null;
  hasOlder: boolean;
  loadingOlder: boolean;
  /** Shown when the conversation has no messages. */
  emptyText: string;
  /** Message id → delivery label (own pending rows and the newest own message). */
  delivery: ReadonlyMap<string, DeliveryLabel>;
  /** Preview path → state; a path without an entry was not requested. */
  previews: ReadonlyMap<string, PictureState>;
  /** File path → state of the full picture. */
  fullImages: ReadonlyMap<string, PictureState>;
  /** Attachment id → download state. */
  files: ReadonlyMap<string, FileState>;
  lowBandwidth: boolean;
  /** Keys of the code blocks the reader expanded ("<message id>#<n>"). */
  expandedCode: ReadonlySet<string>;
}

export interface TimelineCallbacks {
  onLoadOlder: () => void;
  /** "Try again" on a message that was not sent. */
  onRetry: (messageId: string) => void;
  /** "Discard" on a message that was not sent. */
  onDiscard: (messageId: string) => void;
  /** "Show preview" or "Preview didn't load · Try again". */
  onShowPreview: (previewPath: string) => void;
  /** A click on a preview: load the full picture, or go back to the small one. */
  onToggleImage: (attachment: Attachment) => void;
  /** The file button: download the file. */
  onOpenFile: (attachment: Attachment) => void;
  onToggleCode: (key: string) => void;
  onCopyCode: (text: string) => void;
  onOpenLink: (href: string) => void;
}

/** What the timeline is built with: its callbacks. */
export type TimelineOptions = TimelineCallbacks;

/** Shown for a sender whose display name is not known (anymore). */
export { FORMER_MEMBER } from '../../conversations/summary';
