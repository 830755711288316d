-- The reference for the latest page: the same rows with their attachments made into the
-- JSON answer by PostgreSQL, sent by pgbench straight to it as the same member.
begin;
set local role authenticated;
select set_config('request.jwt.claims', '{"sub": ":me", "role": "authenticated"}', true);
select coalesce(json_agg(r), '[]')::text from (
  select m.id, m.conversation_id, m.sender_id, m.body, m.reply_to, m.client_sent_at,
         m.created_at, m.edited_at, m.deleted_at,
         (select coalesce(json_agg(a), '[]') from (
            select id, storage_path, preview_path, file_name, mime_type, size_bytes
            from message_attachments where message_id = m.id) a) as message_attachments
  from messages m
  where m.conversation_id = ':conversation'
  order by m.created_at desc, m.id desc limit 51
) r;
commit;
