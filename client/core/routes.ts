// The screens the router can show and how a status and the remembered routes choose one.

import type { Account, AuthStatus } from './authStatus';

/** Each route's parameters. */
export interface RouteParams {
  'sign-in': { email: string };
  'sign-up': { email: string };
  'verify-sign-up': { email: string; resendAvailableAt: number };
  'forgot-password': { email: string };
  'verify-reset': { email: string; resendAvailableAt: number };
  chat: { account: Account; confirmed: boolean };
  profile: { account: Account };
  'join-invite': Record<never, never>;
  'new-password': { account: Account };
}

export type RouteName = keyof RouteParams;
export type RouteOf<K extends RouteName> = { name: K } & RouteParams[K];
export type Route = { [K in RouteName]: RouteOf<K> }[RouteName];

export type SignedOutRouteName =
  'sign-in' | 'sign-up' | 'verify-sign-up' | 'forgot-password' | 'verify-reset';
export type SignedOutRoute = RouteOf<SignedOutRouteName> & Route;
/** Only the name of the remembered signed-in route matters; the account comes from the status. */
export type SignedInRouteName = 'chat' | 'profile' | 'join-invite';

export interface RouteMemory {
  signedOut: SignedOutRoute;
  signedIn: SignedInRouteName;
}

export function initialRouteMemory(email = ''): RouteMemory {
  return { signedOut: { name: 'sign-in', email }, signedIn: 'chat' };
}

export function chooseRoute(status: AuthStatus, memory: RouteMemory): Route {
  if (status.kind === 'signed-out') return memory.signedOut;
  const { account } = status;
  if (status.resettingPassword) return { name: 'new-password', account };
  if (memory.signedIn === 'profile') return { name: 'profile', account };
  if (memory.signedIn === 'join-invite') return { name: 'join-invite' };
  return { name: 'chat', account, confirmed: status.confirmed };
}
