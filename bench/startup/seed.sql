-- The startup benchmark's account: the demo people (admin seed-demo made them, with their
-- channel "Deck crew" and their direct conversation) get 48 channels more, so Ada's list
-- holds 50 conversations. "Long watch" holds 1,000 messages, the other channels 20 or 21, so
-- that the device keeps 1,000 messages in all once each was opened (50 of "Long watch").
-- Messages are stored as the server stores them, a few minutes apart over the last days,
-- in runs of one sender.
\set ON_ERROR_STOP on
insert into public.conversations (id, kind, name, topic, created_by)
select md5('startup-' || n)::uuid, 'channel',
       case n when 0 then 'Long watch' else 'Watch ' || lpad(n::text, 2, '0') end,
       case n when 0 then 'Everything logged on the long passage' end,
       :'ada'::uuid
  from generate_series(0, 47) n;

insert into public.conversation_members (conversation_id, user_id, role)
select md5('startup-' || n)::uuid, :'ben'::uuid, 'member' from generate_series(0, 47) n;

with lines(k, body) as (
  values (0, 'Wind backing south-west, 18 knots. Barometer steady at 1012.'),
         (1, 'Noted. I''ll take the **second watch** tonight.'),
         (2, 'Galley rota is pinned in the mess — bread day is Thursday.'),
         (3, 'Engine room check done: oil pressure normal, bilge dry.'),
         (4, 'Position at noon `47°12.4''N 008°33.1''W`, course 214, speed 11.2.'),
         (5, 'Can someone look at the starboard navigation light? It flickers in the swell.'),
         (6, 'Chart for tomorrow''s approach is queued; it goes out when the link is up.'),
         (7, 'Fuel figures for the log: 38.5 t remaining, 4.1 t per day at this speed.')
),
messages as (
  select n, m,
         md5('startup-' || n)::uuid as conversation_id,
         case when (m / 3) % 2 = 0 then :'ada'::uuid else :'ben'::uuid end as sender_id,
         now() - ((case n when 0 then 1000 else 20 end) - m) * interval '7 minutes' as at
    from generate_series(0, 47) n,
         generate_series(0, 999) m
   where n = 0 or m < 20 + (n <= 5)::int
)
insert into public.messages (id, conversation_id, sender_id, body, client_sent_at, created_at)
select gen_random_uuid(), conversation_id, sender_id,
       (select body from lines where k = (m * 7 + n) % 8) || case when n = 0 then ' (' || (m + 1) || ')' else '' end,
       at, at
  from messages;
