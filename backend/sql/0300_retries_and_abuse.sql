-- Answers that must hold when a client retries or attacks, on top of 0001 to 0200.
--
-- send_message       the caller's own stored message id answers 23505 before the membership check
-- conversations      a creator reads a channel only while a member (or while creating it)
-- sign-up again      an unconfirmed address signed up again takes the newest password and name
-- code failures      wrong e-mail codes are counted per address and hour, across new codes
-- realtime.overflow  holds a bounded number of long events
-- member-removed     announced by the server alone, for every removal (0230 said it only for leavers)


-- send_message: as in 0070, with the stored-id check first ----------------------------------

create or replace function public.send_message(
  p_id uuid,
  p_conversation_id uuid,
  p_body text,
  p_client_sent_at timestamptz default null,
  p_attachments jsonb default '[]'
) returns public.messages
language plpgsql volatile security definer set search_path = ''
as $$
declare
  me constant uuid := auth.uid();
  body constant text := coalesce(p_body, '');
  files constant jsonb := coalesce(p_attachments, '[]');
  folder constant text := p_conversation_id::text || '/' || p_id::text || '/';
  sent public.messages;
  entry jsonb;
  file_ids uuid[] := '{}';
  file_id uuid;
  path text;
  preview text;
  file_name text;
  stored record;
  stored_preview record;
begin
  if me is null then
    raise exception 'not a member of this conversation' using errcode = '42501';
  end if;
  if p_id is null then
    raise exception 'the message needs an id' using errcode = '22023';
  end if;
  -- The caller's own stored message answers 23505 before anything else is asked: a retry
  -- after a lost answer is recognised as sent even when its sender has been removed since.
  -- (Someone else's id is only revealed to members, below.)
  if exists (select 1 from public.messages m where m.id = p_id and m.sender_id = me) then
    raise exception 'message % exists already', p_id using errcode = '23505';
  end if;
  if not public.is_member(p_conversation_id) then
    raise exception 'not a member of this conversation' using errcode = '42501';
  end if;
  if exists (select 1 from public.messages m where m.id = p_id) then
    raise exception 'message % exists already', p_id using errcode = '23505';
  end if;

  if char_length(body) > 8000 then
    raise exception 'the message is longer than 8000 characters' using errcode = '23514';
  end if;
  if jsonb_typeof(files) <> 'array' or jsonb_array_length(files) > 10 then
    raise exception 'attachments must be a list of at most 10 files' using errcode = '22023';
  end if;
  if jsonb_array_length(files) = 0 and body !~ '\S' then
    raise exception 'the message has neither text nor files' using errcode = '22023';
  end if;

  -- Every entry is checked before anything is written, so that a malformed list is refused
  -- as such (22023) even when one of its objects is also missing.
  for entry in select value from jsonb_array_elements(files) loop
    if jsonb_typeof(entry) is distinct from 'object'
       or jsonb_typeof(entry -> 'storage_path') is distinct from 'string'
       or jsonb_typeof(entry -> 'file_name') is distinct from 'string'
       or coalesce(jsonb_typeof(entry -> 'preview_path'), 'null') not in ('string', 'null') then
      raise exception 'an attachment must have storage_path, file_name and preview_path'
        using errcode = '22023';
    end if;
    path := entry ->> 'storage_path';
    preview := entry ->> 'preview_path';
    file_name := entry ->> 'file_name';
    file_id := private.attachment_file_id(path, folder);
    if file_id is null then
      raise exception 'attachment path % is not in this message''s folder', path using errcode = '22023';
    end if;
    if preview is not null and preview !~ ('^' || folder || file_id::text || '-preview\.(jpg|webp|png)$') then
      raise exception 'preview path % does not belong to %', preview, path using errcode = '22023';
    end if;
    if char_length(file_name) not between 1 and 255 then
      raise exception 'a file name must have 1 to 255 characters' using errcode = '22023';
    end if;
    if file_id = any (file_ids) then
      raise exception 'file % is attached twice', file_id using errcode = '22023';
    end if;
    file_ids := file_ids || file_id;
  end loop;

  insert into public.messages (id, conversation_id, sender_id, body, client_sent_at)
  values (p_id, p_conversation_id, me, body, p_client_sent_at)
  returning * into sent;

  for entry in select value from jsonb_array_elements(files) loop
    path := entry ->> 'storage_path';
    preview := entry ->> 'preview_path';
    select * into stored from private.stored_attachment(path);
    if not found then
      raise exception 'attachment % is not in storage', path using errcode = 'P0002';
    end if;
    if preview is not null then
      select * into stored_preview from private.stored_attachment(preview);
      if not found then
        raise exception 'attachment preview % is not in storage', preview using errcode = 'P0002';
      end if;
      if stored_preview.owner is distinct from me then
        raise exception 'attachment preview % was uploaded by someone else', preview using errcode = '22023';
      end if;
    end if;
    if stored.owner is distinct from me then
      raise exception 'attachment % was uploaded by someone else', path using errcode = '22023';
    end if;

    insert into public.message_attachments
      (message_id, conversation_id, storage_path, preview_path, file_name, mime_type, size_bytes)
    values
      (p_id, p_conversation_id, path, preview, entry ->> 'file_name', stored.mime_type, stored.size_bytes);
  end loop;

  return sent;
end
$$;


-- conversations: read while a member -------------------------------------------------------

-- Whether a conversation has no members at all: true only in the moment a channel is being
-- inserted, before the trigger adds its owner (an insert that asks for the new row back
-- must see it). Security definer, since the caller may read no member rows of it.
create function public.conversation_is_empty(conv uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select not exists (select 1 from public.conversation_members m where m.conversation_id = conv)
$$;
revoke all on function public.conversation_is_empty(uuid) from public, anon;
grant execute on function public.conversation_is_empty(uuid) to authenticated, service_role;

-- A creator who left or was removed no longer reads the channel.
drop policy "members read their conversations" on public.conversations;
create policy "members read their conversations" on public.conversations
  for select to authenticated
  using (
    id in (select public.my_conversation_ids())
    or (created_by = (select auth.uid()) and public.conversation_is_empty(id))
  );


-- Signing up an unconfirmed address again ----------------------------------------------------

-- Nobody has proved they own an unconfirmed address, so a new sign-up of it replaces the
-- earlier one's password and metadata (and so its profile name), and ends any session the
-- earlier one had. Whoever registered first does not keep the account for the owner to
-- confirm. A confirmed account is left alone (false).
create function auth.replace_unconfirmed_registration(p_user uuid, p_password_hash text, p_meta jsonb)
returns boolean
language plpgsql volatile security definer set search_path = ''
as $$
declare
  address text;
begin
  update auth.users u
  set encrypted_password = p_password_hash, raw_user_meta_data = coalesce(p_meta, '{}'::jsonb),
      updated_at = now()
  where u.id = p_user and u.email_confirmed_at is null
  returning u.email into address;
  if not found then
    return false;
  end if;
  delete from auth.sessions s where s.user_id = p_user;
  update public.profiles p
  set display_name = private.initial_display_name(p_meta ->> 'display_name', address)
  where p.id = p_user;
  return true;
end
$$;
revoke all on function auth.replace_unconfirmed_registration(uuid, text, jsonb) from public;
grant execute on function auth.replace_unconfirmed_registration(uuid, text, jsonb) to tessivo_auth_admin;


-- Wrong codes per address and hour ------------------------------------------------------------

-- One row per account with wrong codes in the current hour. A new code does not reset it;
-- a code accepted deletes it.
create table auth.code_failures (
  user_id       uuid primary key references auth.users (id) on delete cascade,
  window_start  timestamptz not null,
  failures      integer not null check (failures >= 0)
);
grant select, insert, update, delete on auth.code_failures to tessivo_auth_admin;


-- realtime.overflow: bounded -----------------------------------------------------------------

-- Long events wait in realtime.overflow until every process has read them, which takes a
-- moment. A flood of long events may not fill the disk: only the newest 1000 are kept (a
-- process that could not read an older one in time skips it), besides the age limit that
-- realtime.prune_overflow() applies.
create or replace function realtime.publish(body text) returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  ref bigint;
begin
  if octet_length(body) < 8000 then
    perform pg_notify('tessivo_realtime', body);
  else
    insert into realtime.overflow (body) values (body) returning id into ref;
    delete from realtime.overflow o where o.id <= ref - 1000;
    perform pg_notify('tessivo_realtime', 'r ' || ref);
  end if;
end
$$;


-- member-removed: from the server alone ------------------------------------------------------

-- Clients may not broadcast member-removed on a conversation's topic (anyone could claim
-- anyone was removed), so the realtime server announces every removal itself, to those who
-- stay, when it drops the removed member from the topic. The leave signal of 0230 would say
-- it a second time.
create or replace function realtime.capture_member_removed() returns trigger
language plpgsql volatile security definer set search_path = ''
as $$
declare
  gone boolean := not exists (select 1 from public.conversations c where c.id = old.conversation_id);
begin
  perform realtime.publish(
    'm ' || old.conversation_id::text || ' ' || old.user_id::text || ' ' ||
    case when gone then '1' else '0' end);
  return null;
end
$$;
