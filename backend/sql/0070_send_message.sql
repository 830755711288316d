-- send_message: the one way messages and their attachment rows are written.
--
--   p_id              the message id the sending device chose (kept across retries)
--   p_conversation_id the conversation
--   p_body            the text, at most 8000 characters (code points)
--   p_client_sent_at  the device's clock when the user pressed send
--   p_attachments     up to 10 objects {storage_path, preview_path (string or null), file_name}
--                     naming objects already uploaded to bucket "attachments"
--
-- Answers the stored message row (created_at is the server's time), or fails with
--   42501  the caller is not a member of the conversation
--   23505  a message with this id exists already: an earlier attempt got through
--   23514  the body is longer than 8000 characters
--   22023  the body is empty and there are no files, or the file list is not acceptable:
--          not a list, more than 10 entries, an entry that is not {storage_path, preview_path,
--          file_name} with strings, a path outside this message's folder
--          "<conversation>/<message>/" or not in the attachments layout, a preview that is not
--          the file's own, the same file twice, or an object someone else uploaded
--   P0002  a named object is not (or not completely) in storage: upload it again
--
-- The attachment rows take mime_type and size_bytes from the stored objects, not from the
-- sender.

-- The file's id when path is "<prefix><uuid>" or "<prefix><uuid>.<ext>" (ext: 1 to 10 of
-- a-z, 0-9), else null.
create function private.attachment_file_id(path text, prefix text) returns uuid
language sql immutable set search_path = ''
as $$
  select case
    when starts_with(path, prefix)
         and substring(path from length(prefix) + 1)
             ~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}(\.[a-z0-9]{1,10})?$'
    then substring(path from length(prefix) + 1 for 36)::uuid
  end
$$;

-- The stored object behind an attachment path: its media type and size, or no row when the
-- object is missing or its upload has not completed.
create function private.stored_attachment(path text, out owner uuid, out mime_type text, out size_bytes bigint)
returns setof record
language sql stable set search_path = ''
as $$
  select o.owner,
         coalesce(nullif(o.metadata ->> 'mimetype', ''), 'application/octet-stream'),
         (o.metadata ->> 'size')::bigint
  from storage.objects o
  where o.bucket_id = 'attachments' and o.name = path
    and jsonb_typeof(o.metadata -> 'size') = 'number'
$$;

create function public.send_message(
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
  if me is null or not public.is_member(p_conversation_id) then
    raise exception 'not a member of this conversation' using errcode = '42501';
  end if;
  if p_id is null then
    raise exception 'the message needs an id' using errcode = '22023';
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

revoke all on function public.send_message(uuid, uuid, text, timestamptz, jsonb) from public, anon;
grant execute on function public.send_message(uuid, uuid, text, timestamptz, jsonb) to authenticated, service_role;
revoke all on function private.attachment_file_id(text, text), private.stored_attachment(text) from public;
