// The chat screen's shared-files list: loading it for the open conversation, older pages,
// the selection, files that arrive live, and the delete flow with its question and
// notices. The list's steps are the pure ones of the panels; this object runs the requests
// and keeps the state the card shows.

import type { LiveSharedFiles } from '../../../conversations/liveSync';
import {
  mayLoadOlder,
  NO_SHARED_FILES,
  sharedDeleting,
  sharedFailed,
  sharedLoaded,
  sharedLoadStarted,
  sharedOlderLoaded,
  sharedRemoved,
  sharedToggleSelection,
  type SharedFilesState,
} from '../../../conversations/panels/sharedFiles';
import { ConfirmDialog, type ConfirmOptions } from '../../../core/kit/dialogs';
import { showToast, type ToastType } from '../../../core/kit/toast';
import type { OpResult } from '../../../core/opResult';
import {
  deleteFile,
  listShared,
  type FileDeletion,
  type SharedPage,
} from '../../../files/attachmentService';
import { addShared, type Attachment, type SharedFile } from '../../../files/attachments';
import type { Message } from '../../message';

export const SHARED_TEXT = {
  needsConnection: 'Deleting a file needs a connection.',
  deleted: (name: string) => `${name} was deleted.`,
} as const;

export function deleteQuestion(name: string): ConfirmOptions {
  return {
    title: `Delete ${name}?`,
    message:
      'The file is deleted for everyone in this conversation. Copies people already saved ' +
      "stay on their devices. This can't be undone.",
    confirmLabel: 'Delete file',
    cancelLabel: 'Keep it',
    danger: true,
  };
}

export interface SharedFilesFlowDeps {
  userId: string;
  online(): boolean;
  /** Something shown changed: render. */
  onChange(): void;
  /** Display names of these senders are wanted. */
  fetchNames(userIds: readonly string[]): void;
  /** A file was deleted from here: it leaves its message (the whole message when `messageDeleted`). */
  onDeleted(file: SharedFile, messageDeleted: boolean): void;
  /** The message of the open timeline with this id, if it is held. */
  heldMessage(messageId: string): Message | undefined;
  listShared?: (conversationId: string, last?: SharedFile) => Promise<OpResult<SharedPage>>;
  deleteFile?: (userId: string, file: Attachment) => Promise<OpResult<FileDeletion>>;
  confirm?: (options: ConfirmOptions) => Promise<boolean>;
  toast?: (message: string, type: ToastType) => void;
}

export class SharedFilesFlow {
  private current: SharedFilesState = NO_SHARED_FILES;
  private disposed = false;
  private readonly list: NonNullable<SharedFilesFlowDeps['listShared']>;
  private readonly remove: NonNullable<SharedFilesFlowDeps['deleteFile']>;
  private readonly confirm: NonNullable<SharedFilesFlowDeps['confirm']>;
  private readonly toast: NonNullable<SharedFilesFlowDeps['toast']>;

  constructor(private readonly deps: SharedFilesFlowDeps) {
    this.list = deps.listShared ?? listShared;
    this.remove = deps.deleteFile ?? deleteFile;
    this.confirm = deps.confirm ?? ConfirmDialog;
    this.toast = deps.toast ?? ((message, type) => void showToast(message, type));
  }

  get state(): SharedFilesState {
    return this.current;
  }

  /** The list as the realtime dispatch sees it. */
  readonly live: LiveSharedFiles = {
    shows: (conversationId) => this.current.conversationId === conversationId,
    hasPath: (path) => this.hasPath(path),
    addFirst: (messageId, attachment) => this.addFirst(messageId, attachment),
    reload: (conversationId) => void this.load(conversationId),
  };

  hasPath(path: string): boolean {
    return this.current.files.some((f) => f.path === path);
  }

  /** Reads the list of `conversationId` (opening it, "Try again", the catch-up, a late file). */
  async load(conversationId: string): Promise<void> {
    if (this.disposed) return;
    this.set(sharedLoadStarted(this.current, conversationId));
    const result = await this.list(conversationId);
    if (this.disposed) return;
    if (result.ok) {
      this.set(
        sharedLoaded(this.current, conversationId, result.value.files, result.value.hasMore),
      );
      this.wantNames(result.value.files);
    } else {
      this.set(sharedFailed(this.current, conversationId, result.message));
    }
  }

  /** "Show older files": the page before the last file shown. */
  async showOlder(): Promise<void> {
    const start = this.current;
    const conversationId = start.conversationId;
    if (this.disposed || conversationId === null || !mayLoadOlder(start)) return;
    this.set({ ...start, loadingOlder: true });
    const result = await this.list(conversationId, start.files.at(-1));
    if (this.disposed) return;
    const more = result.ok ? result.value.files : null;
    this.set(
      sharedOlderLoaded(this.current, conversationId, more, result.ok && result.value.hasMore),
    );
    if (more) this.wantNames(more);
  }

  select(file: SharedFile): void {
    this.set(sharedToggleSelection(this.current, file.id));
  }

  /** A file of a held message arrived live: it goes first, as that message's. */
  addFirst(messageId: string, attachment: Attachment): void {
    const message = this.deps.heldMessage(messageId);
    if (!message || this.current.conversationId !== message.conversationId) return;
    const file: SharedFile = {
      ...attachment,
      messageId,
      senderId: message.senderId,
      createdAt: message.createdAt,
    };
    const files = addShared(this.current.files, file);
    if (files.length !== this.current.files.length) this.set({ ...this.current, files });
  }

  /** A file that is gone leaves the list (deleted here or elsewhere). */
  removePath(path: string): void {
    const next = sharedRemoved(this.current, path);
    if (next !== this.current) this.set(next);
  }

  /** The delete flow: the user's own file, online, after the question. */
  async delete(file: SharedFile): Promise<void> {
    if (this.disposed || file.senderId !== this.deps.userId) return;
    if (this.current.deleting.has(file.id)) return;
    if (!this.deps.online()) {
      this.toast(SHARED_TEXT.needsConnection, 'info');
      return;
    }
    const yes = await this.confirm(deleteQuestion(file.name));
    if (!yes || this.disposed || this.current.deleting.has(file.id)) return;
    this.set(sharedDeleting(this.current, file.id, true));
    const result = await this.remove(this.deps.userId, file);
    if (this.disposed) return;
    this.set(sharedDeleting(this.current, file.id, false));
    if (!result.ok) {
      this.toast(result.message, 'error');
      return;
    }
    this.removePath(file.path);
    this.deps.onDeleted(file, result.value.messageDeleted);
    this.toast(SHARED_TEXT.deleted(file.name), 'success');
  }

  dispose(): void {
    this.disposed = true;
  }

  private wantNames(files: readonly SharedFile[]): void {
    const others = files.map((f) => f.senderId).filter((id) => id !== this.deps.userId);
    if (others.length > 0) this.deps.fetchNames(others);
  }

  private set(next: SharedFilesState): void {
    this.current = next;
    if (!this.disposed) this.deps.onChange();
  }
}
