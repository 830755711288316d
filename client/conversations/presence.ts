// Who is online in a conversation, as its realtime channel tells: a map from user id to
// `online` or `away`; anyone absent from it is offline. One person may be present from
// several devices at once: any device that is online makes them online.

import type { PresenceStatus } from '../backend';
import { asObject } from '../core/guards';

export type { PresenceStatus };

export type PresenceMap = ReadonlyMap<string, PresenceStatus>;

/** What a row shows for a person: their status, offline when nothing is known. */
export type ShownPresence = PresenceStatus | 'offline';

export const PRESENCE_LABEL: Readonly<Record<ShownPresence, string>> = {
  online: 'Online',
  away: 'Away',
  offline: 'Offline',
};

/**
 * The map from a channel's presence state (presence key → the entries each device
 * published). Entries that carry no known status are ignored; a key with none left out.
 */
export function presenceFromState(
  state: Readonly<Record<string, readonly unknown[]>>,
): Map<string, PresenceStatus> {
  const map = new Map<string, PresenceStatus>();
  for (const [userId, entries] of Object.entries(state)) {
    if (!Array.isArray(entries)) continue;
    let status: PresenceStatus | null = null;
    for (const entry of entries) {
      const s = asObject(entry)?.status;
      if (s === 'online') {
        status = 'online';
        break;
      }
      if (s === 'away') status = 'away';
    }
    if (status) map.set(userId, status);
  }
  return map;
}

export function presenceOf(map: PresenceMap | undefined, userId: string | null): ShownPresence {
  return (userId !== null && map?.get(userId)) || 'offline';
}

/** People present in the conversation, away ones included (the header's "k online"). */
export function presentCount(map: PresenceMap): number {
  return map.size;
}

/** The status this window publishes: online while visible, away while hidden. */
export function windowPresence(visibility: DocumentVisibilityState): PresenceStatus {
  return visibility === 'hidden' ? 'away' : 'online';
}
