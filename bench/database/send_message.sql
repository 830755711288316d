\set c random(1, 50)
begin;
set local role authenticated;
select set_config('request.jwt.claims', '{"sub": ":me", "role": "authenticated"}', true);
select id from send_message(gen_random_uuid(), md5('conv' || :c)::uuid, 'Bench message', now(), '[]');
commit;
