// The "New channel" dialog. The channel's id is drawn once, when the dialog opens, and every
// attempt from this dialog uses it: on a link that loses answers, the press after a
// time-out finds the channel the earlier press made instead of making a second one.

import { DisposableStore, listen } from '../../core/disposable';
import { h } from '../../core/dom';
import { Button, FormAlert, FormField, limitCodePoints, ModalDialog } from '../../core/kit';
import type { OpResult } from '../../core/opResult';
import {
  CHANNEL_NAME_TYPING_MAX,
  normalizeChannelName,
  normalizeTopic,
  validateChannelName,
  validateTopic,
} from '../channels';
import { createChannel } from '../channelService';

export interface NewChannelOptions {
  userId: string;
  /** The creation request; the backend's by default. */
  create?: (
    userId: string,
    channelId: string,
    name: string,
    topic: string | null,
  ) => Promise<OpResult<string>>;
  /** Where the channel's id comes from; the platform's random UUIDs by default. */
  newId?: () => string;
}

interface State {
  busy: boolean;
  nameError: string | null;
  topicError: string | null;
  formError: string | null;
}

/**
 * Opens the dialog; resolves to the new channel's id once it exists, or to null when the
 * dialog was closed without creating one.
 */
export function openNewChannelDialog(options: NewChannelOptions): Promise<string | null> {
  return new Promise((resolve) => new NewChannelDialog(options, resolve));
}

class NewChannelDialog {
  private readonly store = new DisposableStore();
  private readonly dialog: ModalDialog;
  private readonly channelId: string;
  private readonly alert = new FormAlert();
  private readonly name: FormField;
  private readonly topic: FormField;
  private readonly cancel: Button;
  private readonly submit: Button;
  private readonly state: State = {
    busy: false,
    nameError: null,
    topicError: null,
    formError: null,
  };
  private created: string | null = null;

  constructor(
    private readonly options: NewChannelOptions,
    resolve: (id: string | null) => void,
  ) {
    this.channelId = (options.newId ?? (() => crypto.randomUUID()))();
    this.dialog = new ModalDialog('New channel', () => {
      this.store.dispose();
      resolve(this.created);
    });
    this.name = new FormField({
      id: 'new-channel-name',
      label: 'Name',
      type: 'text',
      autocomplete: 'off',
      required: true,
      hint: 'Short and clear, e.g. engine-room or deck-ops.',
    });
    this.topic = new FormField({
      id: 'new-channel-topic',
      label: 'Topic (optional)',
      type: 'text',
      autocomplete: 'off',
      hint: 'What the channel is for. Shown under its name.',
    });
    this.store.add(limitCodePoints(this.name.input, CHANNEL_NAME_TYPING_MAX));
    this.cancel = this.store.add(
      new Button({ label: 'Cancel', variant: 'secondary', onClick: () => this.dialog.close() }),
    );
    this.submit = this.store.add(
      new Button({ label: 'Create channel', type: 'submit', busyLabel: 'Creating…' }),
    );
    const form = h(
      'form',
      { class: 'auth-form', novalidate: true },
      this.alert.element,
      this.name.element,
      this.topic.element,
      h('div', { class: 'app-dialog__actions' }, this.cancel.element, this.submit.element),
    );
    this.store.add(
      listen(form, 'submit', (event) => {
        event.preventDefault();
        void this.create();
      }),
    );
    this.dialog.body.append(form);
    this.render();
    this.name.input.focus();
  }

  private render(): void {
    const { state } = this;
    this.alert.update(state.formError);
    this.name.update({ disabled: state.busy, error: state.nameError });
    this.topic.update({ disabled: state.busy, error: state.topicError });
    this.submit.update({ busy: state.busy });
  }

  private async create(): Promise<void> {
    const { state } = this;
    if (state.busy || !this.dialog.isOpen) return;
    const typedName = this.name.input.value;
    const typedTopic = this.topic.input.value;
    state.nameError = validateChannelName(typedName);
    state.topicError = validateTopic(typedTopic);
    state.formError = null;
    this.render();
    if (state.nameError !== null) {
      this.name.input.focus();
      return;
    }
    if (state.topicError !== null) {
      this.topic.input.focus();
      return;
    }
    state.busy = true;
    this.render();
    const create = this.options.create ?? createChannel;
    const result = await create(
      this.options.userId,
      this.channelId,
      normalizeChannelName(typedName),
      normalizeTopic(typedTopic),
    );
    // Closed meanwhile: the answer belongs to nobody.
    if (!this.dialog.isOpen) return;
    state.busy = false;
    if (result.ok) {
      this.created = result.value;
      this.dialog.close();
      return;
    }
    state.formError = result.message;
    this.render();
    this.submit.element.focus();
  }
}
