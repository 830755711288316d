-- The media service's side of calls: what it hears of membership, and how it keeps
-- call_participants in step with the rooms of the media server.
--
-- The service listens on "tessivo_media" for two kinds of notices, sent when the change
-- commits:
--   "removed <conversation> <user>"  a member left or was removed: take them out of the room
--   "ended <conversation>"           the conversation is gone: close its room
-- A member row that goes with its conversation says nothing of its own: the conversation's
-- end covers it, and a "removed" first would tell the people in the call the wrong reason.

create function private.notify_media_member_gone() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if exists (select 1 from public.conversations c where c.id = old.conversation_id) then
    perform pg_notify('tessivo_media', 'removed ' || old.conversation_id::text || ' ' || old.user_id::text);
  end if;
  return null;
end
$$;

create trigger conversation_members_media after delete on public.conversation_members
  for each row execute function private.notify_media_member_gone();

create function private.notify_media_conversation_gone() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  perform pg_notify('tessivo_media', 'ended ' || old.id::text);
  return null;
end
$$;

create trigger conversations_media after delete on public.conversations
  for each row execute function private.notify_media_conversation_gone();

-- For the media service: the room of a conversation holds exactly the users in `present`;
-- everyone else's open row is closed. Rows are never opened here (only a checked join opens
-- one, through private.call_joined).
create function private.call_present(conv uuid, present uuid[]) returns void
language sql volatile set search_path = ''
as $$
  update public.call_participants p
  set left_at = now()
  where p.conversation_id = conv and p.left_at is null and not (p.user_id = any(present))
$$;

revoke all on function private.notify_media_member_gone(), private.notify_media_conversation_gone(),
  private.call_present(uuid, uuid[]) from public;
grant execute on function private.call_present(uuid, uuid[]) to service_role;
