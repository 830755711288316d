// A message row's signature: everything its element shows, in one string. The timeline
// keeps a row's element while its signature stays the same, so anything that changes what
// a row looks like must change the signature, and nothing else should.

import type { Attachment } from '../../files/attachments';
import type { MessageRow } from './rows';
import type { PictureState, TimelineView } from './view';

const SEP = '\u0000';

function pictureState(state: PictureState | undefined): string {
  if (state === undefined) return '';
  return state.status === 'ready' ? state.url : state.status;
}

/**
 * One attachment's part: id, preview state, full-picture state and file state, and its
 * preview path. The path is there because a message sent from this device first shows as
 * a pending row without preview paths (nothing is stored yet) and then as the stored
 * message with them, under the same message and file ids: without the path the row would
 * keep its element and never offer the preview.
 */
function attachmentPart(attachment: Attachment, view: TimelineView): string {
  let preview = '';
  if (attachment.previewPath !== null) {
    const state = view.previews.get(attachment.previewPath);
    preview = state === undefined ? (view.lowBandwidth ? 'ask' : 'auto') : pictureState(state);
  }
  return [
    attachment.id,
    preview,
    pictureState(view.fullImages.get(attachment.path)),
    view.files.get(attachment.id) ?? '',
    attachment.previewPath ?? '',
  ].join(':');
}

function expandedKeys(messageId: string, expanded: ReadonlySet<string>): string {
  if (expanded.size === 0) return '';
  const prefix = messageId + '#';
  const keys: string[] = [];
  for (const key of expanded) if (key.startsWith(prefix)) keys.push(key);
  return keys.join(',');
}

export function rowSignature(row: MessageRow, view: TimelineView): string {
  const { message } = row;
  const colour = view.colours.get(message.senderId);
  const delivery = view.delivery.get(message.id);
  const attachments =
    message.attachments === undefined
      ? '?'
      : message.attachments.map((a) => attachmentPart(a, view)).join(',');
  return [
    message.body,
    message.editedAt ?? '',
    message.deletedAt ?? '',
    message.createdAt,
    row.showSender ? '1' : '0',
    row.own ? '1' : '0',
    row.time,
    view.names.get(message.senderId) ?? '',
    colour ? `${colour.colour} ${colour.lightness}` : '',
    delivery ? `${delivery.tone} ${delivery.label}` : '',
    attachments,
    expandedKeys(message.id, view.expandedCode),
  ].join(SEP);
}
