-- Functions for the server's own work: the delete-file and delete-channel server functions
-- and the administrator's direct conversations. They live in schema "private", out of reach of
-- REST callers; the server calls them after it has verified who is asking, and passes that
-- user in. Each does its database part in one transaction; removing the stored bytes and
-- sending the broadcasts is left to the caller, after the transaction has committed.


-- private.delete_file(attachment, member): deletes one attachment row for its sender.
-- When the message is left with no text and no files it is marked deleted. Answers the row's
-- conversation, message and object paths (remove both objects from bucket "attachments"
-- afterwards) and whether the message is deleted now.
--   P0002  no such attachment (deleted already, perhaps)
--   42501  member is not the message's sender
create function private.delete_file(attachment uuid, member uuid)
returns table (
  conversation_id  uuid,
  message_id       uuid,
  storage_path     text,
  preview_path     text,
  message_deleted  boolean
)
language plpgsql volatile set search_path = ''
as $$
#variable_conflict use_column
declare
  gone public.message_attachments;
  sender uuid;
  deleted_now timestamptz;
begin
  select a.* into gone from public.message_attachments a where a.id = attachment;
  if gone.id is null then
    raise exception 'no attachment %', attachment using errcode = 'P0002';
  end if;
  -- The message row is locked first, so that deleting two files of one message at once
  -- cannot leave it with neither a file nor the deleted mark.
  select m.sender_id into sender from public.messages m where m.id = gone.message_id for update;
  if sender is distinct from member then
    raise exception 'only the sender can delete this file' using errcode = '42501';
  end if;

  delete from public.message_attachments a where a.id = attachment;
  if not found then
    raise exception 'no attachment %', attachment using errcode = 'P0002';
  end if;

  update public.messages m set deleted_at = now()
  where m.id = gone.message_id and m.deleted_at is null and m.body !~ '\S'
    and not exists (select 1 from public.message_attachments a where a.message_id = m.id);

  select m.deleted_at into deleted_now from public.messages m where m.id = gone.message_id;
  return query
    select gone.conversation_id, gone.message_id, gone.storage_path, gone.preview_path,
           deleted_now is not null;
end
$$;


-- private.delete_channel(conv, member): deletes a channel with its members, messages,
-- attachment rows, invites and call rows, for its owner. Answers false when there is no
-- such conversation (deleted already), true when it was deleted now; the caller then removes
-- every object under "<conv>/" in bucket "attachments" and broadcasts channel-deleted.
--   42501  member is not the owner, or the conversation is not a channel
create function private.delete_channel(conv uuid, member uuid) returns boolean
language plpgsql volatile set search_path = ''
as $$
declare
  conv_kind text;
begin
  select c.kind into conv_kind from public.conversations c where c.id = conv for update;
  if not found then
    return false;
  end if;
  if conv_kind <> 'channel' or not exists (
    select 1 from public.conversation_members m
    where m.conversation_id = conv and m.user_id = member and m.role = 'owner'
  ) then
    raise exception 'only the channel''s owner can delete it' using errcode = '42501';
  end if;
  delete from public.conversations c where c.id = conv;
  return true;
end
$$;


-- private.create_dm(a, b): the direct conversation of two people, made when they have none.
-- Answers its id either way.
--   22023  a and b are the same person
create function private.create_dm(a uuid, b uuid) returns uuid
language plpgsql volatile set search_path = ''
as $$
declare
  conv uuid;
begin
  if a is null or b is null or a = b then
    raise exception 'a direct conversation needs two different people' using errcode = '22023';
  end if;
  -- One at a time per pair, so that two calls cannot make two conversations.
  perform pg_advisory_xact_lock(hashtext(least(a, b)::text || greatest(a, b)::text));

  select c.id into conv
  from public.conversations c
  where c.kind = 'dm'
    and exists (select 1 from public.conversation_members m where m.conversation_id = c.id and m.user_id = a)
    and exists (select 1 from public.conversation_members m where m.conversation_id = c.id and m.user_id = b)
  limit 1;
  if conv is not null then
    return conv;
  end if;

  insert into public.conversations (kind, created_by) values ('dm', a) returning id into conv;
  insert into public.conversation_members (conversation_id, user_id, role)
  values (conv, a, 'member'), (conv, b, 'member');
  return conv;
end
$$;

revoke all on function private.delete_file(uuid, uuid), private.delete_channel(uuid, uuid),
  private.create_dm(uuid, uuid) from public;
grant execute on function private.delete_file(uuid, uuid), private.delete_channel(uuid, uuid),
  private.create_dm(uuid, uuid) to service_role;
