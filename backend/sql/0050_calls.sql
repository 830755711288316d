-- Who is in the voice call of a conversation.
--
-- Written only by the server as people join and leave the media room; one row per person
-- and conversation, reopened when they join again. A conversation has a call going exactly
-- when one of its rows has left_at null.

create table public.call_participants (
  conversation_id  uuid not null references public.conversations (id) on delete cascade,
  user_id          uuid not null references auth.users (id) on delete cascade,
  joined_at        timestamptz not null default now(),
  left_at          timestamptz,
  primary key (conversation_id, user_id),
  constraint call_participants_left_after_joined check (left_at is null or left_at >= joined_at)
);
-- The ongoing calls: "left_at is null".
create index call_participants_ongoing on public.call_participants (conversation_id)
  where left_at is null;

alter table public.call_participants enable row level security;

create policy "members see the calls of their conversations" on public.call_participants
  for select to authenticated
  using (conversation_id in (select public.my_conversation_ids()));

revoke all on public.call_participants from anon, authenticated;
grant select on public.call_participants to authenticated;
grant all on public.call_participants to service_role;

-- Someone removed from a conversation (or leaving it) is out of its call as well. The media
-- room follows this row: the server drops the person from the room when it sees left_at set.
create function private.leave_call_with_membership() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  update public.call_participants p
  set left_at = now()
  where p.conversation_id = old.conversation_id and p.user_id = old.user_id and p.left_at is null;
  return null;
end
$$;

create trigger conversation_members_leave_call
  after delete on public.conversation_members
  for each row execute function private.leave_call_with_membership();

-- For the media service: a person joined a conversation's call (again), or left it.
create function private.call_joined(conv uuid, member uuid) returns void
language sql volatile set search_path = ''
as $$
  insert into public.call_participants (conversation_id, user_id)
  values (conv, member)
  on conflict (conversation_id, user_id)
  do update set joined_at = now(), left_at = null
  where public.call_participants.left_at is not null
$$;

create function private.call_left(conv uuid, member uuid) returns void
language sql volatile set search_path = ''
as $$
  update public.call_participants p
  set left_at = now()
  where p.conversation_id = conv and p.user_id = member and p.left_at is null
$$;

revoke all on function private.leave_call_with_membership(), private.call_joined(uuid, uuid),
  private.call_left(uuid, uuid) from public;
grant execute on function private.call_joined(uuid, uuid), private.call_left(uuid, uuid) to service_role;
