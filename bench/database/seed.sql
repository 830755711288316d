-- A database the size of a busy crew's: 200 people, 150 channels and 40 direct
-- conversations, 1500 messages in each (285,000 in all). Person 1 ("me") belongs to 50 of
-- the channels and 10 of the direct conversations and has read about half of each.
-- Ids are md5-derived so that the pgbench scripts can name them: person n is
-- md5('person' || n)::uuid, conversation n is md5('conv' || n)::uuid.

insert into auth.users (id, email, encrypted_password, raw_user_meta_data)
select md5('person' || n)::uuid, 'person' || n || '@bench.test', 'x', jsonb_build_object('display_name', 'Person ' || n)
from generate_series(1, 200) n;

insert into conversations (id, kind, name, created_by)
select md5('conv' || n)::uuid, 'channel', 'channel-' || n, md5('person' || (n % 200 + 1))::uuid
from generate_series(1, 150) n;

insert into conversations (id, kind, created_by)
select md5('conv' || n)::uuid, 'dm', md5('person' || 1)::uuid
from generate_series(151, 190) n;

-- Channels 1 to 50 have me; every channel gets 20 more people.
insert into conversation_members (conversation_id, user_id, role)
select md5('conv' || c)::uuid, md5('person' || p)::uuid, 'member'
from generate_series(1, 150) c
cross join lateral (select distinct ((c * 7 + k * 13) % 199) + 2 as p from generate_series(1, 20) k) people
where md5('person' || p)::uuid <> (select created_by from conversations where id = md5('conv' || c)::uuid)
on conflict do nothing;
insert into conversation_members (conversation_id, user_id, role)
select md5('conv' || c)::uuid, md5('person' || 1)::uuid, 'member' from generate_series(1, 50) c
on conflict do nothing;

-- Direct conversations 151 to 160 are mine, the others between two other people.
insert into conversation_members (conversation_id, user_id)
select md5('conv' || c)::uuid, md5('person' || case when c <= 160 then 1 else c - 150 end)::uuid from generate_series(151, 190) c
union all
select md5('conv' || c)::uuid, md5('person' || (c - 100))::uuid from generate_series(151, 190) c;

insert into messages (id, conversation_id, sender_id, body, created_at)
select gen_random_uuid(), md5('conv' || c)::uuid, md5('person' || (c + i) % 200 + 1)::uuid,
       'Message ' || i || ' of conversation ' || c,
       now() - interval '30 days' + i * interval '1 minute'
from generate_series(1, 190) c, generate_series(1, 1500) i;

update conversation_members set last_read_at = now() - interval '30 days' + 750 * interval '1 minute'
where user_id = md5('person' || 1)::uuid;

vacuum analyze;
