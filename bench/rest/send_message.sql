-- The reference for send_message: the function called by pgbench straight in PostgreSQL as
-- the same member, a new message id per call, one commit each.
begin;
set local role authenticated;
select set_config('request.jwt.claims', '{"sub": ":me", "role": "authenticated"}', true);
select id from send_message(gen_random_uuid(), ':conversation', 'Bench message',
                            '2024-05-01T10:00:00Z', '[]');
commit;
