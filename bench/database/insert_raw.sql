-- The reference for send_message.sql: the message row inserted straight by the superuser,
-- with none of send_message's checks (membership, length, attachments), in the same
-- transaction shape.
\set c random(1, 50)
begin;
select set_config('request.jwt.claims', '{"sub": ":me", "role": "authenticated"}', true);
insert into messages (id, conversation_id, sender_id, body, client_sent_at)
values (gen_random_uuid(), md5('conv' || :c)::uuid, ':me', 'Bench message', now());
commit;
