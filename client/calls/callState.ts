// The user's own call as the screens see it, and the rules that shape it.

import { DisconnectReason, type Participant } from './room/room';
import { FALLBACK_NAME, LEAVE_MESSAGES } from './texts';

export type CallStatus = 'connecting' | 'connected' | 'reconnecting';

export interface CallParticipant {
  /** The participant's identity in the room. */
  readonly id: string;
  /** The name in the room, or "Crew member" when it is empty. */
  readonly name: string;
  readonly isLocal: boolean;
  /** The microphone is not enabled. */
  readonly muted: boolean;
  /** The server counts the participant among the active speakers. */
  readonly speaking: boolean;
}

export interface CallState {
  readonly conversationId: string;
  readonly status: CallStatus;
  /** Everyone in the room, the user first, in participant order. */
  readonly participants: readonly CallParticipant[];
  /** True while the user's microphone is not published; true at the start. */
  readonly micMuted: boolean;
  /** The microphone message when enabling the microphone failed. */
  readonly micProblem: string | null;
  /** The web view refuses to play audio until a user gesture. */
  readonly audioBlocked: boolean;
}

export type LeaveReason = 'left' | 'removed' | 'ended' | 'elsewhere' | 'lost';

export function leaveReasonOf(reason: DisconnectReason | undefined): LeaveReason {
  switch (reason) {
    case DisconnectReason.CLIENT_INITIATED:
      return 'left';
    case DisconnectReason.PARTICIPANT_REMOVED:
      return 'removed';
    case DisconnectReason.ROOM_DELETED:
      return 'ended';
    case DisconnectReason.DUPLICATE_IDENTITY:
      return 'elsewhere';
    default:
      return 'lost';
  }
}

export function leaveMessage(reason: LeaveReason): string | null {
  return LEAVE_MESSAGES[reason];
}

export function toCallParticipant(p: Participant): CallParticipant {
  return {
    id: p.identity,
    name: p.name === '' ? FALLBACK_NAME : p.name,
    isLocal: p.isLocal,
    muted: !p.isMicrophoneEnabled,
    speaking: p.isSpeaking,
  };
}

const collator = new Intl.Collator('nb');

/** The user's own entry first; the others by name in Norwegian Bokmål order, then by id. */
export function participantOrder(a: CallParticipant, b: CallParticipant): number {
  if (a.isLocal !== b.isLocal) return a.isLocal ? -1 : 1;
  return collator.compare(a.name, b.name) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}
