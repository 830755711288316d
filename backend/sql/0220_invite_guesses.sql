-- Guessing invite codes is bounded.
--
-- A code has 128 random bits, so guessing one is hopeless; still, nobody gets to try without
-- end. accept_invite counts, per person, the codes that lead nowhere (wrong, expired, used
-- up, or not a code at all). Once someone has tried private.invite_guess_limit() of them
-- within one window of private.invite_guess_window(), every code is refused for them until
-- the window is over, a right one too, so the answers after that tell a guesser nothing.
--
-- The count has to outlive the refusal it counts. A refusal raises 42501, and that rolls
-- back everything the call wrote: a row in a table would vanish with it, and the count would
-- never grow. A sequence does not roll back (nextval and setval take effect at once), so each
-- account has a sequence of its own, made with the account, whose value packs the window and
-- the count:  window number * 2^20 + codes tried in vain in that window.

create function private.invite_guess_limit() returns integer
language sql immutable set search_path = ''
as $$ select 10 $$;

create function private.invite_guess_window() returns interval
language sql immutable set search_path = ''
as $$ select interval '15 minutes' $$;

-- The advisory locks of accept_invite: one per person, in a space of their own.
create function private.invite_lock_space() returns integer
language sql immutable set search_path = ''
as $$ select 6060 $$;

-- The sequence of one account: "private.invite_guesses_" and the id's 32 hex digits. The
-- name is made from a uuid value, never from text a caller sent.
create function private.invite_guess_counter(member uuid) returns text
language sql immutable set search_path = ''
as $$ select 'invite_guesses_' || replace(member::text, '-', '') $$;

create function private.invite_guess_window_number() returns bigint
language sql stable set search_path = ''
as $$
  select floor(extract(epoch from now()) / extract(epoch from private.invite_guess_window()))::bigint
$$;

create function private.make_invite_guess_counter(member uuid) returns void
language plpgsql security definer set search_path = ''
as $$
begin
  execute format('create sequence if not exists private.%I', private.invite_guess_counter(member));
end
$$;

-- Whether the account has used up its tries for the current window. Every account has a
-- counter (made with the account, or by this file for the accounts before it).
create function private.invite_guesses_used_up(member uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select coalesce((
    select s.last_value >> 20 = private.invite_guess_window_number()
       and (s.last_value & ((1::bigint << 20) - 1)) >= private.invite_guess_limit()
    from pg_catalog.pg_sequences s
    where s.schemaname = 'private' and s.sequencename = private.invite_guess_counter(member)
  ), false)
$$;

-- Counts one code tried in vain. Takes effect even though the call then fails.
create function private.note_invite_guess(member uuid) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  counter constant regclass := to_regclass(format('private.%I', private.invite_guess_counter(member)));
  current_window constant bigint := private.invite_guess_window_number();
begin
  if counter is not null and nextval(counter) >> 20 <> current_window then
    -- The first try of a new window.
    perform setval(counter, (current_window << 20) + 1);
  end if;
end
$$;

-- Every account gets its counter with the account, and loses it with the account.
create function private.add_invite_guess_counter() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  perform private.make_invite_guess_counter(new.id);
  return null;
end
$$;

create function private.drop_invite_guess_counter() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  execute format('drop sequence if exists private.%I', private.invite_guess_counter(old.id));
  return null;
end
$$;

create trigger users_add_invite_guess_counter
  after insert on auth.users
  for each row execute function private.add_invite_guess_counter();

create trigger users_drop_invite_guess_counter
  after delete on auth.users
  for each row execute function private.drop_invite_guess_counter();

do $$
declare
  member uuid;
begin
  for member in select id from auth.users loop
    perform private.make_invite_guess_counter(member);
  end loop;
end
$$;


-- accept_invite(code) → the id of the conversation joined.
--   42501  a code that is wrong, expired or used up, or the caller has tried too many codes
--          that led nowhere lately
-- Whitespace and dashes in the code are ignored and letters may be upper case. Someone who is
-- a member already gets the conversation's id back without using up a use, whatever the
-- code's state: a join whose answer was lost on a bad link can be repeated with the same code.
create or replace function public.accept_invite(code text) returns uuid
language plpgsql volatile security definer set search_path = ''
as $$
declare
  me constant uuid := auth.uid();
  normalised constant text := lower(regexp_replace(coalesce(accept_invite.code, ''), '[\s-]', '', 'g'));
  invite public.invites;
begin
  if me is null then
    raise exception 'invite code is wrong, expired or used up' using errcode = '42501';
  end if;
  -- One code at a time per person: a burst of parallel tries would all pass the count below
  -- before any of them was counted.
  if not pg_try_advisory_xact_lock(private.invite_lock_space(), hashtext(me::text)) then
    perform private.note_invite_guess(me);
    raise exception 'another invite code of yours is being checked' using errcode = '42501';
  end if;
  if private.invite_guesses_used_up(me) then
    raise exception 'too many invite codes tried; wait a few minutes' using errcode = '42501';
  end if;

  if normalised ~ '^[0-9a-f]{32}$' then
    -- Locked, so that concurrent joins count every use.
    select * into invite from public.invites i
    where i.code_hash = private.invite_code_hash(normalised)
    for update;
  end if;
  if invite.id is null then
    perform private.note_invite_guess(me);
    raise exception 'invite code is wrong, expired or used up' using errcode = '42501';
  end if;

  if exists (
    select 1 from public.conversation_members m
    where m.conversation_id = invite.conversation_id and m.user_id = me
  ) then
    return invite.conversation_id;
  end if;

  if invite.expires_at <= now() or invite.uses >= invite.max_uses then
    perform private.note_invite_guess(me);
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

revoke all on function
  private.invite_guess_limit(), private.invite_guess_window(), private.invite_lock_space(), private.invite_guess_counter(uuid),
  private.invite_guess_window_number(), private.make_invite_guess_counter(uuid),
  private.invite_guesses_used_up(uuid), private.note_invite_guess(uuid),
  private.add_invite_guess_counter(), private.drop_invite_guess_counter()
  from public;
