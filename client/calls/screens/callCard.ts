// The call card: the first card of the details column while the user is in a call or a call
// of theirs just ended. Built once; update() shows the current call or the ended notice.

import { DisposableStore, listen } from '../../core/disposable';
import { h } from '../../core/dom';
import { SideCard } from '../../conversations/panels/sideCard';
import { Icon } from '../../core/kit/icons';
import type { CallPlace, EndedCallNotice } from './callsController';
import { cardTitle } from './callsController';
import type { CallParticipant, CallState } from '../callState';
import { A_CONVERSATION, CALL_ENDED, inCallCount } from '../texts';

export interface CallCardView {
  readonly call: CallState | null;
  readonly ended: EndedCallNotice | null;
  /** The conversation of the call (or notice) as listed now; null when it is not. */
  readonly place: CallPlace | null;
  /** That conversation is the one open on the screen. */
  readonly open: boolean;
}

export interface CallCardActions {
  onOpen(conversationId: string): void;
  onTurnOnSound(): void;
  onMute(muted: boolean): void;
  onLeave(): void;
  onRejoin(conversationId: string): void;
  onClose(): void;
}

export function statusText(call: CallState): string {
  if (call.status === 'connecting') return 'Connecting…';
  if (call.status === 'reconnecting') return 'Link dropped — reconnecting…';
  return inCallCount(call.participants.length);
}

function personRow(p: CallParticipant): HTMLLIElement {
  const state = p.speaking ? 'Speaking' : p.muted ? 'Muted' : '';
  const modifier = p.speaking
    ? ' call-card__person--speaking'
    : p.muted
      ? ' call-card__person--muted'
      : '';
  return h(
    'li',
    { class: `call-card__person${modifier}` },
    h(
      'span',
      { class: 'call-card__person-icon', 'aria-hidden': 'true' },
      Icon(p.muted ? 'micOff' : 'mic', 14),
    ),
    h('span', { class: 'call-card__name' }, p.isLocal ? `${p.name} (you)` : p.name),
    h(
      'span',
      {
        class: `call-card__person-state${!p.speaking && p.muted ? ' call-card__person-state--muted' : ''}`,
      },
      state,
    ),
  );
}

export class CallCard {
  readonly element: HTMLElement;
  private readonly where: HTMLButtonElement;
  private readonly status: HTMLParagraphElement;
  private readonly problem: HTMLParagraphElement;
  private readonly sound: HTMLButtonElement;
  private readonly people: HTMLUListElement;
  private readonly inCall: HTMLDivElement;
  private readonly mute: HTMLButtonElement;
  private readonly muteIcon: HTMLSpanElement;
  private readonly muteLabel: HTMLSpanElement;
  private readonly afterCall: HTMLDivElement;
  private readonly rejoin: HTMLButtonElement;
  private readonly disposables = new DisposableStore();
  private view: CallCardView = { call: null, ended: null, place: null, open: false };
  private peopleKey = '';

  constructor(actions: CallCardActions) {
    this.where = h('button', { type: 'button', class: 'call-card__where' });
    this.status = h('p', { class: 'call-card__status', role: 'status' });
    this.problem = h('p', { class: 'call-card__problem', role: 'alert' });
    this.sound = h('button', { type: 'button', class: 'call-card__sound' }, 'Turn on sound');
    this.people = h('ul', { class: 'call-card__people' });
    this.muteIcon = h('span', { class: 'call-card__button-icon', 'aria-hidden': 'true' });
    this.muteLabel = h('span');
    this.mute = h(
      'button',
      { type: 'button', class: 'call-card__button' },
      this.muteIcon,
      this.muteLabel,
    );
    const leave = h(
      'button',
      { type: 'button', class: 'call-card__button call-card__button--leave' },
      Icon('phone', 18),
      'Leave',
    );
    this.inCall = h('div', { class: 'call-card__controls' }, this.mute, leave);
    this.rejoin = h(
      'button',
      { type: 'button', class: 'call-card__button call-card__button--join' },
      Icon('phone', 18),
      'Join again',
    );
    const close = h('button', { type: 'button', class: 'call-card__button' }, 'Close');
    this.afterCall = h('div', { class: 'call-card__controls' }, this.rejoin, close);
    const card = new SideCard('Call', 'call-card');
    card.body.append(
      this.where,
      this.status,
      this.problem,
      this.sound,
      this.people,
      this.inCall,
      this.afterCall,
    );
    this.element = card.element;
    this.element.hidden = true;
    const conversation = () =>
      this.view.call?.conversationId ?? this.view.ended?.conversationId ?? null;
    this.disposables.add(
      listen(this.where, 'click', () => {
        const id = conversation();
        if (id !== null) actions.onOpen(id);
      }),
    );
    this.disposables.add(listen(this.sound, 'click', () => actions.onTurnOnSound()));
    this.disposables.add(
      listen(this.mute, 'click', () => actions.onMute(!(this.view.call?.micMuted ?? true))),
    );
    this.disposables.add(listen(leave, 'click', () => actions.onLeave()));
    this.disposables.add(
      listen(this.rejoin, 'click', () => {
        const id = this.view.ended?.conversationId;
        if (id) actions.onRejoin(id);
      }),
    );
    this.disposables.add(listen(close, 'click', () => actions.onClose()));
  }

  update(view: CallCardView): void {
    this.view = view;
    const { call, ended, place, open } = view;
    this.element.hidden = !call && !ended;
    if (!call && !ended) return;

    const title = place ? cardTitle(place) : (ended?.title ?? A_CONVERSATION);
    if (!place) {
      this.where.textContent = title;
      this.where.disabled = true;
      this.where.removeAttribute('aria-label');
    } else if (open) {
      this.where.textContent = title;
      this.where.disabled = true;
      this.where.setAttribute('aria-label', `Call in ${title}`);
    } else {
      this.where.textContent = `${title} — open`;
      this.where.disabled = false;
      this.where.setAttribute('aria-label', `Open ${title}, where the call is`);
    }

    if (call) {
      this.status.hidden = false;
      this.status.textContent = statusText(call);
      this.problem.hidden = call.micProblem === null;
      this.problem.textContent = call.micProblem ?? '';
      this.sound.hidden = !call.audioBlocked;
      this.people.hidden = false;
      const key = JSON.stringify(call.participants);
      if (key !== this.peopleKey) {
        this.peopleKey = key;
        this.people.replaceChildren(...call.participants.map(personRow));
      }
      this.inCall.hidden = false;
      this.afterCall.hidden = true;
      this.mute.disabled = call.status === 'connecting';
      this.mute.classList.toggle('call-card__button--muted', call.micMuted);
      this.muteIcon.replaceChildren(Icon(call.micMuted ? 'micOff' : 'mic', 18));
      this.muteLabel.textContent = call.micMuted ? 'Unmute' : 'Mute';
    } else if (ended) {
      this.status.hidden = true;
      this.problem.hidden = false;
      this.problem.textContent = ended.message || CALL_ENDED;
      this.sound.hidden = true;
      this.people.hidden = true;
      this.people.replaceChildren();
      this.peopleKey = '';
      this.inCall.hidden = true;
      this.afterCall.hidden = false;
      this.rejoin.hidden = !(ended.canRejoin && place !== null);
    }
  }

  dispose(): void {
    this.disposables.dispose();
    this.element.remove();
  }
}
