// Folding the two side columns into narrow strips. The choice is the user's and is kept per
// user on the device; on a narrow window (below 1100 px) the details column is not folded
// by that choice but closed, and opens as a panel laid over the content's right edge.

import { DeviceCache, userKey, type DeviceCacheStore } from '../../core/deviceCache';
import { listen, type Disposable } from '../../core/disposable';
import { isBoolean, isRecord } from '../../core/guards';

export interface PanelPrefs {
  readonly conversationsOpen: boolean;
  readonly detailsOpen: boolean;
}

export const OPEN_PANELS: PanelPrefs = { conversationsOpen: true, detailsOpen: true };

/** The width below which the details column lays over the content instead. */
export const NARROW_QUERY = '(max-width: 1099.98px)';

/** A field that is missing or not a boolean takes its default: open. */
export function parsePanelPrefs(value: unknown): PanelPrefs {
  if (!isRecord(value)) return OPEN_PANELS;
  const pick = (field: unknown) => (isBoolean(field) ? field : true);
  return {
    conversationsOpen: pick(value['conversationsOpen']),
    detailsOpen: pick(value['detailsOpen']),
  };
}

export function readPanelPrefs(userId: string, cache: DeviceCacheStore = DeviceCache): PanelPrefs {
  return parsePanelPrefs(cache.readJson(userKey('panels', userId)));
}

export function writePanelPrefs(
  userId: string,
  prefs: PanelPrefs,
  cache: DeviceCacheStore = DeviceCache,
): void {
  cache.write(userKey('panels', userId), JSON.stringify(prefs));
}

export interface ColumnLayout {
  readonly conversations: 'column' | 'strip';
  /** `overlay`: the details column lies over the content on a narrow window. */
  readonly details: 'column' | 'strip' | 'overlay';
}

export function columnLayout(
  prefs: PanelPrefs,
  narrow: boolean,
  overlayOpen: boolean,
): ColumnLayout {
  return {
    conversations: prefs.conversationsOpen ? 'column' : 'strip',
    details: narrow ? (overlayOpen ? 'overlay' : 'strip') : prefs.detailsOpen ? 'column' : 'strip',
  };
}

/** Follows the narrow-window query; `onChange` runs each time the width crosses the limit. */
export function watchNarrow(onChange: (narrow: boolean) => void): {
  readonly narrow: boolean;
} & Disposable {
  const query = window.matchMedia(NARROW_QUERY);
  const off = listen(query, 'change', () => onChange(query.matches));
  return {
    get narrow() {
      return query.matches;
    },
    dispose: () => off.dispose(),
  };
}
