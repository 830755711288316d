// The navigation rail on the window's left edge: the "Chat" page, three pages still to
// come, the image tool, and the tools at the bottom (settings, the call devices still to
// come, sign-out).

import { DisposableStore, listen } from '../../core/disposable';
import { h } from '../../core/dom';
import { Icon, type IconName } from '../../core/kit/icons';

export interface RailActions {
  onEditImage(): void;
  onSettings(): void;
  onSignOut(): void;
}

function key(icon: IconName, label: string, options: { current?: boolean; later?: boolean }) {
  return h(
    'button',
    {
      type: 'button',
      class: 'rail__key',
      'aria-current': options.current ? 'page' : undefined,
      disabled: options.later,
      title: options.later ? `${label} — coming in a later version` : undefined,
    },
    h('span', { class: 'rail__ring' }, Icon(icon, 24)),
    h('span', { class: 'rail__label' }, label),
  );
}

function tool(icon: IconName, label: string, title = label, disabled = false) {
  return h(
    'button',
    { type: 'button', class: 'rail__tool', 'aria-label': label, title, disabled },
    Icon(icon, 20),
  );
}

export class NavigationRail {
  readonly element: HTMLElement;
  private readonly disposables = new DisposableStore();

  constructor(actions: RailActions) {
    const editImage = key('image', 'Edit image', {});
    const settings = tool('settings', 'Settings');
    const signOut = tool('signOut', 'Sign out');
    this.element = h(
      'nav',
      { class: 'rail', 'aria-label': 'Main' },
      key('chat', 'Chat', { current: true }),
      key('groups', 'Groups', { later: true }),
      key('files', 'Files', { later: true }),
      key('phone', 'Calls', { later: true }),
      editImage,
      h('div', { class: 'rail__spacer' }),
      settings,
      tool('mic', 'Microphone', 'Microphone (calls) — coming in a later version', true),
      tool('speaker', 'Speaker', 'Speaker (calls) — coming in a later version', true),
      signOut,
    );
    this.disposables.add(listen(editImage, 'click', () => actions.onEditImage()));
    this.disposables.add(listen(settings, 'click', () => actions.onSettings()));
    this.disposables.add(listen(signOut, 'click', () => actions.onSignOut()));
  }

  dispose(): void {
    this.disposables.dispose();
  }
}
