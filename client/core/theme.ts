// The colour theme belongs to the device, not to a user: it is kept under a global key and
// set on the root element before the first screen is built.

import { DeviceCache, globalKey } from './deviceCache';

export type Theme = 'light' | 'dark';

export function storedTheme(): Theme {
  const value = DeviceCache.read(globalKey('theme'));
  return value === 'light' || value === 'dark' ? value : 'dark';
}

export function applyTheme(theme: Theme, root: HTMLElement = document.documentElement): void {
  root.dataset.theme = theme;
}

/** Keeps the user's choice on the device and shows it at once. */
export function saveTheme(theme: Theme): void {
  DeviceCache.write(globalKey('theme'), theme);
  applyTheme(theme);
}
