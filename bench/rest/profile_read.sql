-- The reference for the simple read: the statements the server runs for it, sent by pgbench
-- straight to PostgreSQL as the same member.
begin;
set local role authenticated;
select set_config('request.jwt.claims', '{"sub": ":me", "role": "authenticated"}', true);
select coalesce(json_agg(r), '[]')::text from (
  select id, display_name from profiles where id = ':me'
) r;
commit;
