-- :users users in conversations of :members members each (every user in one
-- conversation), made directly as the superuser.
insert into auth.users (id, email, encrypted_password, email_confirmed_at, raw_user_meta_data)
select md5('rt-bench-' || i)::uuid, 'rt-bench-' || i || '@example.test', 'unused', now(),
       jsonb_build_object('display_name', 'Sailor ' || i)
from generate_series(1, :users) i;

insert into public.conversations (id, kind, name, created_by)
select md5('rt-conv-' || c)::uuid, 'channel', 'deck-' || c, md5('rt-bench-' || ((c - 1) * :members + 1))::uuid
from generate_series(1, :users / :members) c;

insert into public.conversation_members (conversation_id, user_id, role)
select md5('rt-conv-' || ((i - 1) / :members + 1))::uuid, md5('rt-bench-' || i)::uuid, 'member'
from generate_series(1, (:users / :members) * :members) i
on conflict do nothing;
