-- Someone who leaves a channel is heard by the others.
--
-- The members of a conversation learn that someone is gone from the `member-removed`
-- broadcast on its topic, which the client of whoever made the change sends once the member
-- row is deleted. This server drops a member from the topic the moment their row goes, so a
-- member who leaves has nothing left to send it on: the others would go on listing them until
-- their next refresh. So when a member deletes their own row, the server says it for them, on
-- the same topic and in the same words. A member removed by someone else is announced by the
-- remover's client, which is still on the topic; a deleted conversation has `channel-deleted`.

create or replace function realtime.capture_member_removed() returns trigger
language plpgsql volatile security definer set search_path = ''
as $$
declare
  gone boolean := not exists (select 1 from public.conversations c where c.id = old.conversation_id);
begin
  perform realtime.publish(
    'm ' || old.conversation_id::text || ' ' || old.user_id::text || ' ' ||
    case when gone then '1' else '0' end);
  -- After the line above, so the leaver's own channel is closed before this reaches the topic.
  if not gone and old.user_id = auth.uid() then
    perform realtime.send(jsonb_build_object('memberId', old.user_id), 'member-removed',
                          'conversation:' || old.conversation_id::text, true);
  end if;
  return null;
end
$$;
