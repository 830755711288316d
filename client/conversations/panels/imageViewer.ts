// The picture viewer of the shared-files card: a modal dialog that fetches the file (from
// the device when it is there) and shows it, with "Download" and "Close". The object
// address made for the picture is released when the dialog closes.

import { DisposableStore, listen } from '../../core/disposable';
import { h } from '../../core/dom';
import { ModalDialog } from '../../core/kit/dialogs';
import { sizeText, type SharedFile } from '../../files/attachments';

export interface ImageViewerOptions {
  /** The file's bytes, or null when they could not be had. */
  fetch(): Promise<Blob | null>;
  onDownload(): void;
}

export function openImageViewer(file: SharedFile, options: ImageViewerOptions): ModalDialog {
  let address: string | null = null;
  const disposables = new DisposableStore();
  const dialog = new ModalDialog(file.name, () => {
    disposables.dispose();
    if (address) URL.revokeObjectURL(address);
    address = null;
  });
  dialog.element.classList.add('image-viewer');
  const status = h(
    'p',
    { class: 'image-viewer__status', role: 'status' },
    `Loading image · ${sizeText(file.size)}…`,
  );
  const frame = h('div', { class: 'image-viewer__frame' }, status);
  const download = h('button', { type: 'button', class: 'button' }, 'Download');
  const close = h('button', { type: 'button', class: 'button button--primary' }, 'Close');
  dialog.body.append(frame, h('div', { class: 'app-dialog__actions' }, download, close));
  disposables.add(listen(download, 'click', () => options.onDownload()));
  disposables.add(listen(close, 'click', () => dialog.close()));
  close.focus();

  const failed = () => {
    status.textContent = "The image didn't load. Check the connection and try again.";
  };
  void options.fetch().then(
    (blob) => {
      if (!dialog.isOpen) return;
      if (!blob) {
        failed();
        return;
      }
      address = URL.createObjectURL(blob);
      const image = h('img', { class: 'image-viewer__image', alt: file.name, src: address });
      image.addEventListener(
        'error',
        () => {
          image.remove();
          failed();
        },
        { once: true },
      );
      image.addEventListener('load', () => status.remove(), { once: true });
      frame.append(image);
    },
    () => {
      if (dialog.isOpen) failed();
    },
  );
  return dialog;
}
