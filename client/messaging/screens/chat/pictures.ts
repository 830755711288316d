// The pictures the chat screen shows in message rows: the small previews, fetched one at a
// time through a queue (first asked, first fetched), and the full pictures the reader
// opened by clicking a preview. Every object address made here is remembered and released
// when its picture is dropped or the screen goes, so a long session does not pile up
// blobs the page can no longer see.

import type { PictureState } from '../../timeline';

export interface PicturesDeps {
  /** The bytes of an object (the local file store first, then storage); null when not had. */
  download(path: string): Promise<Blob | null>;
  /** Something shown changed: render. Never called after dispose. */
  onChange(): void;
  createUrl?(blob: Blob): string;
  revokeUrl?(url: string): void;
}

export class Pictures {
  /** Preview path → state; a path without an entry was not asked for. */
  readonly previews = new Map<string, PictureState>();
  /** File path → state of its full picture. */
  readonly fullImages = new Map<string, PictureState>();
  private readonly queue: string[] = [];
  private running = false;
  private disposed = false;
  private readonly createUrl: (blob: Blob) => string;
  private readonly revokeUrl: (url: string) => void;

  constructor(private readonly deps: PicturesDeps) {
    this.createUrl = deps.createUrl ?? ((blob) => URL.createObjectURL(blob));
    this.revokeUrl = deps.revokeUrl ?? ((url) => URL.revokeObjectURL(url));
  }

  /**
   * Asks for previews: each that is not ready or loading is marked loading and queued at
   * the end. One render for the lot, then the queue runs.
   */
  requestPreviews(paths: readonly string[]): void {
    if (this.disposed) return;
    let queued = false;
    for (const path of paths) {
      const state = this.previews.get(path)?.status;
      if (state === 'ready' || state === 'loading') continue;
      this.previews.set(path, { status: 'loading' });
      this.queue.push(path);
      queued = true;
    }
    if (!queued) return;
    this.deps.onChange();
    void this.runQueue();
  }

  /** Whether a preview was asked for already (in any state). */
  asked(previewPath: string): boolean {
    return this.previews.has(previewPath);
  }

  /**
   * A click on a picture: a full picture that is ready goes back to the preview; one that
   * is loading stays as it is; otherwise the file is fetched.
   */
  async toggleFull(path: string): Promise<void> {
    if (this.disposed) return;
    const state = this.fullImages.get(path);
    if (state?.status === 'loading') return;
    if (state?.status === 'ready') {
      this.dropFull(path);
      this.deps.onChange();
      return;
    }
    const loading: PictureState = { status: 'loading' };
    this.fullImages.set(path, loading);
    this.deps.onChange();
    const blob = await this.deps.download(path).catch(() => null);
    // Dropped meanwhile (another conversation opened, the file deleted) or gone: nothing.
    if (this.disposed || this.fullImages.get(path) !== loading) return;
    this.fullImages.set(
      path,
      blob ? { status: 'ready', url: this.createUrl(blob) } : { status: 'failed' },
    );
    this.deps.onChange();
  }

  /** Drops one full picture, or all of them, releasing their addresses (no render). */
  dropFull(path?: string): void {
    const paths = path === undefined ? [...this.fullImages.keys()] : [path];
    for (const p of paths) {
      const state = this.fullImages.get(p);
      if (state?.status === 'ready') this.revokeUrl(state.url);
      this.fullImages.delete(p);
    }
  }

  /** A file that is gone: its full picture and its preview go (no render). */
  forget(path: string, previewPath: string | null): void {
    this.dropFull(path);
    if (previewPath === null) return;
    const state = this.previews.get(previewPath);
    if (state?.status === 'ready') this.revokeUrl(state.url);
    this.previews.delete(previewPath);
  }

  /** Releases every address; nothing is fetched or reported after this. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.queue.length = 0;
    for (const state of [...this.previews.values(), ...this.fullImages.values()]) {
      if (state.status === 'ready') this.revokeUrl(state.url);
    }
    this.previews.clear();
    this.fullImages.clear();
  }

  private async runQueue(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      for (let path = this.queue.shift(); path !== undefined; path = this.queue.shift()) {
        // A download that throws counts as one that failed; the queue goes on.
        const blob = await this.deps.download(path).catch(() => null);
        if (this.disposed) return;
        // Forgotten while it was on its way (the file was deleted): leave it out.
        if (this.previews.get(path)?.status !== 'loading') continue;
        this.previews.set(
          path,
          blob ? { status: 'ready', url: this.createUrl(blob) } : { status: 'failed' },
        );
        this.deps.onChange();
      }
    } finally {
      this.running = false;
    }
  }
}
