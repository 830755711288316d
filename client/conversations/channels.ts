// Channels, roles and invites: the rules and words that need no backend. The name and code
// rules run before any request, so a typing slip costs nothing on a slow link; the server
// checks the same things again.
//
// Lengths are counted as people see them, in code points: a name of 60 emoji is 60
// characters here and on the server, although it is 120 storage units in the page.

import { normalizeInviteCode } from '../backend/rpc';
import { codePointLength } from '../core/text';

export { normalizeInviteCode };

export const CHANNEL_NAME_MAX = 60;
/** What the name field lets people type: two places more, for a leading "# ". */
export const CHANNEL_NAME_TYPING_MAX = CHANNEL_NAME_MAX + 2;
export const CHANNEL_TOPIC_MAX = 250;

export const CHANNEL_TEXT = {
  nameEmpty: 'Give the channel a name, e.g. engine-room.',
  nameTooLong: 'Use at most 60 characters.',
  topicTooLong: 'Use at most 250 characters.',
  codeEmpty: 'Enter the invite code.',
  codeShape:
    'An invite code is 32 characters, digits and the letters a–f. Check for a missing or extra character.',
} as const;

/** "  # engine-room " → "engine-room": trimmed, one leading "#" and the blanks after it gone. */
export function normalizeChannelName(typed: string): string {
  return typed.trim().replace(/^#\s*/u, '').trim();
}

export function validateChannelName(typed: string): string | null {
  const name = normalizeChannelName(typed);
  if (name === '') return CHANNEL_TEXT.nameEmpty;
  if (codePointLength(name) > CHANNEL_NAME_MAX) return CHANNEL_TEXT.nameTooLong;
  return null;
}

/** The topic as it is stored: trimmed, and null when nothing is left. */
export function normalizeTopic(typed: string): string | null {
  const topic = typed.trim();
  return topic === '' ? null : topic;
}

export function validateTopic(typed: string): string | null {
  return codePointLength(typed.trim()) > CHANNEL_TOPIC_MAX ? CHANNEL_TEXT.topicTooLong : null;
}

const INVITE_CODE = /^[0-9a-f]{32}$/;

export function validateInviteCode(typed: string): string | null {
  const code = normalizeInviteCode(typed);
  if (code === '') return CHANNEL_TEXT.codeEmpty;
  return INVITE_CODE.test(code) ? null : CHANNEL_TEXT.codeShape;
}

/** A code as it is shown: groups of four joined by single spaces. */
export function groupInviteCode(code: string): string {
  return (code.match(/.{1,4}/gu) ?? []).join(' ');
}

// ---------------------------------------------------------------------------------------
// Invites

export interface InviteChoice {
  readonly label: string;
  readonly maxUses: number;
  readonly days: number;
}

/** The presets offered, in order; the first is preselected. */
export const INVITE_CHOICES: readonly InviteChoice[] = [
  { label: 'One person, valid 24 hours', maxUses: 1, days: 1 },
  { label: 'One person, valid 7 days', maxUses: 1, days: 7 },
  { label: 'Up to 10 people, valid 7 days', maxUses: 10, days: 7 },
  { label: 'Up to 50 people, valid 30 days', maxUses: 50, days: 30 },
];

// ---------------------------------------------------------------------------------------
// Questions before a change that cannot be undone

export interface Question {
  title: string;
  message: string;
  confirmLabel: string;
  cancelLabel: string;
  danger: true;
}

/** `channel` is written "#name"; `memberCount` counts the owner who asks. */
export function deleteQuestion(channel: string, memberCount: number): Question {
  const others = memberCount - 1;
  const message =
    others <= 0
      ? `${channel} is deleted with all its messages and files. This can't be undone.`
      : `${channel} is deleted for you and ${others === 1 ? '1 other member' : `${others} other members`}, with all its messages and files. This can't be undone.`;
  return {
    title: `Delete ${channel}?`,
    message,
    confirmLabel: 'Delete channel',
    cancelLabel: 'Keep it',
    danger: true,
  };
}

export function removeQuestion(name: string, channel: string): Question {
  return {
    title: `Remove ${name}?`,
    message: `${name} loses access to ${channel}, its messages and files, and is taken out of its call. They can come back only with a new invite.`,
    confirmLabel: 'Remove',
    cancelLabel: 'Keep them',
    danger: true,
  };
}

export function leaveQuestion(channel: string): Question {
  return {
    title: `Leave ${channel}?`,
    message: `You lose access to ${channel}, its messages and files. You can come back only with a new invite.`,
    confirmLabel: 'Leave channel',
    cancelLabel: 'Stay',
    danger: true,
  };
}

// ---------------------------------------------------------------------------------------
// A conversation that leaves the list

/**
 * Why a conversation leaves the list: the user deleted it here, its owner deleted it on
 * another device, the user left, or someone removed the user.
 */
export type RemovalReason = 'deleted-here' | 'deleted-elsewhere' | 'left' | 'removed';

export interface Notice {
  text: string;
  type: 'success' | 'info';
}

/** The notice shown when a conversation leaves the list; `name` is written "#name". */
export function removalNotice(reason: RemovalReason, name: string): Notice {
  switch (reason) {
    case 'deleted-here':
      return { text: `${name} was deleted.`, type: 'success' };
    case 'deleted-elsewhere':
      return { text: `${name} was deleted by its owner.`, type: 'info' };
    case 'left':
      return { text: `You left ${name}.`, type: 'success' };
    case 'removed':
      return { text: `You were removed from ${name}.`, type: 'info' };
  }
}

/**
 * What the call card says when the conversation of the user's call (or of its ended-call
 * notice) leaves the list; null when the user left it on purpose and nothing needs saying.
 */
export function callEndedNotice(reason: RemovalReason, name: string): string | null {
  switch (reason) {
    case 'left':
      return null;
    case 'removed':
      return `The call ended because you were removed from ${name}.`;
    case 'deleted-here':
    case 'deleted-elsewhere':
      return `The call ended because ${name} was deleted.`;
  }
}
