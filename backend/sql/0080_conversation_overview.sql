-- conversation_overview: one row per conversation of the caller, for the conversation list.
--
--   last_message_at  the newest message's created_at (the caller's own and deleted ones too),
--                    null when there is none
--   unread_count     messages of others, not deleted, newer than the caller's last_read_at
--                    (all of them while last_read_at is null): what the list raises one by
--                    one between refreshes as messages arrive
--   member_count     the number of members
--   dm_partner_id,   for a direct conversation, the other member and their display name;
--   dm_partner_name  null once that person is gone
--
-- It runs as the caller, so the row-level policies decide what it can count.

create function public.conversation_overview()
returns table (
  conversation_id  uuid,
  kind             text,
  name             text,
  topic            text,
  role             text,
  last_read_at     timestamptz,
  last_message_at  timestamptz,
  unread_count     integer,
  member_count     integer,
  dm_partner_id    uuid,
  dm_partner_name  text,
  created_at       timestamptz
)
language sql stable security invoker set search_path = ''
as $$
  -- The caller's own member rows, computed first ("materialized") so that the message counts
  -- below get read_up_to as a plain value: under the row-level policies only such a value can
  -- serve as a bound of the index scan.
  with me as materialized (
    select m.conversation_id, m.user_id, m.role, m.last_read_at,
           coalesce(m.last_read_at, '-infinity') as read_up_to
    from public.conversation_members m
    where m.user_id = (select auth.uid())
  )
  select c.id, c.kind, c.name, c.topic, me.role, me.last_read_at,
         latest.created_at,
         unread.n::integer,
         members.n::integer,
         partner.user_id,
         partner_profile.display_name,
         c.created_at
  from me
  join public.conversations c on c.id = me.conversation_id
  cross join lateral (
    select max(m.created_at) as created_at
    from public.messages m
    where m.conversation_id = c.id
  ) latest
  cross join lateral (
    select count(*) as n
    from public.messages m
    where m.conversation_id = c.id
      and m.deleted_at is null
      and m.created_at > me.read_up_to
      and m.sender_id <> me.user_id
  ) unread
  cross join lateral (
    select count(*) as n
    from public.conversation_members o
    where o.conversation_id = c.id
  ) members
  left join lateral (
    select o.user_id
    from public.conversation_members o
    where c.kind = 'dm' and o.conversation_id = c.id and o.user_id <> me.user_id
    order by o.joined_at, o.user_id
    limit 1
  ) partner on true
  left join public.profiles partner_profile on partner_profile.id = partner.user_id
  order by coalesce(latest.created_at, c.created_at) desc, c.id
$$;

revoke all on function public.conversation_overview() from public, anon;
grant execute on function public.conversation_overview() to authenticated, service_role;
