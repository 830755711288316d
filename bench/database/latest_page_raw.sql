-- The reference for latest_page.sql: the same transaction by the superuser, which the
-- row-level policies do not apply to (the claims are set all the same, so both send the
-- same statements).
\set c random(1, 50)
begin;
select set_config('request.jwt.claims', '{"sub": ":me", "role": "authenticated"}', true);
select id, sender_id, body, created_at from messages
where conversation_id = md5('conv' || :c)::uuid
order by created_at desc, id desc limit 51;
commit;
