// The shared-files list of the open conversation as the chat screen keeps it: which
// conversation it shows, its pages, and the steps of loading, paging, selecting and
// deleting. Pure: the screen runs the requests and applies these steps to its state.

import { appendShared, type SharedFile } from '../../files/attachments';

export type SharedStatus = 'loading' | 'ready' | 'failed';

export interface SharedFilesState {
  /** The conversation whose files these are, or null before any was opened. */
  readonly conversationId: string | null;
  /** Newest first. */
  readonly files: readonly SharedFile[];
  readonly status: SharedStatus;
  readonly error: string | null;
  readonly hasOlder: boolean;
  readonly loadingOlder: boolean;
  readonly selectedId: string | null;
  /** Ids of files whose deletion runs. */
  readonly deleting: ReadonlySet<string>;
}

export const NO_SHARED_FILES: SharedFilesState = {
  conversationId: null,
  files: [],
  status: 'loading',
  error: null,
  hasOlder: false,
  loadingOlder: false,
  selectedId: null,
  deleting: new Set(),
};

/**
 * Before a load for `conversationId`: the same conversation keeps what it shows (a ready
 * list stays ready while it is read again); another one starts empty and loading.
 */
export function sharedLoadStarted(
  state: SharedFilesState,
  conversationId: string,
): SharedFilesState {
  if (state.conversationId === conversationId) return state;
  return { ...NO_SHARED_FILES, conversationId, deleting: new Set() };
}

/** A page arrived for `conversationId`; an answer for another conversation changes nothing. */
export function sharedLoaded(
  state: SharedFilesState,
  conversationId: string,
  files: readonly SharedFile[],
  hasMore: boolean,
): SharedFilesState {
  if (state.conversationId !== conversationId) return state;
  const selectedId = files.some((f) => f.id === state.selectedId) ? state.selectedId : null;
  return { ...state, files, hasOlder: hasMore, status: 'ready', error: null, selectedId };
}

/** A load failed: files already shown stay without a word; with none, the error shows. */
export function sharedFailed(
  state: SharedFilesState,
  conversationId: string,
  message: string,
): SharedFilesState {
  if (state.conversationId !== conversationId) return state;
  if (state.files.length > 0) return { ...state, status: 'ready' };
  return { ...state, status: 'failed', error: message };
}

/** Whether "Show older files" may start now. */
export function mayLoadOlder(state: SharedFilesState): boolean {
  return state.conversationId !== null && state.files.length > 0 && !state.loadingOlder;
}

export function sharedOlderLoaded(
  state: SharedFilesState,
  conversationId: string,
  more: readonly SharedFile[] | null,
  hasMore: boolean,
): SharedFilesState {
  if (state.conversationId !== conversationId) return state;
  if (!more) return { ...state, loadingOlder: false };
  return {
    ...state,
    loadingOlder: false,
    files: appendShared(state.files, more),
    hasOlder: hasMore,
  };
}

/** Pressing a file selects it; pressing the selected one clears the selection. */
export function sharedToggleSelection(state: SharedFilesState, fileId: string): SharedFilesState {
  return { ...state, selectedId: state.selectedId === fileId ? null : fileId };
}

export function sharedDeleting(
  state: SharedFilesState,
  fileId: string,
  running: boolean,
): SharedFilesState {
  const deleting = new Set(state.deleting);
  if (running) deleting.add(fileId);
  else deleting.delete(fileId);
  return { ...state, deleting };
}

/** Drops a file that is gone (deleted here or elsewhere) and its selection. */
export function sharedRemoved(state: SharedFilesState, path: string): SharedFilesState {
  const gone = state.files.find((f) => f.path === path);
  if (!gone) return state;
  return {
    ...state,
    files: state.files.filter((f) => f.path !== path),
    selectedId: state.selectedId === gone.id ? null : state.selectedId,
  };
}
