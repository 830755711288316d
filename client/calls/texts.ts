// Every sentence the calls show, in one place.

import type { LeaveReason } from './callState';

export const MICROPHONE_PROBLEM =
  "Velmora Tessivo can't use the microphone. You can listen; check the microphone and Windows' privacy settings, then unmute.";

export const LEAVE_MESSAGES: Readonly<Record<LeaveReason, string | null>> = {
  left: null,
  removed: "You're no longer in this call.",
  ended: 'The call has ended.',
  elsewhere: 'You joined this call from another device, so it ended here.',
  lost: "The call dropped and couldn't reconnect. Join again when the link is back.",
};

export const TOKEN_TEXTS = {
  connectionPrefix: 'Joining a call needs a connection. ',
  forbidden: 'Only members of this conversation can join its call.',
  notConfigured: "Calls aren't set up on the server yet.",
  server: "The server can't start calls right now. Try again later.",
  failed: "The call couldn't start. Try again.",
} as const;

export const CONNECT_TEXTS = {
  online: "The call couldn't connect. The link may be too slow right now; try again.",
  offline: 'Joining a call needs a connection. Try again when the link is back.',
} as const;

export const OFFLINE_JOIN = 'Joining a call needs a connection.';
export const UNUSABLE_TOKEN = 'call-token answered without a usable token';
export const FALLBACK_NAME = 'Crew member';
export const CALL_ENDED = 'The call has ended.';
export const SOMEONE = 'Someone';
export const DIRECT_PLACE = 'your direct messages';
export const ANOTHER_CONVERSATION = 'another conversation';
export const A_CONVERSATION = 'A conversation';

export function startedNotice(name: string, place: string): string {
  return `${name} started a call in ${place}. Open it and press the phone to join.`;
}

export function switchQuestion(other: string, name: string): string {
  return `You're in a call in ${other}. Leave it and join the call in ${name}?`;
}

export function inCallCount(n: number): string {
  return `${n} in call`;
}
