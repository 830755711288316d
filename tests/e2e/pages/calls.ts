// The calls without the chat screen: the program's real call manager and the chat screen's
// call controller, with the call card and the conversation header (its phone button) on a
// plain page, the conversation list read from the backend, and the user's row-change feed
// for the ongoing calls. The end-to-end tests press the widgets' buttons; this page stands in
// only for the screen around them (which conversation is open, and drawing again).

import appStyles from '../../../assets/styles/app.css?inline';
import { conversationOverview } from '../../../client/backend/rpc';
import { deleteChannel } from '../../../client/backend/functions';
import type { ConversationSummary } from '../../../client/backend/overview';
import { parseCallParticipantRow } from '../../../client/backend/rows';
import { authorizeRealtime, changeFeedChannel } from '../../../client/backend/realtime';
import { backendClient } from '../../../client/backend/client';
import { h } from '../../../client/core/dom';
import { CallManager } from '../../../client/calls/callManager';
import type { CallState } from '../../../client/calls/callState';
import { CallCard } from '../../../client/calls/screens/callCard';
import {
  CallsController,
  headerCall,
  type CallPlace,
} from '../../../client/calls/screens/callsController';
import { ConversationHeader } from '../../../client/conversations/panels/header';
import { backendSteps, captureLogs, failure, type BackendSteps, type LogLines } from './common';

export interface AudioFigures {
  /** Bytes of RTP payload and headers sent and received so far, and when. */
  sentBytes: number;
  receivedBytes: number;
  sentPackets: number;
  receivedPackets: number;
  /** The received mix's level now (0 to 1). */
  inboundLevel: number;
  at: number;
}

export interface CallsHarness extends BackendSteps {
  logs: LogLines;
  /** Reads the conversation list, draws the widgets and follows the change feed. */
  start(userId: string): Promise<string | null>;
  refreshDirectory(): Promise<void>;
  open(conversationId: string | null): void;
  call(): CallState | null;
  view(): { busy: boolean; ended: unknown; activeCalls: Record<string, readonly string[]> };
  /** Joins a call through the manager alone (benchmarks); gives the failure text, if any. */
  joinCall(conversationId: string): Promise<string | null>;
  /** Joins and gives the milliseconds from the start of the join to "connected". */
  timedJoin(conversationId: string): Promise<{ ms: number | null; failure: string | null }>;
  leave(): Promise<void>;
  figures(): Promise<AudioFigures | null>;
  removeMember(conversationId: string, userId: string): Promise<string | null>;
  deleteChannel(conversationId: string): Promise<string | null>;
  /** Times of call state changes, for the set-up time. */
  timeline: { status: string | null; at: number }[];
  /** The session descriptions of the call's connection, or null outside a call. */
  descriptions(): { local: string; remote: string } | null;
}

const logs = captureLogs();
const manager = new CallManager();
let directory: ConversationSummary[] = [];
let openConversation: string | null = null;
let controller: CallsController | null = null;
const timeline: { status: string | null; at: number }[] = [];
manager.addListener((call) =>
  timeline.push({ status: call?.status ?? null, at: performance.now() }),
);

function place(conversationId: string): CallPlace | null {
  const c = directory.find((d) => d.conversationId === conversationId);
  if (!c) return null;
  return c.kind === 'channel'
    ? { kind: 'channel', displayName: c.name ?? 'Unnamed channel' }
    : { kind: 'dm', displayName: c.dmPartnerName ?? 'Former member' };
}

const card = new CallCard({
  onOpen: (id) => {
    openConversation = id;
    render();
  },
  onTurnOnSound: () => void controller?.turnOnSound(),
  onMute: (muted) => void controller?.setMuted(muted),
  onLeave: () => void controller?.leave(),
  onRejoin: (id) => void controller?.join(id),
  onClose: () => controller?.closeNotice(),
});
const header = new ConversationHeader([], {
  onInvite: () => undefined,
  onDelete: () => undefined,
  onCall: () => void controller?.pressPhone(),
  onPickMark: () => undefined,
});

function render(): void {
  if (!controller) return;
  const view = controller.view();
  const about = view.call?.conversationId ?? view.ended?.conversationId ?? null;
  card.update({
    call: view.call,
    ended: view.ended,
    place: about === null ? null : place(about),
    open: about !== null && about === openConversation,
  });
  const shown = directory.find((d) => d.conversationId === openConversation);
  header.element.hidden = !shown;
  if (shown) {
    header.update({
      conversation: {
        id: shown.conversationId,
        kind: shown.kind,
        title: place(shown.conversationId)?.displayName ?? '',
        topic: shown.topic,
        memberCount: shown.memberCount,
        partnerInitials: '',
      },
      onlineCount: null,
      call: headerCall(view, shown.conversationId),
      mayInvite: false,
      mayDelete: false,
      mark: null,
    });
  }
}

async function refreshDirectory(): Promise<void> {
  const answer = await conversationOverview();
  if (answer.error === null) directory = answer.data;
  render();
}

const style = document.createElement('style');
style.textContent = appStyles;
document.head.append(style);
document.documentElement.dataset.theme = 'marine';
document.body.append(
  h(
    'main',
    { class: 'calls-test', style: 'display:flex;gap:24px;padding:24px;align-items:flex-start' },
    h('div', { style: 'flex:1' }, header.element),
    h('aside', { class: 'swap-column' }, card.element),
  ),
);

const harness: CallsHarness = {
  ...backendSteps,
  logs,
  timeline,
  async start(userId) {
    controller = new CallsController(manager, {
      userId,
      place,
      displayName: () => null,
      openConversationId: () => openConversation,
      isOnline: () => navigator.onLine,
      render: () => render(),
    });
    // A call that ended on its own may have ended because the conversation is gone.
    manager.addListener((_call, message) => {
      if (message !== null) void refreshDirectory();
    });
    await refreshDirectory();
    try {
      await authorizeRealtime();
      await new Promise<void>((resolve, reject) => {
        changeFeedChannel(userId, (change) => {
          if (change.table !== 'call_participants') return;
          const row = parseCallParticipantRow(change.row);
          if (row) controller?.applyRow(row);
        }).subscribe((status) => {
          if (status === 'SUBSCRIBED') resolve();
          else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') reject(new Error(status));
        });
      });
    } catch (error) {
      return failure(error);
    }
    await controller.loadOngoing();
    return null;
  },
  refreshDirectory,
  open(conversationId) {
    openConversation = conversationId;
    render();
  },
  call: () => manager.current(),
  view() {
    const v = controller?.view();
    return {
      busy: v?.busy ?? false,
      ended: v?.ended ?? null,
      activeCalls: Object.fromEntries(v?.activeCalls ?? []),
    };
  },
  async joinCall(conversationId) {
    const result = await manager.join(conversationId);
    return result.ok ? null : result.message;
  },
  async timedJoin(conversationId) {
    const start = performance.now();
    const result = await manager.join(conversationId);
    const connected = timeline.find((t) => t.at >= start && t.status === 'connected');
    return {
      ms: connected ? connected.at - start : null,
      failure: result.ok ? null : result.message,
    };
  },
  leave: () => manager.leave(),
  descriptions: () => manager.currentRoom()?.descriptions() ?? null,
  async figures() {
    const report = await manager.currentRoom()?.getStats();
    if (!report) return null;
    const out: AudioFigures = {
      sentBytes: 0,
      receivedBytes: 0,
      sentPackets: 0,
      receivedPackets: 0,
      inboundLevel: 0,
      at: performance.now(),
    };
    report.forEach((s: Record<string, unknown>) => {
      if (s.kind !== 'audio') return;
      if (s.type === 'outbound-rtp') {
        out.sentBytes += Number(s.bytesSent ?? 0) + Number(s.headerBytesSent ?? 0);
        out.sentPackets += Number(s.packetsSent ?? 0);
      } else if (s.type === 'inbound-rtp') {
        out.receivedBytes += Number(s.bytesReceived ?? 0) + Number(s.headerBytesReceived ?? 0);
        out.receivedPackets += Number(s.packetsReceived ?? 0);
        out.inboundLevel = Math.max(out.inboundLevel, Number(s.audioLevel ?? 0));
      }
    });
    return out;
  },
  async removeMember(conversationId, userId) {
    const { data, error } = await backendClient()
      .from('conversation_members')
      .delete()
      .eq('conversation_id', conversationId)
      .eq('user_id', userId)
      .select('user_id');
    if (error) return failure(error);
    return data && data.length === 1 ? null : 'the removal was refused';
  },
  async deleteChannel(conversationId) {
    const answer = await deleteChannel(conversationId);
    return answer.error === null ? null : failure(answer.error);
  },
};

(window as unknown as { callsHarness: CallsHarness }).callsHarness = harness;
