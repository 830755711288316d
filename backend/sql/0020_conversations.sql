-- Conversations and their members.
--
-- A conversation is a channel (named, made by its users, joined with invite codes) or a
-- direct conversation between two people (made by the server, never by a client). Every
-- right in a conversation follows from the caller's row in conversation_members: members
-- read everything of their conversations and nothing of anyone else's.
--
-- Schema "private" holds what only the server itself uses (trigger functions, helpers for
-- the realtime service and the server functions). It is not reachable over REST and the
-- client roles get no usage on it.

create schema if not exists private;
revoke all on schema private from public;
grant usage on schema private to service_role;


-- Conversations ---------------------------------------------------------------------------

create table public.conversations (
  id          uuid primary key default gen_random_uuid(),
  kind        text not null
              constraint conversations_kind check (kind in ('channel', 'dm')),
  -- Lengths count characters (code points), as people see them. A name of blanks is no name.
  name        text
              constraint conversations_name_length check (char_length(name) between 1 and 60 and name ~ '\S'),
  topic       text
              constraint conversations_topic_length check (char_length(topic) <= 250),
  -- No reference to auth.users: a conversation outlives the account that made it.
  created_by  uuid not null default auth.uid(),
  created_at  timestamptz not null default now(),
  constraint conversations_channel_named check (kind <> 'channel' or name is not null)
);


-- Members ---------------------------------------------------------------------------------

create table public.conversation_members (
  conversation_id  uuid not null references public.conversations (id) on delete cascade,
  user_id          uuid not null references auth.users (id) on delete cascade,
  role             text not null default 'member'
                   constraint conversation_members_role check (role in ('owner', 'admin', 'member')),
  -- The newest message time this member has read; it only ever moves forward.
  last_read_at     timestamptz,
  joined_at        timestamptz not null default now(),
  primary key (conversation_id, user_id)
);
create index conversation_members_user on public.conversation_members (user_id);
create unique index conversation_members_one_owner on public.conversation_members (conversation_id)
  where role = 'owner';


-- Membership questions ---------------------------------------------------------------------
--
-- Policies on conversation_members cannot read conversation_members themselves (the policy
-- would apply to its own query without end), so these few answers come from security definer
-- functions that read the table directly. Each answers only about the caller (auth.uid()).

-- The conversations the caller belongs to. Policies use it as
--   conversation_id in (select public.my_conversation_ids())
-- which PostgreSQL evaluates once per statement and then looks rows up in, instead of
-- calling a function for every row of a long message history.
create function public.my_conversation_ids() returns setof uuid
language sql stable security definer set search_path = '' rows 50
as $$
  select m.conversation_id from public.conversation_members m where m.user_id = auth.uid()
$$;

-- Whether the caller is a member of the conversation.
create function public.is_member(conv uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.conversation_members m
    where m.conversation_id = conv and m.user_id = auth.uid()
  )
$$;

-- The caller's role in the conversation, or null when the caller is not a member.
create function public.member_role(conv uuid) returns text
language sql stable security definer set search_path = ''
as $$
  select m.role from public.conversation_members m
  where m.conversation_id = conv and m.user_id = auth.uid()
$$;

-- For the server's own services (realtime delivery, call tokens): whether a given user is a
-- member, without acting as that user.
create function private.is_member(conv uuid, member uuid) returns boolean
language sql stable set search_path = ''
as $$
  select exists (
    select 1 from public.conversation_members m
    where m.conversation_id = conv and m.user_id = member
  )
$$;

revoke all on function public.my_conversation_ids(), public.is_member(uuid), public.member_role(uuid)
  from public, anon;
grant execute on function public.my_conversation_ids(), public.is_member(uuid), public.member_role(uuid)
  to authenticated, service_role;
revoke all on function private.is_member(uuid, uuid) from public;
grant execute on function private.is_member(uuid, uuid) to service_role;


-- Who may do what with conversations -------------------------------------------------------

alter table public.conversations enable row level security;

-- The creator is named too: a channel is inserted before its owner row exists (a trigger
-- adds it right after), and an insert that asks for the new row back must be able to see it.
create policy "members read their conversations" on public.conversations
  for select to authenticated
  using (id in (select public.my_conversation_ids()) or created_by = (select auth.uid()));

create policy "signed-in users create channels as themselves" on public.conversations
  for insert to authenticated
  with check (kind = 'channel' and created_by = (select auth.uid()));

-- No update or delete policy: a channel is deleted by the delete-channel server function.

revoke all on public.conversations from anon, authenticated;
grant select on public.conversations to authenticated;
grant insert (id, kind, name, topic, created_by) on public.conversations to authenticated;
grant all on public.conversations to service_role;

-- The creator of a channel becomes its owner.
create function private.add_channel_owner() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if new.kind = 'channel' then
    insert into public.conversation_members (conversation_id, user_id, role)
    values (new.id, new.created_by, 'owner');
  end if;
  return null;
end
$$;

create trigger conversations_add_channel_owner
  after insert on public.conversations
  for each row execute function private.add_channel_owner();


-- Who may do what with members ---------------------------------------------------------------

alter table public.conversation_members enable row level security;

create policy "members read the member lists of their conversations" on public.conversation_members
  for select to authenticated
  using (conversation_id in (select public.my_conversation_ids()));

-- Only last_read_at may be changed (see the grants), only in the caller's own row, and the
-- trigger below keeps it from moving back.
create policy "members move their own read mark" on public.conversation_members
  for update to authenticated
  using (user_id = (select auth.uid()))
  with check (user_id = (select auth.uid()));

-- In a channel, a member who is not its owner may leave, and the owner and admins may remove
-- plain members. Owners cannot remove admins and admins cannot remove each other; in a
-- direct conversation nobody leaves or removes. A refused removal deletes nothing and
-- answers with no rows.
create policy "members leave channels, owners and admins remove members" on public.conversation_members
  for delete to authenticated
  using (
    exists (select 1 from public.conversations c where c.id = conversation_id and c.kind = 'channel')
    and (
      (user_id = (select auth.uid()) and role <> 'owner')
      or (role = 'member' and public.member_role(conversation_id) in ('owner', 'admin'))
    )
  );

-- Members join through accept_invite, channel creation or the server; no insert policy.

revoke all on public.conversation_members from anon, authenticated;
grant select, delete on public.conversation_members to authenticated;
grant update (last_read_at) on public.conversation_members to authenticated;
grant all on public.conversation_members to service_role;

-- A read mark never moves back and never beyond the present: an older time (for instance
-- from a device that was offline) or null keeps the stored mark.
create function private.keep_read_mark_forward() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if new.last_read_at is null
     or (old.last_read_at is not null and new.last_read_at <= old.last_read_at) then
    new.last_read_at := old.last_read_at;
  elsif new.last_read_at > now() then
    new.last_read_at := greatest(old.last_read_at, now());
  end if;
  return new;
end
$$;

create trigger conversation_members_read_mark_forward
  before update of last_read_at on public.conversation_members
  for each row execute function private.keep_read_mark_forward();

revoke all on function private.add_channel_owner(), private.keep_read_mark_forward() from public;
