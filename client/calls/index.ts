// Voice calls: the call manager (one for the program), the chat screen's controller of the
// calls, the call card it places, and what the header's phone button and the sidebar show.
export { applyCallRow, foldCallRows, startedBy, NO_CALLS, type ActiveCalls } from './activeCalls';
export { CallCard, statusText, type CallCardActions, type CallCardView } from './screens/callCard';
export { CallManager, callManager, type CallListener, type CallManagerDeps } from './callManager';
export {
  CallsController,
  cardTitle,
  headerCall,
  sidebarCall,
  spokenName,
  type CallPlace,
  type CallsEffects,
  type CallsHost,
  type CallsView,
  type EndedCallNotice,
} from './screens/callsController';
export type { CallParticipant, CallState, CallStatus, LeaveReason } from './callState';
export { RingTone } from './ringTone';
