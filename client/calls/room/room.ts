// The media room: one conversation's call on Janus's AudioBridge, seen the way the call
// manager needs it — participants with their names and microphone and speaking flags, the
// local microphone, the mixed audio of the room, and events when any of it changes.
//
// How it maps onto Janus: one session (created with the call token, kept alive every 25 s
// and claimed again after the socket drops), one AudioBridge handle, one PeerConnection
// with a single audio transceiver. We join muted with the offer in the join request and
// apply Janus's answer with our speech parameters (sdp.ts). The server mixes the room, so
// the one remote track is everybody else's voice; participants come from AudioBridge's
// notifications (joined, leaving, kicked, muted changes) and speaking from its talking
// events. A PeerConnection that loses its path is restarted with an ICE restart; a lost
// socket is reopened and the session claimed. When neither works within the reconnect
// window, the room disconnects with a reason the call manager words.

import { JanusError, JanusLinkError, JanusSignal, NO_SUCH_SESSION, pluginError } from './janus';
import type { JanusCandidate, JanusMessage } from './janus';
import { SPEECH_MAX_BITRATE, withOpusParameters } from './sdp';

export const DisconnectReason = {
  /** The user left. */
  CLIENT_INITIATED: 'CLIENT_INITIATED',
  /** The server took this participant out (no longer a member). */
  PARTICIPANT_REMOVED: 'PARTICIPANT_REMOVED',
  /** The room was closed (the conversation was deleted). */
  ROOM_DELETED: 'ROOM_DELETED',
  /** The same user joined from another device. */
  DUPLICATE_IDENTITY: 'DUPLICATE_IDENTITY',
  /** The link could not be restored in time, or the server dropped the session. */
  CONNECTION_LOST: 'CONNECTION_LOST',
} as const;
export type DisconnectReason = (typeof DisconnectReason)[keyof typeof DisconnectReason];

export const RoomEvent = {
  ParticipantConnected: 'participantConnected',
  ParticipantDisconnected: 'participantDisconnected',
  ParticipantNameChanged: 'participantNameChanged',
  ActiveSpeakersChanged: 'activeSpeakersChanged',
  TrackMuted: 'trackMuted',
  TrackUnmuted: 'trackUnmuted',
  LocalTrackPublished: 'localTrackPublished',
  LocalTrackUnpublished: 'localTrackUnpublished',
  AudioPlaybackStatusChanged: 'audioPlaybackStatusChanged',
  TrackSubscribed: 'trackSubscribed',
  TrackUnsubscribed: 'trackUnsubscribed',
  Reconnecting: 'reconnecting',
  Reconnected: 'reconnected',
  Disconnected: 'disconnected',
} as const;

export interface Participant {
  /** The participant's id in the room (unique per join). */
  readonly identity: string;
  /** The name shown to others; may be empty. */
  readonly name: string;
  readonly isLocal: boolean;
  readonly isMicrophoneEnabled: boolean;
  readonly isSpeaking: boolean;
}

/** The user's own participant, with its microphone switch. */
export interface LocalParticipant extends Participant {
  setMicrophoneEnabled(enabled: boolean): Promise<void>;
}

/** The room's mixed audio, as one track the page plays. */
export interface RemoteAudioTrack {
  readonly kind: 'audio';
  /** The server's id of the track. */
  readonly sid: string;
  readonly mediaStreamTrack: MediaStreamTrack;
  /** A new audio element playing the track (the caller puts it on the page). */
  attach(): HTMLAudioElement;
  /** Stops and forgets every element made by attach; gives them back for removal. */
  detach(): HTMLAudioElement[];
}

export interface RoomEventMap {
  participantConnected: (participant: Participant) => void;
  participantDisconnected: (participant: Participant) => void;
  participantNameChanged: (name: string, participant: Participant) => void;
  activeSpeakersChanged: (speakers: Participant[]) => void;
  trackMuted: (participant: Participant) => void;
  trackUnmuted: (participant: Participant) => void;
  localTrackPublished: () => void;
  localTrackUnpublished: () => void;
  audioPlaybackStatusChanged: (canPlayback: boolean) => void;
  trackSubscribed: (track: RemoteAudioTrack) => void;
  trackUnsubscribed: (track: RemoteAudioTrack) => void;
  reconnecting: () => void;
  reconnected: () => void;
  disconnected: (reason: DisconnectReason) => void;
}

export interface RoomOptions {
  /**
   * Adaptive stream and dynacast adjust video layers to what receivers show; a mixed audio
   * room has one stream per receiver already, so both are accepted and change nothing.
   */
  adaptiveStream: boolean;
  dynacast: boolean;
  /** Leave the room when the page goes away, so nobody waits for a session to time out. */
  disconnectOnPageLeave: boolean;
  audioCaptureDefaults: {
    echoCancellation: boolean;
    noiseSuppression: boolean;
    autoGainControl: boolean;
  };
  publishDefaults: {
    /** The most the microphone sends, in bits per second. */
    audioMaxBitrate: number;
    /** Discontinuous transmission: almost nothing is sent in silence. */
    dtx: boolean;
    /** In-band forward error correction, used in place of redundant audio (see sdp.ts). */
    fec: boolean;
  };
}

/** The options of every call: speech on a slow, lossy link, audio only. */
export const SPEECH_ROOM_OPTIONS: RoomOptions = {
  adaptiveStream: true,
  dynacast: true,
  disconnectOnPageLeave: true,
  audioCaptureDefaults: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
  publishDefaults: { audioMaxBitrate: SPEECH_MAX_BITRATE, dtx: true, fec: true },
};

/** Time limits; a 600 ms satellite round trip needs a few of them per step. */
export interface RoomTimings {
  requestMs: number;
  connectMs: number;
  keepAliveMs: number;
  /** How long a lost link may take to come back before the call counts as dropped. */
  reconnectWindowMs: number;
  /** How long a PeerConnection may stay "disconnected" before it is restarted. */
  iceGraceMs: number;
}

export const DEFAULT_TIMINGS: RoomTimings = {
  requestMs: 30000,
  connectMs: 30000,
  keepAliveMs: 25000,
  reconnectWindowMs: 90000,
  iceGraceMs: 4000,
};

interface CallPass {
  room: string;
  participant: string;
  name: string;
}

/** What the call token tells the client: the room, its participant id and its name. */
export function readCallPass(token: string): CallPass | null {
  const payload = token.split('.')[1];
  if (payload === undefined) return null;
  try {
    const text = atob(payload.replace(/-/g, '+').replace(/_/g, '/'));
    const bytes = Uint8Array.from(text, (c) => c.charCodeAt(0));
    const claims: unknown = JSON.parse(new TextDecoder().decode(bytes));
    if (typeof claims !== 'object' || claims === null) return null;
    const { room, pid, name } = claims as Record<string, unknown>;
    if (typeof room !== 'string' || typeof pid !== 'string' || typeof name !== 'string')
      return null;
    return { room, participant: pid, name };
  } catch {
    return null;
  }
}

/** The user part of a participant id ("<user id>.<random>"). */
export function participantUser(identity: string): string {
  const dot = identity.lastIndexOf('.');
  return dot > 0 ? identity.slice(0, dot) : identity;
}

/**
 * Why this participant was taken out of the room. The server ends a user's earlier
 * participant when the same user joins again, and it tells every participant about the
 * newcomer before the kick; so when we are kicked while someone of our own user is in the
 * room, we were replaced by another device. Otherwise we were removed.
 */
export function kickReason(self: string, others: Iterable<string>): DisconnectReason {
  const mine = participantUser(self);
  for (const other of others) {
    if (other !== self && participantUser(other) === mine)
      return DisconnectReason.DUPLICATE_IDENTITY;
  }
  return DisconnectReason.PARTICIPANT_REMOVED;
}

class MutableParticipant implements Participant {
  isMicrophoneEnabled = false;
  isSpeaking = false;
  constructor(
    public identity: string,
    public name: string,
    readonly isLocal: boolean,
  ) {}
}

type Listener = (...args: never[]) => void;

class MixTrack implements RemoteAudioTrack {
  readonly kind = 'audio';
  private readonly elements: HTMLAudioElement[] = [];
  constructor(
    readonly mediaStreamTrack: MediaStreamTrack,
    private readonly onPlayback: (allowed: boolean) => void,
  ) {}
  get sid(): string {
    return this.mediaStreamTrack.id;
  }
  attach(): HTMLAudioElement {
    const element = document.createElement('audio');
    element.autoplay = true;
    element.srcObject = new MediaStream([this.mediaStreamTrack]);
    this.elements.push(element);
    element.play().then(
      () => this.onPlayback(true),
      (error: unknown) => {
        if (error instanceof DOMException && error.name === 'NotAllowedError')
          this.onPlayback(false);
      },
    );
    return element;
  }
  detach(): HTMLAudioElement[] {
    const out = this.elements.splice(0);
    for (const element of out) {
      element.pause();
      element.srcObject = null;
    }
    return out;
  }
  async playAll(): Promise<void> {
    for (const element of this.elements) await element.play();
  }
}

/** What the call manager uses of a room (Room below is the real one, on Janus). */
export interface MediaRoom {
  readonly localParticipant: LocalParticipant;
  readonly remoteParticipants: ReadonlyMap<string, Participant>;
  readonly canPlaybackAudio: boolean;
  on<E extends keyof RoomEventMap>(event: E, listener: RoomEventMap[E]): this;
  removeAllListeners(): void;
  connect(url: string, token: string): Promise<void>;
  startAudio(): Promise<void>;
  disconnect(): Promise<void>;
  getStats(): Promise<RTCStatsReport | null>;
  descriptions(): { local: string; remote: string } | null;
}

export class Room implements MediaRoom {
  readonly options: RoomOptions;
  state: 'disconnected' | 'connecting' | 'connected' | 'reconnecting' = 'disconnected';
  canPlaybackAudio = true;

  private readonly listeners = new Map<string, Set<Listener>>();
  private readonly local: MutableParticipant = new MutableParticipant('', '', true);
  private readonly remotes = new Map<string, MutableParticipant>();
  private signal: JanusSignal | null = null;
  private url = '';
  private token = '';
  private pass: CallPass | null = null;
  private sessionId = 0;
  private handleId = 0;
  private pc: RTCPeerConnection | null = null;
  private sender: RTCRtpSender | null = null;
  private micTrack: MediaStreamTrack | null = null;
  private mix: MixTrack | null = null;
  private remoteDescriptionSet = false;
  private readonly queuedCandidates: JanusCandidate[] = [];
  private keepAliveTimer: ReturnType<typeof setInterval> | null = null;
  private iceTimer: ReturnType<typeof setTimeout> | null = null;
  private reconnectDeadline = 0;
  private restarting = false;
  private ended = false;
  private mediaUp: (() => void) | null = null;
  private readonly onPageHide = () => this.leaveNow();

  private readonly localView: LocalParticipant;

  constructor(
    options: RoomOptions = SPEECH_ROOM_OPTIONS,
    private readonly timings: RoomTimings = DEFAULT_TIMINGS,
  ) {
    this.options = options;
    const local = this.local;
    this.localView = {
      get identity() {
        return local.identity;
      },
      get name() {
        return local.name;
      },
      isLocal: true,
      get isMicrophoneEnabled() {
        return local.isMicrophoneEnabled;
      },
      get isSpeaking() {
        return local.isSpeaking;
      },
      setMicrophoneEnabled: (enabled: boolean) => this.setMicrophoneEnabled(enabled),
    };
  }

  get localParticipant(): LocalParticipant {
    return this.localView;
  }

  get remoteParticipants(): ReadonlyMap<string, Participant> {
    return this.remotes;
  }

  on<E extends keyof RoomEventMap>(event: E, listener: RoomEventMap[E]): this {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(listener as Listener);
    return this;
  }

  off<E extends keyof RoomEventMap>(event: E, listener: RoomEventMap[E]): this {
    this.listeners.get(event)?.delete(listener as Listener);
    return this;
  }

  removeAllListeners(): void {
    this.listeners.clear();
  }

  private emit<E extends keyof RoomEventMap>(event: E, ...args: Parameters<RoomEventMap[E]>): void {
    for (const listener of [...(this.listeners.get(event) ?? [])]) {
      (listener as (...a: Parameters<RoomEventMap[E]>) => void)(...args);
    }
  }

  // ── Connecting ─────────────────────────────────────────────────────────────────────────

  /** Joins the room the token opens, muted, and waits until media can flow. */
  async connect(url: string, token: string): Promise<void> {
    if (this.state !== 'disconnected' || this.ended) throw new Error('this room was used already');
    const pass = readCallPass(token);
    if (!pass) throw new Error('the call token names no room');
    this.url = url;
    this.token = token;
    this.pass = pass;
    this.local.name = pass.name;
    this.local.identity = pass.participant;
    this.state = 'connecting';
    try {
      await this.openSignal();
      const created = await this.request({ janus: 'create' });
      this.sessionId = created.data?.id ?? 0;
      this.startKeepAlive();
      const attached = await this.request({
        janus: 'attach',
        session_id: this.sessionId,
        plugin: 'janus.plugin.audiobridge',
      });
      this.handleId = attached.data?.id ?? 0;
      this.createPeerConnection();
      // The join carries the offer, so Janus answers both in one round trip: on a 600 ms
      // link every exchange saved is most of a second of waiting to hear the call.
      await this.negotiate(
        false,
        {
          request: 'join',
          room: pass.room,
          id: pass.participant,
          display: pass.name,
          token,
          muted: true,
        },
        // Taken in before anything else is awaited: a participant who leaves or is
        // taken out right after (the same user's earlier device) is announced by the
        // next message, which must find them in the list to remove them.
        (joined) => this.addParticipants(joined.plugindata?.data.participants, false),
      );
      await this.waitForMedia();
      if (this.ended) throw new Error('the room ended while connecting');
      this.state = 'connected';
      if (this.options.disconnectOnPageLeave) window.addEventListener('pagehide', this.onPageHide);
    } catch (error) {
      this.teardown();
      this.state = 'disconnected';
      throw error;
    }
  }

  private async openSignal(): Promise<void> {
    const signal = new JanusSignal(this.url, this.token, {
      onMessage: (message) => this.onSignalMessage(message),
      onLost: () => void this.onSignalLost(signal),
    });
    this.signal = signal;
    await signal.open(this.timings.connectMs);
  }

  private request(body: Record<string, unknown>): Promise<JanusMessage> {
    if (!this.signal) return Promise.reject(new JanusLinkError('not connected'));
    return this.signal.request(body, { timeoutMs: this.timings.requestMs });
  }

  /** An AudioBridge request on our handle; resolves with its event. */
  private message(
    body: Record<string, unknown>,
    jsep?: RTCSessionDescriptionInit,
  ): Promise<JanusMessage> {
    if (!this.signal) return Promise.reject(new JanusLinkError('not connected'));
    return this.signal.request(
      {
        janus: 'message',
        session_id: this.sessionId,
        handle_id: this.handleId,
        body,
        ...(jsep ? { jsep } : {}),
      },
      { timeoutMs: this.timings.requestMs, awaitEvent: true },
    );
  }

  private startKeepAlive(): void {
    this.stopKeepAlive();
    this.keepAliveTimer = setInterval(() => {
      // Janus answers a keep-alive with "ack"; no answer means the socket is dead even if
      // the browser still thinks it open (a satellite link that went quiet).
      this.request({ janus: 'keepalive', session_id: this.sessionId }).catch((error: unknown) => {
        if (error instanceof JanusLinkError && this.signal?.isOpen) {
          const dead = this.signal;
          dead.close();
          void this.onSignalLost(dead);
        }
      });
    }, this.timings.keepAliveMs);
  }

  private stopKeepAlive(): void {
    if (this.keepAliveTimer !== null) clearInterval(this.keepAliveTimer);
    this.keepAliveTimer = null;
  }

  private createPeerConnection(): void {
    const pc = new RTCPeerConnection({ bundlePolicy: 'max-bundle', rtcpMuxPolicy: 'require' });
    this.pc = pc;
    this.sender = pc.addTransceiver('audio', { direction: 'sendrecv' }).sender;
    pc.onicecandidate = (event) => {
      const candidate: JanusCandidate = event.candidate
        ? {
            candidate: event.candidate.candidate,
            sdpMid: event.candidate.sdpMid,
            sdpMLineIndex: event.candidate.sdpMLineIndex,
          }
        : { completed: true };
      this.signal?.post({
        janus: 'trickle',
        session_id: this.sessionId,
        handle_id: this.handleId,
        candidate,
      });
    };
    pc.ontrack = (event) => {
      if (event.track.kind !== 'audio' || this.mix) return;
      this.mix = new MixTrack(event.track, (allowed) => this.setPlayback(allowed));
      this.emit(RoomEvent.TrackSubscribed, this.mix);
    };
    pc.onconnectionstatechange = () => {
      if (pc.connectionState === 'connected') this.mediaUp?.();
    };
    pc.oniceconnectionstatechange = () => this.onIceState(pc);
  }

  /**
   * Offers (an ICE restart when asked) with `request` — a configure request unless given,
   * the join at first — and applies Janus's answer; gives the request's event.
   */
  private async negotiate(
    iceRestart: boolean,
    request: Record<string, unknown> = {
      request: 'configure',
      muted: !this.local.isMicrophoneEnabled,
    },
    onReply?: (answer: JanusMessage) => void,
  ): Promise<JanusMessage> {
    const pc = this.pc;
    if (!pc) throw new Error('no connection');
    const offer = await pc.createOffer({ iceRestart });
    await pc.setLocalDescription(offer);
    const answer = await this.message(request, { type: 'offer', sdp: offer.sdp ?? '' });
    onReply?.(answer);
    const sdp = answer.jsep?.sdp;
    if (answer.jsep?.type !== 'answer' || typeof sdp !== 'string')
      throw new Error('the media server sent no answer');
    this.remoteDescriptionSet = false;
    await pc.setRemoteDescription({ type: 'answer', sdp: withOpusParameters(sdp) });
    this.remoteDescriptionSet = true;
    // Janus trickles its candidates as soon as it has the offer, often before its answer.
    for (const candidate of this.queuedCandidates.splice(0)) await this.addCandidate(candidate);
    return answer;
  }

  private waitForMedia(): Promise<void> {
    return new Promise((resolve, reject) => {
      if (this.pc?.connectionState === 'connected') {
        resolve();
        return;
      }
      const timer = setTimeout(() => {
        this.mediaUp = null;
        reject(new Error('no media path to the media server'));
      }, this.timings.connectMs);
      this.mediaUp = () => {
        clearTimeout(timer);
        this.mediaUp = null;
        resolve();
      };
    });
  }

  private async addCandidate(candidate: JanusCandidate): Promise<void> {
    const pc = this.pc;
    if (!pc) return;
    if (!this.remoteDescriptionSet) {
      this.queuedCandidates.push(candidate);
      return;
    }
    try {
      if (candidate.completed || !candidate.candidate) await pc.addIceCandidate(null);
      else
        await pc.addIceCandidate({
          candidate: candidate.candidate,
          sdpMid: candidate.sdpMid ?? '0',
          sdpMLineIndex: candidate.sdpMLineIndex ?? 0,
        });
    } catch {
      // A candidate of an earlier negotiation: nothing to do with it.
    }
  }

  // ── What Janus tells us ────────────────────────────────────────────────────────────────

  private onSignalMessage(message: JanusMessage): void {
    if (this.ended) return;
    switch (message.janus) {
      case 'event':
        if (message.sender === this.handleId && message.plugindata) this.onPluginEvent(message);
        return;
      case 'trickle':
        if (message.candidate) void this.addCandidate(message.candidate);
        return;
      case 'webrtcup':
        this.mediaUp?.();
        return;
      case 'hangup':
      case 'detached':
        // Janus closed our PeerConnection or handle by itself (a kick is told first, and
        // ends the room before this arrives).
        if (this.state !== 'connecting') this.finish(DisconnectReason.CONNECTION_LOST);
        return;
      case 'timeout':
        this.finish(DisconnectReason.CONNECTION_LOST);
        return;
      default:
        return;
    }
  }

  private onPluginEvent(message: JanusMessage): void {
    if (pluginError(message)) return;
    const data = message.plugindata!.data;
    const kind = data.audiobridge;
    if (kind === 'joined' && data.id === undefined) {
      this.addParticipants(data.participants, true);
    } else if (kind === 'event') {
      if (data.participants !== undefined) this.updateParticipants(data.participants);
      if (typeof data.leaving === 'string') this.removeParticipant(data.leaving);
      if (typeof data.kicked === 'string') {
        if (data.kicked === this.local.identity)
          this.finish(kickReason(this.local.identity, this.remotes.keys()));
        else this.removeParticipant(data.kicked);
      }
    } else if (kind === 'talking' || kind === 'stopped-talking') {
      if (typeof data.id === 'string') this.setSpeaking(data.id, kind === 'talking');
    } else if (kind === 'destroyed') {
      this.finish(DisconnectReason.ROOM_DELETED);
    }
  }

  private addParticipants(list: unknown, announce: boolean): void {
    if (!Array.isArray(list)) return;
    for (const item of list) {
      const p = readParticipant(item);
      if (!p || p.id === this.local.identity) continue;
      if (this.remotes.has(p.id)) {
        this.updateParticipants([item]);
        continue;
      }
      const participant = new MutableParticipant(p.id, p.display ?? '', false);
      participant.isMicrophoneEnabled = p.muted === false;
      this.remotes.set(p.id, participant);
      if (announce) this.emit(RoomEvent.ParticipantConnected, participant);
    }
  }

  private updateParticipants(list: unknown): void {
    if (!Array.isArray(list)) return;
    for (const item of list) {
      const p = readParticipant(item);
      if (!p) continue;
      if (p.id === this.local.identity) continue;
      const participant = this.remotes.get(p.id);
      if (!participant) {
        this.addParticipants([item], true);
        continue;
      }
      if (p.display !== undefined && p.display !== participant.name) {
        participant.name = p.display;
        this.emit(RoomEvent.ParticipantNameChanged, p.display, participant);
      }
      if (p.muted !== undefined && p.muted === participant.isMicrophoneEnabled) {
        participant.isMicrophoneEnabled = !p.muted;
        if (p.muted) participant.isSpeaking = false;
        this.emit(p.muted ? RoomEvent.TrackMuted : RoomEvent.TrackUnmuted, participant);
      }
    }
  }

  private removeParticipant(id: string): void {
    const participant = this.remotes.get(id);
    if (!participant) return;
    this.remotes.delete(id);
    this.emit(RoomEvent.ParticipantDisconnected, participant);
  }

  private setSpeaking(id: string, speaking: boolean): void {
    const participant = id === this.local.identity ? this.local : this.remotes.get(id);
    if (!participant || participant.isSpeaking === speaking) return;
    participant.isSpeaking = speaking;
    const speakers = [this.local, ...this.remotes.values()].filter((p) => p.isSpeaking);
    this.emit(RoomEvent.ActiveSpeakersChanged, speakers);
  }

  private setPlayback(allowed: boolean): void {
    if (this.canPlaybackAudio === allowed) return;
    this.canPlaybackAudio = allowed;
    this.emit(RoomEvent.AudioPlaybackStatusChanged, allowed);
  }

  // ── The microphone and playback ────────────────────────────────────────────────────────

  async setMicrophoneEnabled(enabled: boolean): Promise<void> {
    if (!this.pc || !this.sender || this.ended) throw new Error('not in a room');
    if (enabled === this.local.isMicrophoneEnabled) return;
    if (enabled) {
      if (!this.micTrack) {
        const stream = await navigator.mediaDevices.getUserMedia({
          audio: { ...this.options.audioCaptureDefaults, channelCount: 1 },
          video: false,
        });
        const track = stream.getAudioTracks()[0];
        if (!track) throw new Error('no microphone track');
        if (this.ended) {
          track.stop();
          throw new Error('the room ended');
        }
        this.micTrack = track;
      }
      await this.sender.replaceTrack(this.micTrack);
      await this.capBitrate();
      this.local.isMicrophoneEnabled = true;
      this.tellMuted();
      this.emit(RoomEvent.LocalTrackPublished);
    } else {
      await this.sender.replaceTrack(null);
      this.micTrack?.stop();
      this.micTrack = null;
      this.local.isMicrophoneEnabled = false;
      this.local.isSpeaking = false;
      this.tellMuted();
      this.emit(RoomEvent.LocalTrackUnpublished);
    }
  }

  /** Tells the server our microphone state; repeated after a reconnect, so a lost one is not. */
  private tellMuted(): void {
    this.message({ request: 'configure', muted: !this.local.isMicrophoneEnabled }).catch(
      () => undefined,
    );
  }

  private async capBitrate(): Promise<void> {
    if (!this.sender) return;
    const parameters = this.sender.getParameters();
    const encodings = parameters.encodings?.length ? parameters.encodings : [{}];
    for (const encoding of encodings)
      encoding.maxBitrate = this.options.publishDefaults.audioMaxBitrate;
    try {
      await this.sender.setParameters({ ...parameters, encodings });
    } catch {
      // The answer's maxaveragebitrate caps the encoder as well.
    }
  }

  /** Plays the room's audio; call it from a user gesture when playback was refused. */
  async startAudio(): Promise<void> {
    if (!this.mix) return;
    await this.mix.playAll();
    this.setPlayback(true);
  }

  /** The PeerConnection's statistics (inbound and outbound audio), or null outside a call. */
  async getStats(): Promise<RTCStatsReport | null> {
    return this.pc ? this.pc.getStats() : null;
  }

  /** The session descriptions in force, or null outside a call. */
  descriptions(): { local: string; remote: string } | null {
    return this.pc
      ? { local: this.pc.localDescription?.sdp ?? '', remote: this.pc.remoteDescription?.sdp ?? '' }
      : null;
  }

  // ── Losing and restoring the link ──────────────────────────────────────────────────────

  private onIceState(pc: RTCPeerConnection): void {
    if (pc !== this.pc || this.ended || this.state === 'connecting') return;
    const state = pc.iceConnectionState;
    if (state === 'connected' || state === 'completed') {
      if (this.iceTimer !== null) clearTimeout(this.iceTimer);
      this.iceTimer = null;
      if (this.state === 'reconnecting' && this.signal?.isOpen && !this.restarting)
        this.markReconnected();
      return;
    }
    if (state === 'failed') {
      void this.restartIce();
    } else if (state === 'disconnected' && this.iceTimer === null) {
      this.iceTimer = setTimeout(() => {
        this.iceTimer = null;
        if (
          this.pc?.iceConnectionState !== 'connected' &&
          this.pc?.iceConnectionState !== 'completed'
        ) {
          void this.restartIce();
        }
      }, this.timings.iceGraceMs);
    }
  }

  private markReconnecting(): void {
    if (this.state === 'reconnecting') return;
    this.state = 'reconnecting';
    this.reconnectDeadline = Date.now() + this.timings.reconnectWindowMs;
    this.emit(RoomEvent.Reconnecting);
  }

  private markReconnected(): void {
    if (this.state !== 'reconnecting') return;
    this.state = 'connected';
    this.tellMuted();
    this.emit(RoomEvent.Reconnected);
  }

  private async restartIce(): Promise<void> {
    if (this.restarting || this.ended) return;
    this.restarting = true;
    this.markReconnecting();
    try {
      while (!this.ended && Date.now() < this.reconnectDeadline) {
        if (this.signal?.isOpen) {
          try {
            await this.negotiate(true);
            const pc = this.pc;
            if (
              pc &&
              (pc.iceConnectionState === 'connected' || pc.iceConnectionState === 'completed')
            )
              break;
            await this.waitForMedia();
            break;
          } catch (error) {
            if (error instanceof JanusError) {
              this.finish(DisconnectReason.CONNECTION_LOST);
              return;
            }
          }
        }
        await sleep(2000);
      }
    } finally {
      this.restarting = false;
    }
    if (this.ended) return;
    if (Date.now() >= this.reconnectDeadline) this.finish(DisconnectReason.CONNECTION_LOST);
    else if (this.signal?.isOpen) this.markReconnected();
  }

  private async onSignalLost(lost: JanusSignal): Promise<void> {
    if (this.ended || lost !== this.signal) return;
    if (this.state === 'connecting') return; // connect() fails on its own
    this.markReconnecting();
    this.stopKeepAlive();
    let wait = 1000;
    while (!this.ended && Date.now() < this.reconnectDeadline) {
      try {
        await this.openSignal();
        await this.request({ janus: 'claim', session_id: this.sessionId });
        this.startKeepAlive();
        const ice = this.pc?.iceConnectionState;
        if (ice === 'connected' || ice === 'completed') this.markReconnected();
        else void this.restartIce();
        return;
      } catch (error) {
        this.signal?.close();
        if (error instanceof JanusError && error.code === NO_SUCH_SESSION) break;
      }
      await sleep(wait);
      wait = Math.min(wait * 2, 8000);
    }
    if (!this.ended) this.finish(DisconnectReason.CONNECTION_LOST);
  }

  // ── Leaving ────────────────────────────────────────────────────────────────────────────

  /** Leaves the room and closes the session. */
  async disconnect(): Promise<void> {
    if (this.ended) return;
    const signal = this.signal;
    this.ended = true;
    if (signal?.isOpen && this.sessionId) {
      try {
        await signal.request(
          {
            janus: 'message',
            session_id: this.sessionId,
            handle_id: this.handleId,
            body: { request: 'leave' },
          },
          { timeoutMs: 3000, awaitEvent: true },
        );
      } catch {
        // Leaving anyway: destroying the session takes us out of the room as well.
      }
      signal.post({ janus: 'destroy', session_id: this.sessionId });
    }
    this.teardown();
    this.emit(RoomEvent.Disconnected, DisconnectReason.CLIENT_INITIATED);
  }

  private leaveNow(): void {
    if (this.ended) return;
    this.ended = true;
    this.signal?.post({
      janus: 'message',
      session_id: this.sessionId,
      handle_id: this.handleId,
      body: { request: 'leave' },
    });
    this.signal?.post({ janus: 'destroy', session_id: this.sessionId });
    this.teardown();
  }

  /** The room ended without our asking: tear down, then tell the listeners why. */
  private finish(reason: DisconnectReason): void {
    if (this.ended) return;
    this.ended = true;
    if (this.signal?.isOpen && this.sessionId)
      this.signal.post({ janus: 'destroy', session_id: this.sessionId });
    this.teardown();
    this.emit(RoomEvent.Disconnected, reason);
  }

  private teardown(): void {
    this.ended = true;
    this.stopKeepAlive();
    if (this.iceTimer !== null) clearTimeout(this.iceTimer);
    this.iceTimer = null;
    window.removeEventListener('pagehide', this.onPageHide);
    this.micTrack?.stop();
    this.micTrack = null;
    this.local.isMicrophoneEnabled = false;
    if (this.mix) {
      const mix = this.mix;
      this.mix = null;
      this.emit(RoomEvent.TrackUnsubscribed, mix);
      mix.detach();
    }
    this.pc?.close();
    this.pc = null;
    this.sender = null;
    this.signal?.close();
    this.signal = null;
    this.mediaUp = null;
    this.state = 'disconnected';
  }
}

interface ParticipantInfo {
  id: string;
  display?: string;
  muted?: boolean;
}

function readParticipant(value: unknown): ParticipantInfo | null {
  if (typeof value !== 'object' || value === null) return null;
  const { id, display, muted } = value as Record<string, unknown>;
  if (typeof id !== 'string' || id === '') return null;
  return {
    id,
    display: typeof display === 'string' ? display : undefined,
    muted: typeof muted === 'boolean' ? muted : undefined,
  };
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
