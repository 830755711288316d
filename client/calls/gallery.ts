// Specimens of the call card for the development gallery (assets/gallery.html): in a call,
// while connecting and reconnecting, with the microphone problem and blocked sound, and after
// a call ended, with and without "Join again". Built with the real widget from sample data;
// never part of the program.

import { h } from '../core/dom';
import type { CallParticipant, CallState } from './callState';
import { CallCard, type CallCardView } from './screens/callCard';
import type { CallPlace, EndedCallNotice } from './screens/callsController';
import { LEAVE_MESSAGES, MICROPHONE_PROBLEM } from './texts';

const BRIDGE: CallPlace = { kind: 'channel', displayName: 'bridge-watch' };

function person(id: string, name: string, extra: Partial<CallParticipant> = {}): CallParticipant {
  return { id, name, isLocal: false, muted: false, speaking: false, ...extra };
}

const PEOPLE: CallParticipant[] = [
  person('me', 'Maren Solberg', { isLocal: true }),
  person('a', 'Ærlig Ås', { speaking: true }),
  person('b', 'Tobias Erlund', { muted: true }),
  person('c', 'Crew member'),
];

function call(extra: Partial<CallState> = {}): CallState {
  return {
    conversationId: 'c1',
    status: 'connected',
    participants: PEOPLE,
    micMuted: false,
    micProblem: null,
    audioBlocked: false,
    ...extra,
  };
}

function ended(message: string, canRejoin: boolean): EndedCallNotice {
  return { conversationId: 'c1', title: '# bridge-watch', message, canRejoin };
}

function card(view: CallCardView): HTMLElement {
  const widget = new CallCard({
    onOpen: () => undefined,
    onTurnOnSound: () => undefined,
    onMute: () => undefined,
    onLeave: () => undefined,
    onRejoin: () => undefined,
    onClose: () => undefined,
  });
  widget.update(view);
  return h('div', { class: 'gallery__call-card' }, widget.element);
}

export function callSpecimens(): [label: string, content: HTMLElement][] {
  const inCall = (c: CallState, open = true) => card({ call: c, ended: null, place: BRIDGE, open });
  const after = (notice: EndedCallNotice, listed = true) =>
    card({ call: null, ended: notice, place: listed ? BRIDGE : null, open: false });
  return [
    ['call card · in the open conversation, one speaking, one muted', inCall(call())],
    [
      'call card · connecting, from another conversation',
      inCall(call({ status: 'connecting', participants: [], micMuted: true }), false),
    ],
    [
      'call card · link dropped, microphone refused, sound blocked',
      inCall(
        call({
          status: 'reconnecting',
          micMuted: true,
          micProblem: MICROPHONE_PROBLEM,
          audioBlocked: true,
        }),
      ),
    ],
    ['call card · ended elsewhere, can join again', after(ended(LEAVE_MESSAGES.elsewhere!, true))],
    [
      'call card · removed, conversation gone',
      after(ended('The call ended because you were removed from #bridge-watch.', false), false),
    ],
  ];
}
