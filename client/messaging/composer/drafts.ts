// The chat screen's side of the composer: per conversation, the unsent text and the files
// picked for the next message, with the problems of the last pick and the full-size flag.
// Kept in memory only, for as long as the chat screen is mounted; a new mount starts empty.
//
//   const drafts = new ComposerDrafts({ preparePicture, onChange: render });
//   composer.update(drafts.view(id, 'Message #galley', lowBandwidth));
//   // composer callbacks:
//   onDraftChange: (text) => drafts.setDraft(id, text)
//   onAddFiles:    (files) => { drafts.addFiles(id, files); render(); }
//   onSend:        async (text) => {
//                    const ok = await outbox.send(id, text, drafts.outgoing(id, lowBandwidth));
//                    if (ok) drafts.queued(id);  // else the screen shows its notice
//                    render(); return ok; }
//
// Pictures are prepared by the image pipeline as soon as they are picked (a preview, and a
// shrunk copy of a large photo); a file stays "not ready" until its preparation ends, and a
// preparation that ends after the file was removed changes nothing.

import { acceptFiles, isPicture, renameForType, UNKNOWN_TYPE } from '../../files/attachments';
import type { PreparedPicture } from '../../files/images';
import type { OutgoingFile } from '../outbox';
import type { ComposerFileView, ComposerView } from './composer';

/** A file picked for the open conversation's next message. */
export interface ComposerAttachment {
  /** Made on pick; becomes the outbox file's id. */
  readonly id: string;
  readonly name: string;
  /** The file's type, or "application/octet-stream" when the platform gives none. */
  readonly type: string;
  readonly file: Blob;
  /** A smaller copy of a large photo, or null. */
  readonly shrunk: Blob | null;
  /** The small preview picture, or null. */
  readonly preview: Blob | null;
  /** False while the image pipeline still works on the file. */
  readonly ready: boolean;
}

export interface ComposerDraftsDeps {
  /** The image pipeline's preparation (preparePicture); it never fails. */
  preparePicture: (file: Blob, type: string) => Promise<PreparedPicture>;
  /** A preparation finished: the screen renders. */
  onChange: () => void;
  /** Random UUIDs; crypto.randomUUID when not given. */
  newId?: () => string;
}

export class ComposerDrafts {
  private readonly texts = new Map<string, string>();
  private readonly picked = new Map<string, ComposerAttachment[]>();
  private problem: string | null = null;
  private full = false;
  private disposed = false;

  constructor(private readonly deps: ComposerDraftsDeps) {}

  draft(conversationId: string): string {
    return this.texts.get(conversationId) ?? '';
  }

  setDraft(conversationId: string, text: string): void {
    if (text === '') this.texts.delete(conversationId);
    else this.texts.set(conversationId, text);
  }

  files(conversationId: string): readonly ComposerAttachment[] {
    return this.picked.get(conversationId) ?? [];
  }

  /** The problems of the last pick, joined; null when there were none. */
  get attachProblem(): string | null {
    return this.problem;
  }

  clearProblem(): void {
    this.problem = null;
  }

  /** "Send images in full size": one flag for the whole screen. */
  get fullSize(): boolean {
    return this.full;
  }

  setFullSize(fullSize: boolean): void {
    this.full = fullSize;
  }

  /**
   * Adds picked, pasted or dropped files to a conversation's next message, turning away
   * empty and oversized files and any beyond the tenth; says why in `attachProblem`.
   * Without an open conversation the files are ignored.
   */
  addFiles(conversationId: string | null, files: readonly File[]): void {
    if (conversationId === null) return;
    const list = [...this.files(conversationId)];
    const { accepted, problems } = acceptFiles(list.length, files);
    const newId = this.deps.newId ?? (() => crypto.randomUUID());
    const added: ComposerAttachment[] = accepted.map((index) => {
      const file = files[index]!;
      const type = file.type || UNKNOWN_TYPE;
      return {
        id: newId(),
        name: file.name,
        type,
        file,
        shrunk: null,
        preview: null,
        ready: !isPicture(type),
      };
    });
    this.picked.set(conversationId, [...list, ...added]);
    this.problem = problems.length > 0 ? problems.join(' ') : null;
    for (const attachment of added) {
      if (!attachment.ready) void this.prepare(conversationId, attachment);
    }
  }

  removeFile(conversationId: string, id: string): void {
    const list = this.files(conversationId).filter((f) => f.id !== id);
    if (list.length > 0) this.picked.set(conversationId, list);
    else this.picked.delete(conversationId);
    this.problem = null;
  }

  /**
   * The files to queue with the message, in pick order. In low-bandwidth mode, unless full
   * size was asked for, a photo with a shrunk copy goes as that copy, named for its type.
   */
  outgoing(conversationId: string, lowBandwidth: boolean): OutgoingFile[] {
    return this.files(conversationId).map((f) => {
      const shrunk = this.sendsShrunk(f, lowBandwidth) ? f.shrunk : null;
      return shrunk
        ? {
            id: f.id,
            name: renameForType(f.name, shrunk.type),
            type: shrunk.type,
            file: shrunk,
            preview: f.preview,
          }
        : { id: f.id, name: f.name, type: f.type, file: f.file, preview: f.preview };
    });
  }

  /**
   * The message of `conversationId` was queued: its text and files are gone, and full size
   * goes back to off. The draft is cleared here too, because the user may have opened
   * another conversation while the message was being kept on the device.
   */
  queued(conversationId: string): void {
    this.picked.delete(conversationId);
    this.texts.delete(conversationId);
    this.problem = null;
    this.full = false;
  }

  /** A conversation that left the user's list loses its draft and files. */
  forget(conversationId: string): void {
    this.picked.delete(conversationId);
    this.texts.delete(conversationId);
  }

  /** The composer's view of `conversationId` (null: none open). */
  view(conversationId: string | null, label: string, lowBandwidth: boolean): ComposerView {
    const files = conversationId === null ? [] : this.files(conversationId);
    return {
      conversationId,
      label,
      draft: conversationId === null ? '' : this.draft(conversationId),
      lowBandwidth,
      attachments: files.map((f): ComposerFileView => {
        const shrunk = this.sendsShrunk(f, lowBandwidth) ? f.shrunk : null;
        return {
          id: f.id,
          name: f.name,
          size: (shrunk ?? f.file).size,
          image: isPicture(f.type),
          ready: f.ready,
        };
      }),
      fullSizeOffered: lowBandwidth && files.some((f) => f.shrunk !== null),
      fullSize: this.full,
      attachProblem: this.problem,
    };
  }

  /** No preparation that ends later calls `onChange`. */
  dispose(): void {
    this.disposed = true;
  }

  private sendsShrunk(file: ComposerAttachment, lowBandwidth: boolean): boolean {
    return lowBandwidth && !this.full && file.shrunk !== null;
  }

  private async prepare(conversationId: string, attachment: ComposerAttachment): Promise<void> {
    let prepared: PreparedPicture = { preview: null, shrunk: null };
    try {
      prepared = await this.deps.preparePicture(attachment.file, attachment.type);
    } catch {
      // A picture that cannot be read goes as picked, without a preview.
    }
    if (this.disposed) return;
    const list = this.picked.get(conversationId);
    const at = list?.findIndex((f) => f.id === attachment.id) ?? -1;
    if (list === undefined || at < 0) return;
    const ready = {
      ...attachment,
      preview: prepared.preview,
      shrunk: prepared.shrunk,
      ready: true,
    };
    this.picked.set(
      conversationId,
      list.map((f, k) => (k === at ? ready : f)),
    );
    this.deps.onChange();
  }
}
