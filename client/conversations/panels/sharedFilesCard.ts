// The "Shared files" card: the open conversation's files, newest first, as toggle buttons;
// the selected file's actions in the card header and its uploader under it; paging and the
// failure state. The picture viewer opens from "Preview".

import { dayLabel, type Instant } from '../../core/dates';
import { DisposableStore, listen } from '../../core/disposable';
import { h, setChildren } from '../../core/dom';
import { Icon } from '../../core/kit/icons';
import { isPicture, sizeText, uploaderCaption, type SharedFile } from '../../files/attachments';
import type { SharedFilesState } from './sharedFiles';
import { showEmpty, SideCard } from './sideCard';

export interface SharedFilesView {
  /** The open conversation, or null. */
  readonly openConversationId: string | null;
  readonly shared: SharedFilesState;
  readonly userId: string;
  /** Display names of other users by id. */
  readonly names: ReadonlyMap<string, string>;
  readonly now: Instant;
}

export interface SharedFilesActions {
  onSelect(file: SharedFile): void;
  onPreview(file: SharedFile): void;
  onDownload(file: SharedFile): void;
  onDelete(file: SharedFile): void;
  onShowOlder(): void;
  onRetry(): void;
}

function senderWord(view: SharedFilesView, file: SharedFile): string {
  if (file.senderId === view.userId) return 'You';
  return view.names.get(file.senderId) ?? 'Former member';
}

function fileDetail(view: SharedFilesView, file: SharedFile): string {
  return [sizeText(file.size), dayLabel(file.createdAt, view.now), senderWord(view, file)].join(
    ' · ',
  );
}

export class SharedFilesCard {
  readonly card = new SideCard('Shared files', 'swap-column__files');
  private readonly content: HTMLDivElement;
  private readonly status: HTMLParagraphElement;
  private readonly retry: HTMLButtonElement;
  private readonly list: HTMLUListElement;
  private readonly older: HTMLButtonElement;
  private readonly actionsBar: HTMLDivElement;
  private readonly preview: HTMLButtonElement;
  private readonly download: HTMLButtonElement;
  private readonly remove: HTMLButtonElement;
  private readonly uploader: HTMLParagraphElement;
  private readonly disposables = new DisposableStore();
  private readonly rowDisposables = new DisposableStore();
  private rowsSignature = '';
  private selected: SharedFile | null = null;

  constructor(private readonly actions: SharedFilesActions) {
    this.status = h('p', { class: 'shared-files__status', role: 'status' });
    this.retry = h('button', { type: 'button', class: 'shared-files__more' }, 'Try again');
    this.list = h('ul', { class: 'shared-files__list' });
    this.older = h('button', { type: 'button', class: 'shared-files__more' });
    this.content = h(
      'div',
      { class: 'shared-files' },
      this.status,
      this.retry,
      this.list,
      this.older,
    );
    this.preview = h('button', { type: 'button', class: 'shared-files__action' }, Icon('eye', 18));
    this.download = h(
      'button',
      { type: 'button', class: 'shared-files__action' },
      Icon('download', 18),
    );
    this.remove = h(
      'button',
      { type: 'button', class: 'shared-files__action shared-files__action--delete' },
      Icon('trash', 15),
    );
    this.actionsBar = h(
      'div',
      { class: 'shared-files__actions' },
      this.preview,
      this.download,
      this.remove,
    );
    this.uploader = h('p', { class: 'shared-files__uploader' });
    this.card.actions.append(this.actionsBar);

    const withSelected = (run: (file: SharedFile) => void) => () => {
      if (this.selected) run(this.selected);
    };
    this.disposables.add(listen(this.retry, 'click', () => this.actions.onRetry()));
    this.disposables.add(listen(this.older, 'click', () => this.actions.onShowOlder()));
    this.disposables.add(
      listen(
        this.preview,
        'click',
        withSelected((f) => this.actions.onPreview(f)),
      ),
    );
    this.disposables.add(
      listen(
        this.download,
        'click',
        withSelected((f) => this.actions.onDownload(f)),
      ),
    );
    this.disposables.add(
      listen(
        this.remove,
        'click',
        withSelected((f) => this.actions.onDelete(f)),
      ),
    );
    this.disposables.add(this.rowDisposables);
  }

  get element(): HTMLElement {
    return this.card.element;
  }

  update(view: SharedFilesView): void {
    const { shared } = view;
    if (!view.openConversationId || shared.conversationId !== view.openConversationId) {
      this.showSelection(view, null);
      this.rowsSignature = '';
      this.rowDisposables.clear();
      showEmpty(this.card, 'Open a conversation to see its files.');
      return;
    }
    if (shared.status === 'ready' && shared.files.length === 0) {
      this.showSelection(view, null);
      this.rowsSignature = '';
      this.rowDisposables.clear();
      showEmpty(this.card, 'No files shared yet.', 'Files sent in this conversation show up here.');
      return;
    }
    if (this.card.body.firstElementChild !== this.content)
      setChildren(this.card.body, this.content);

    this.status.hidden = shared.status === 'ready';
    this.status.textContent =
      shared.status === 'loading' ? 'Loading files…' : (shared.error ?? "Couldn't load the files.");
    this.retry.hidden = shared.status !== 'failed';
    this.older.hidden = !(shared.hasOlder && shared.status === 'ready');
    this.older.disabled = shared.loadingOlder;
    this.older.textContent = shared.loadingOlder ? 'Loading older files…' : 'Show older files';

    const signature = JSON.stringify([
      shared.selectedId,
      shared.files.map((f) => [f.id, f.path, senderWord(view, f), dayLabel(f.createdAt, view.now)]),
    ]);
    if (signature !== this.rowsSignature) {
      this.rowsSignature = signature;
      this.renderRows(view);
    }
    this.showSelection(view, shared.files.find((f) => f.id === shared.selectedId) ?? null);
  }

  dispose(): void {
    this.disposables.dispose();
  }

  private renderRows(view: SharedFilesView): void {
    this.rowDisposables.clear();
    const rows = view.shared.files.map((file) => {
      const selected = file.id === view.shared.selectedId;
      const item = h(
        'button',
        {
          type: 'button',
          class: `shared-files__item${selected ? ' shared-files__item--selected' : ''}`,
          'aria-pressed': String(selected),
        },
        Icon(isPicture(file.type) ? 'image' : 'file', 16),
        h(
          'span',
          { class: 'shared-files__text' },
          h('span', { class: 'shared-files__name' }, file.name),
          h('span', { class: 'shared-files__detail' }, fileDetail(view, file)),
        ),
        h('span', { class: 'shared-files__check', 'aria-hidden': 'true' }, selected ? '✓' : ''),
      );
      this.rowDisposables.add(listen(item, 'click', () => this.actions.onSelect(file)));
      return h('li', item);
    });
    setChildren(this.list, rows);
  }

  private showSelection(view: SharedFilesView, file: SharedFile | null): void {
    this.selected = file;
    this.actionsBar.hidden = !file;
    if (!file) {
      this.card.setSubheader(null);
      return;
    }
    const own = file.senderId === view.userId;
    this.preview.hidden = !isPicture(file.type);
    this.remove.hidden = !own;
    this.remove.disabled = view.shared.deleting.has(file.id);
    for (const [button, verb] of [
      [this.preview, 'Preview'],
      [this.download, 'Download'],
      [this.remove, 'Delete'],
    ] as const) {
      const name = `${verb} ${file.name}`;
      button.setAttribute('aria-label', name);
      button.title = name;
    }
    this.uploader.textContent = uploaderCaption(
      own ? null : (view.names.get(file.senderId) ?? 'Former member'),
      file.createdAt,
      view.now,
    );
    this.card.setSubheader(this.uploader);
  }
}
