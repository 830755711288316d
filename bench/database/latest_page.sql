\set c random(1, 50)
begin;
set local role authenticated;
select set_config('request.jwt.claims', '{"sub": ":me", "role": "authenticated"}', true);
select id, sender_id, body, created_at from messages
where conversation_id = md5('conv' || :c)::uuid
order by created_at desc, id desc limit 51;
commit;
