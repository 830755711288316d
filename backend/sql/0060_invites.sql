-- Invite codes: how people join a channel.
--
-- A code is 32 lower-case hexadecimal characters (128 random bits), shown once to the owner or
-- admin who made it and never stored: the table keeps only its SHA-256 hash, so whoever reads
-- the table cannot join with what they read. A code works until it expires or has been used
-- max_uses times.

create table public.invites (
  id               uuid primary key default gen_random_uuid(),
  conversation_id  uuid not null references public.conversations (id) on delete cascade,
  code_hash        bytea not null unique,
  created_by       uuid not null,
  max_uses         integer not null
                   constraint invites_max_uses check (max_uses between 1 and 1000),
  uses             integer not null default 0
                   constraint invites_uses check (uses between 0 and max_uses),
  expires_at       timestamptz not null,
  created_at       timestamptz not null default now()
);
create index invites_conversation on public.invites (conversation_id);

alter table public.invites enable row level security;

-- The owner and admins of a channel may see how its invites are used; codes are made and
-- spent only through the two functions below.
create policy "owners and admins see their channel's invites" on public.invites
  for select to authenticated
  using (public.member_role(conversation_id) in ('owner', 'admin'));

revoke all on public.invites from anon, authenticated;
grant select on public.invites to authenticated;
grant all on public.invites to service_role;


create function private.invite_code_hash(code text) returns bytea
language sql immutable set search_path = ''
as $$
  select sha256(convert_to(code, 'UTF8'))
$$;


-- create_invite(conv, max_uses, valid_for) → the new code.
--   42501  the caller is not the owner or an admin of the channel conv
--   22023  max_uses outside 1 to 1000, or valid_for not an interval of up to 365 days ("7 days")
create function public.create_invite(conv uuid, max_uses integer, valid_for text) returns text
language plpgsql volatile security definer set search_path = ''
as $$
declare
  lifetime interval;
  code text;
begin
  if not exists (
    select 1 from public.conversations c
    join public.conversation_members m on m.conversation_id = c.id
    where c.id = conv and c.kind = 'channel'
      and m.user_id = auth.uid() and m.role in ('owner', 'admin')
  ) then
    raise exception 'only the channel''s owner and admins can invite' using errcode = '42501';
  end if;

  if create_invite.max_uses is null or create_invite.max_uses not between 1 and 1000 then
    raise exception 'max_uses must be between 1 and 1000' using errcode = '22023';
  end if;

  begin
    lifetime := valid_for::interval;
  exception when invalid_datetime_format or datetime_field_overflow or interval_field_overflow then
    lifetime := null;
  end;
  if lifetime is null or lifetime <= interval '0' or lifetime > interval '365 days' then
    raise exception 'valid_for must be a time span of up to 365 days, such as "7 days"'
      using errcode = '22023';
  end if;

  -- 128 bits from the server's strong random source (two random UUIDs through SHA-256, so
  -- that the fixed version bits of a UUID do not show in the code).
  code := encode(substring(
    sha256(uuid_send(gen_random_uuid()) || uuid_send(gen_random_uuid())) from 1 for 16), 'hex');

  insert into public.invites (conversation_id, code_hash, created_by, max_uses, expires_at)
  values (conv, private.invite_code_hash(code), auth.uid(), create_invite.max_uses, now() + lifetime);
  return code;
end
$$;


-- accept_invite(code) → the id of the conversation joined.
--   42501  a code that is wrong, expired or used up
-- Whitespace and dashes in the code are ignored and letters may be upper case. Someone who is
-- a member already gets the conversation's id back without using up a use, whatever the
-- code's state: a join whose answer was lost on a bad link can be repeated with the same code.
create function public.accept_invite(code text) returns uuid
language plpgsql volatile security definer set search_path = ''
as $$
declare
  me constant uuid := auth.uid();
  normalised constant text := lower(regexp_replace(coalesce(accept_invite.code, ''), '[\s-]', '', 'g'));
  invite public.invites;
begin
  if me is not null and normalised ~ '^[0-9a-f]{32}$' then
    -- Locked, so that concurrent joins count every use.
    select * into invite from public.invites i
    where i.code_hash = private.invite_code_hash(normalised)
    for update;
  end if;
  if invite.id is null then
    raise exception 'invite code is wrong, expired or used up' using errcode = '42501';
  end if;

  if exists (
    select 1 from public.conversation_members m
    where m.conversation_id = invite.conversation_id and m.user_id = me
  ) then
    return invite.conversation_id;
  end if;

  if invite.expires_at <= now() or invite.uses >= invite.max_uses then
    raise exception 'invite code is wrong, expired or used up' using errcode = '42501';
  end if;

  insert into public.conversation_members (conversation_id, user_id, role)
  values (invite.conversation_id, me, 'member')
  on conflict (conversation_id, user_id) do nothing;
  if found then
    update public.invites i set uses = i.uses + 1 where i.id = invite.id;
  end if;
  return invite.conversation_id;
end
$$;

revoke all on function public.create_invite(uuid, integer, text), public.accept_invite(text) from public, anon;
grant execute on function public.create_invite(uuid, integer, text), public.accept_invite(text)
  to authenticated, service_role;
revoke all on function private.invite_code_hash(text) from public;
