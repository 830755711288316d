// The user's voice call: one object for the whole program, outside the chat screen, so a
// call goes on while the user visits the settings and ends when they sign out. It joins,
// leaves and switches calls, follows the media room's events into one CallState, and tells
// its listeners about every change (with a sentence when the room ended on its own).
//
// Asynchronous steps are ordered by an attempt counter: every join and every leave makes it
// grow, and a join goes on after each wait only while its attempt is still the latest.

import { callToken, classifyFunctionFailure, type CallPass } from '../backend/functions';
import { UnexpectedAnswerError, type Answer } from '../backend/request';
import { activeCalls } from '../backend/tables';
import { ErrorText } from '../core/errorText';
import { isTimeout, isUnreachable } from '../core/failures';
import { logError } from '../core/log';
import { fail, ok, type OpResult } from '../core/opResult';
import { foldCallRows, type ActiveCalls } from './activeCalls';
import {
  leaveMessage,
  leaveReasonOf,
  participantOrder,
  toCallParticipant,
  type CallState,
} from './callState';
import {
  Room,
  RoomEvent,
  type DisconnectReason,
  type MediaRoom,
  type RemoteAudioTrack,
} from './room/room';
import { CONNECT_TEXTS, MICROPHONE_PROBLEM, TOKEN_TEXTS, UNUSABLE_TOKEN } from './texts';

export type CallListener = (call: CallState | null, message: string | null) => void;

/** What the manager needs from the program; the defaults are the real backend and Janus. */
export interface CallManagerDeps {
  requestToken(conversationId: string): Promise<Answer<CallPass>>;
  readActiveCalls(): ReturnType<typeof activeCalls>;
  createRoom(): MediaRoom;
  isOnline(): boolean;
}

export const DEFAULT_DEPS: CallManagerDeps = {
  requestToken: callToken,
  readActiveCalls: activeCalls,
  createRoom: () => new Room(),
  isOnline: () => navigator.onLine,
};

/** The sentence for a failed token request, and whether it goes to the log. */
async function tokenFailure(
  error: unknown,
  thrown: boolean,
): Promise<{ message: string; log: boolean }> {
  if (error instanceof UnexpectedAnswerError) return { message: TOKEN_TEXTS.failed, log: true };
  // A failure the request itself threw, the time-out included, is worded on its own.
  if (thrown || isTimeout(error)) return { message: ErrorText(error), log: true };
  switch (await classifyFunctionFailure(error)) {
    case 'connection':
      return isUnreachable(error)
        ? { message: TOKEN_TEXTS.connectionPrefix + ErrorText(error), log: false }
        : { message: ErrorText(error), log: true };
    case 'forbidden':
      return { message: TOKEN_TEXTS.forbidden, log: false };
    case 'not-configured':
      return { message: TOKEN_TEXTS.notConfigured, log: true };
    case 'server':
      return { message: TOKEN_TEXTS.server, log: true };
    default:
      return { message: TOKEN_TEXTS.failed, log: true };
  }
}

export class CallManager {
  private call: CallState | null = null;
  private room: MediaRoom | null = null;
  private attempt = 0;
  private readonly listeners = new Set<CallListener>();
  private readonly audio = new Map<string, HTMLAudioElement[]>();

  constructor(private readonly deps: CallManagerDeps = DEFAULT_DEPS) {}

  current(): CallState | null {
    return this.call;
  }

  /** The media room of the call, for statistics; null outside a call. */
  currentRoom(): MediaRoom | null {
    return this.room;
  }

  addListener(listener: CallListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(message: string | null = null): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(this.call, message);
      } catch (error) {
        logError('call.listener', error);
      }
    }
  }

  async join(conversationId: string): Promise<OpResult> {
    if (this.call?.conversationId === conversationId) return ok();
    if (this.room || this.call) await this.leave();
    const attempt = ++this.attempt;
    this.call = {
      conversationId,
      status: 'connecting',
      participants: [],
      micMuted: true,
      micProblem: null,
      audioBlocked: false,
    };
    this.notify();

    const answer = await this.deps.requestToken(conversationId);
    if (attempt !== this.attempt) return ok();
    if (answer.error !== null) {
      const { message, log } = await tokenFailure(answer.error, answer.thrown === true);
      if (log) {
        logError(
          'call.token',
          answer.error instanceof UnexpectedAnswerError ? UNUSABLE_TOKEN : answer.error,
        );
      }
      if (attempt !== this.attempt) return ok();
      this.call = null;
      this.notify();
      return fail(message);
    }

    const room = this.deps.createRoom();
    this.room = room;
    this.attachHandlers(room);
    try {
      await room.connect(answer.data.url, answer.data.token);
    } catch (error) {
      if (attempt !== this.attempt) return ok();
      logError('call.connect', error);
      room.removeAllListeners();
      this.dropRoom();
      this.call = null;
      this.notify();
      return fail(this.deps.isOnline() ? CONNECT_TEXTS.online : CONNECT_TEXTS.offline);
    }
    if (attempt !== this.attempt || this.room !== room || !this.call) return ok();

    this.call = { ...this.call, status: 'connected' };
    try {
      await room.localParticipant.setMicrophoneEnabled(true);
    } catch (error) {
      logError('call.microphone', error);
      if (this.call) this.call = { ...this.call, micProblem: MICROPHONE_PROBLEM };
    }
    if (attempt !== this.attempt || this.room !== room) return ok();
    try {
      await room.startAudio();
    } catch (error) {
      logError('call.startAudio', error);
    }
    if (attempt !== this.attempt || this.room !== room) return ok();
    this.refresh();
    return ok();
  }

  /** Leaves the call; completes when the room is disconnected. */
  async leave(): Promise<void> {
    this.attempt++;
    const room = this.room;
    if (!room) {
      if (this.call?.status === 'connecting') {
        this.call = null;
        this.notify();
      }
      return;
    }
    // Without its handlers the room can no longer end the call with a message: leaving by
    // the user's own action is never reported as an ended call.
    room.removeAllListeners();
    this.dropRoom();
    this.call = null;
    this.notify();
    try {
      await room.disconnect();
    } catch (error) {
      logError('call.leave', error);
    }
  }

  async setMuted(muted: boolean): Promise<void> {
    const room = this.room;
    if (!room || !this.call) return;
    try {
      await room.localParticipant.setMicrophoneEnabled(!muted);
      if (!muted && this.call && this.room === room) this.call = { ...this.call, micProblem: null };
    } catch (error) {
      logError('call.microphone', error);
      if (this.call && this.room === room)
        this.call = { ...this.call, micProblem: MICROPHONE_PROBLEM };
    }
    if (this.room === room) this.refresh();
  }

  /** Plays the room's audio; called from a button press, the gesture the web view needs. */
  async turnOnSound(): Promise<void> {
    const room = this.room;
    if (!room) return;
    try {
      await room.startAudio();
    } catch (error) {
      logError('call.startAudio', error);
    }
    if (this.room === room) this.refresh();
  }

  /** Every ongoing call the user may see, or null when they could not be read. */
  async ongoingCalls(): Promise<ActiveCalls | null> {
    const answer = await this.deps.readActiveCalls();
    if (answer.error !== null) {
      if (!isUnreachable(answer.error)) logError('call.active', answer.error);
      return null;
    }
    return foldCallRows(answer.data);
  }

  // ── The room's events ──────────────────────────────────────────────────────────────────

  private attachHandlers(room: MediaRoom): void {
    const refresh = () => {
      if (this.room === room) this.refresh();
    };
    room
      .on(RoomEvent.ParticipantConnected, refresh)
      .on(RoomEvent.ParticipantDisconnected, refresh)
      .on(RoomEvent.ParticipantNameChanged, refresh)
      .on(RoomEvent.ActiveSpeakersChanged, refresh)
      .on(RoomEvent.TrackMuted, refresh)
      .on(RoomEvent.TrackUnmuted, refresh)
      .on(RoomEvent.LocalTrackPublished, refresh)
      .on(RoomEvent.LocalTrackUnpublished, refresh)
      .on(RoomEvent.AudioPlaybackStatusChanged, refresh)
      .on(RoomEvent.TrackSubscribed, (track) => {
        if (this.room !== room) return;
        this.attachAudio(track);
        this.refresh();
      })
      .on(RoomEvent.TrackUnsubscribed, (track) => {
        if (this.room !== room) return;
        this.detachAudio(track);
        this.refresh();
      })
      .on(RoomEvent.Reconnecting, () => {
        if (this.room !== room || !this.call) return;
        this.call = { ...this.call, status: 'reconnecting' };
        this.notify();
      })
      .on(RoomEvent.Reconnected, () => {
        if (this.room !== room || !this.call) return;
        this.call = { ...this.call, status: 'connected' };
        this.refresh();
      })
      .on(RoomEvent.Disconnected, (reason: DisconnectReason) => {
        if (this.room !== room) return;
        room.removeAllListeners();
        this.dropRoom();
        this.call = null;
        this.notify(leaveMessage(leaveReasonOf(reason)));
      });
  }

  private attachAudio(track: RemoteAudioTrack): void {
    if (track.kind !== 'audio' || !track.sid) return;
    const element = track.attach();
    element.hidden = true;
    document.body.append(element);
    const list = this.audio.get(track.sid) ?? [];
    list.push(element);
    this.audio.set(track.sid, list);
  }

  private detachAudio(track: RemoteAudioTrack): void {
    for (const element of track.detach()) element.remove();
    for (const element of this.audio.get(track.sid) ?? []) element.remove();
    this.audio.delete(track.sid);
  }

  /** Forgets the room and takes every audio element off the page. */
  private dropRoom(): void {
    this.room = null;
    for (const elements of this.audio.values()) {
      for (const element of elements) {
        element.pause();
        element.srcObject = null;
        element.remove();
      }
    }
    this.audio.clear();
  }

  private refresh(): void {
    const room = this.room;
    if (!room || !this.call) return;
    const participants = [room.localParticipant, ...room.remoteParticipants.values()]
      .map(toCallParticipant)
      .sort(participantOrder);
    this.call = {
      ...this.call,
      participants,
      micMuted: !room.localParticipant.isMicrophoneEnabled,
      audioBlocked: !room.canPlaybackAudio,
    };
    this.notify();
  }
}

let shared: CallManager | null = null;

/** The program's one call manager. */
export function callManager(): CallManager {
  if (!shared) shared = new CallManager();
  return shared;
}
