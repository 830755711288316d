// Who may do what in a conversation. The server enforces the same rules; the client uses
// them only to offer the actions that can succeed. Direct conversations allow none of them,
// and roles are never changed by the client: an owner cannot remove an admin, and admins
// cannot remove each other.

import type { ConversationKind } from '../backend';

export const ROLE = { owner: 'owner', admin: 'admin', member: 'member' } as const;

/** Owners first, then admins, then members; any role the client does not know comes last. */
export function roleRank(role: string): number {
  switch (role) {
    case ROLE.owner:
      return 0;
    case ROLE.admin:
      return 1;
    case ROLE.member:
      return 2;
    default:
      return 3;
  }
}

const leads = (role: string) => role === ROLE.owner || role === ROLE.admin;

export function mayDeleteChannel(kind: ConversationKind, role: string): boolean {
  return kind === 'channel' && role === ROLE.owner;
}

export function mayInvite(kind: ConversationKind, role: string): boolean {
  return kind === 'channel' && leads(role);
}

/** `role` is the user's; `member` the one to be removed. */
export function mayRemoveMember(
  kind: ConversationKind,
  role: string,
  userId: string,
  member: { userId: string; role: string },
): boolean {
  return (
    kind === 'channel' && member.userId !== userId && member.role === ROLE.member && leads(role)
  );
}

export function mayLeave(kind: ConversationKind, role: string): boolean {
  return kind === 'channel' && role !== ROLE.owner;
}
