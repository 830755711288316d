// The connection line in the application header: what the user should believe about the
// link, from the window's online flag, whether the session was confirmed by the server in
// this run, and the state of the change feed.

export type LiveStatus = 'connecting' | 'live' | 'down';

export type ConnectionTone = 'offline' | 'connecting' | 'online';

export interface ConnectionLine {
  tone: ConnectionTone;
  text: string;
}

export function connectionLine(
  online: boolean,
  confirmed: boolean,
  live: LiveStatus,
): ConnectionLine {
  if (!online) return { tone: 'offline', text: 'Offline · messages wait on this device' };
  if (!confirmed || live === 'connecting') return { tone: 'connecting', text: 'Connecting…' };
  if (live === 'down') return { tone: 'connecting', text: 'Reconnecting · will catch up' };
  return { tone: 'online', text: 'Connected' };
}
