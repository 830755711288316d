// The composer widget and the chat screen's per-conversation drafts behind it.

export {
  Composer,
  COUNTER_FROM,
  counterText,
  FIELD_GROWTH_PX,
  MESSAGE_LIMIT,
  NOTE_MS,
  sendProblem,
  type ComposerCallbacks,
  type ComposerFileView,
  type ComposerView,
} from './composer';
export { ComposerDrafts, type ComposerAttachment, type ComposerDraftsDeps } from './drafts';
