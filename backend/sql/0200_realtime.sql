-- Realtime: the row-change stream, the server's own broadcasts and presence, as the
-- realtime service of the backend (backend/src/realtime/) reads them.
--
-- How events leave the database: row triggers and NOTIFY on one channel, "tessivo_realtime",
-- rather than logical decoding. A trigger sees the whole new row (no TOAST columns left out
-- of an UPDATE, no replica identity to set), can ask whether a removed member's conversation
-- still exists, and runs in the writer's transaction, so an event is sent exactly when its
-- change commits. PostgreSQL hands notifications to every listening session in commit
-- order, so every backend process that LISTENs sees the same ordered stream, and a process
-- needs no replication slot of its own (nothing piles up in WAL while one is down).
--
-- The notification texts (the server parses them; nothing else does):
--   c <table> <INSERT|UPDATE> <conversation id>\n<data>   a row change; <data> is the JSON
--                                                          object the clients receive as
--                                                          `data` of a postgres_changes event
--   m <conversation id> <user id> <0|1>                   a member row was deleted; 1 when
--                                                          the conversation itself is gone
--   b <header>\n<payload>                                 a broadcast; <header> is JSON with
--                                                          topic, event, private, origin
--   p <header>\n<diff>                                    a presence diff for one topic
--   r <id>                                                the event is too long for a
--                                                          notification: read realtime.overflow
create schema if not exists realtime;
revoke all on schema realtime from public;
grant usage on schema realtime to service_role;


-- Events longer than a notification may be (8000 bytes) wait here until every process has
-- read them; the server prunes rows older than a few minutes.
create table realtime.overflow (
  id          bigint generated always as identity primary key,
  body        text not null,
  created_at  timestamptz not null default now()
);
create index overflow_created on realtime.overflow (created_at);

create function realtime.publish(body text) returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  ref bigint;
begin
  if octet_length(body) < 8000 then
    perform pg_notify('tessivo_realtime', body);
  else
    insert into realtime.overflow (body) values (body) returning id into ref;
    perform pg_notify('tessivo_realtime', 'r ' || ref);
  end if;
end
$$;

create function realtime.prune_overflow() returns void
language sql volatile security definer set search_path = ''
as $$
  delete from realtime.overflow where created_at < now() - interval '10 minutes'
$$;


-- realtime.send(payload, event, topic, private): a broadcast from the database to every
-- socket joined to `topic` (without the "realtime:" prefix, e.g. 'conversation:<id>') on
-- any backend process, sent when the calling transaction commits. `private` picks the
-- private or the public channel of that name. Like the hosted backend's function of the
-- same name it never fails the caller's transaction: a problem becomes a warning.
create function realtime.send(payload jsonb, event text, topic text, private boolean default true)
returns void
language plpgsql volatile security definer set search_path = ''
as $$
begin
  if topic is null or topic = '' or event is null or event = '' then
    raise warning 'ErrorSendingBroadcastMessage: topic and event are required';
    return;
  end if;
  perform realtime.publish(
    'b ' || jsonb_build_object('topic', topic, 'event', event, 'private', coalesce(private, true))::text
    || E'\n' || coalesce(payload, '{}'::jsonb)::text);
exception when others then
  raise warning 'ErrorSendingBroadcastMessage: %', sqlerrm;
end
$$;


-- A client's broadcast that one backend process has delivered to its own sockets, for the
-- other processes: `origin` names the process, which skips it when it comes back.
create function realtime.relay(origin text, topic text, event text, private boolean, payload jsonb)
returns void
language sql volatile security definer set search_path = ''
as $$
  select realtime.publish(
    'b ' || jsonb_build_object('topic', topic, 'event', event, 'private', private, 'origin', origin)::text
    || E'\n' || payload::text)
$$;


-- Row changes of the four tables the clients follow. The trigger's arguments name the
-- table's key columns, which an UPDATE event carries as `old_record`.
create function realtime.capture_change() returns trigger
language plpgsql volatile security definer set search_path = ''
as $$
declare
  data jsonb;
begin
  data := jsonb_build_object(
    'schema', tg_table_schema,
    'table', tg_table_name,
    'commit_timestamp', to_char(clock_timestamp() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
    'type', tg_op,
    'columns', '[]'::jsonb,
    'record', to_jsonb(new),
    'errors', null);
  if tg_op = 'UPDATE' then
    data := data || jsonb_build_object('old_record',
      (select coalesce(jsonb_object_agg(k, to_jsonb(old) -> k), '{}'::jsonb) from unnest(tg_argv) k));
  end if;
  perform realtime.publish(
    'c ' || tg_table_name || ' ' || tg_op || ' ' || new.conversation_id::text || E'\n' || data::text);
  return null;
end
$$;

create trigger realtime_changes after insert or update on public.messages
  for each row execute function realtime.capture_change('id');
create trigger realtime_changes after insert or update on public.conversation_members
  for each row execute function realtime.capture_change('conversation_id', 'user_id');
create trigger realtime_changes after insert on public.message_attachments
  for each row execute function realtime.capture_change('id');
create trigger realtime_changes after insert or update on public.call_participants
  for each row execute function realtime.capture_change('conversation_id', 'user_id');

-- A member row deleted: the server forgets the membership and drops that user from the
-- conversation's topic. When the whole conversation went (a deleted channel cascades to its
-- members) the event says so, and the topic is closed for everyone.
create function realtime.capture_member_removed() returns trigger
language plpgsql volatile security definer set search_path = ''
as $$
begin
  perform realtime.publish(
    'm ' || old.conversation_id::text || ' ' || old.user_id::text || ' ' ||
    case when exists (select 1 from public.conversations c where c.id = old.conversation_id)
         then '0' else '1' end);
  return null;
end
$$;

create trigger realtime_member_removed after delete on public.conversation_members
  for each row execute function realtime.capture_member_removed();


-- Presence: who is tracked on which topic, by which backend process. A process is known by
-- its listening session (pid and start time); when that session is gone, so is the process
-- (or its link to the database), and realtime.presence_sweep() drops its presences.
create table realtime.presences (
  ref           text primary key,
  topic         text not null,
  private       boolean not null,
  key           text not null,
  meta          jsonb not null,
  node_pid      integer not null,
  node_started  timestamptz not null
);
create index presences_topic on realtime.presences (topic, private);
create index presences_node on realtime.presences (node_pid, node_started);

-- The full state of a topic: {key: {metas: [{...meta, phx_ref}]}}.
create function realtime.presence_state(p_topic text, p_private boolean) returns jsonb
language sql stable security definer set search_path = ''
as $$
  select coalesce(jsonb_object_agg(s.key, jsonb_build_object('metas', s.metas)), '{}'::jsonb)
  from (
    select p.key, jsonb_agg(p.meta || jsonb_build_object('phx_ref', p.ref) order by p.ref) as metas
    from realtime.presences p
    where p.topic = p_topic and p.private = p_private
    group by p.key
  ) s
$$;

-- Sends the diff of presences that left (rows deleted) grouped by topic.
create function realtime.publish_presence_leaves(gone realtime.presences[]) returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  t record;
begin
  for t in
    select g.topic, g.private,
           jsonb_object_agg(g.key, jsonb_build_object('metas', g.metas)) as leaves
    from (
      select x.topic, x.private, x.key,
             jsonb_agg(x.meta || jsonb_build_object('phx_ref', x.ref)) as metas
      from unnest(gone) x
      group by x.topic, x.private, x.key
    ) g
    group by g.topic, g.private
  loop
    perform realtime.publish(
      'p ' || jsonb_build_object('topic', t.topic, 'private', t.private)::text
      || E'\n' || jsonb_build_object('joins', '{}'::jsonb, 'leaves', t.leaves)::text);
  end loop;
end
$$;

-- Tracks (or re-tracks, replacing p_prev_ref) one presence.
create function realtime.presence_track(
  p_topic text, p_private boolean, p_key text, p_ref text, p_prev_ref text, p_meta jsonb,
  p_node_pid integer, p_node_started timestamptz)
returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  prev realtime.presences;
  joined jsonb;
  leaves jsonb := '{}'::jsonb;
begin
  if p_prev_ref is not null then
    delete from realtime.presences p where p.ref = p_prev_ref returning p.* into prev;
  end if;
  insert into realtime.presences (ref, topic, private, key, meta, node_pid, node_started)
  values (p_ref, p_topic, p_private, p_key, p_meta, p_node_pid, p_node_started);
  joined := p_meta || jsonb_build_object('phx_ref', p_ref);
  if prev.ref is not null then
    joined := joined || jsonb_build_object('phx_ref_prev', prev.ref);
    leaves := jsonb_build_object(prev.key, jsonb_build_object('metas',
      jsonb_build_array(prev.meta || jsonb_build_object('phx_ref', prev.ref))));
  end if;
  perform realtime.publish(
    'p ' || jsonb_build_object('topic', p_topic, 'private', p_private)::text || E'\n'
    || jsonb_build_object('joins', jsonb_build_object(p_key, jsonb_build_object('metas', jsonb_build_array(joined))),
                          'leaves', leaves)::text);
end
$$;

create function realtime.presence_untrack(p_refs text[]) returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  gone realtime.presences[];
begin
  with d as (delete from realtime.presences p where p.ref = any (p_refs) returning p.*)
  select array_agg(d) into gone from d;
  if gone is not null then
    perform realtime.publish_presence_leaves(gone);
  end if;
end
$$;

-- Drops the presences of processes whose listening session has ended.
create function realtime.presence_sweep() returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  gone realtime.presences[];
begin
  with d as (
    delete from realtime.presences p
    where not exists (
      select 1 from pg_catalog.pg_stat_activity a
      where a.pid = p.node_pid and a.backend_start = p.node_started)
    returning p.*)
  select array_agg(d) into gone from d;
  if gone is not null then
    perform realtime.publish_presence_leaves(gone);
  end if;
end
$$;


-- How many backend processes listen on this database (each has one listening session
-- named tessivo-realtime): a process alone need not relay its clients' broadcasts.
create function realtime.listener_count() returns integer
language sql stable security definer set search_path = ''
as $$
  select count(*)::integer from pg_catalog.pg_stat_activity a
  where a.application_name = 'tessivo-realtime' and a.datname = pg_catalog.current_database()
$$;


-- Who may join a private topic: "conversation:<id>" for the members of that conversation;
-- no other private topic exists. Used by the server with the user from a verified token.
create function realtime.may_join(p_topic text, member uuid) returns boolean
language plpgsql stable security definer set search_path = ''
as $$
declare
  conv uuid;
begin
  if p_topic !~ '^conversation:[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$' then
    return false;
  end if;
  conv := substr(p_topic, 14)::uuid;
  return exists (
    select 1 from public.conversation_members m where m.conversation_id = conv and m.user_id = member);
end
$$;


revoke all on all tables in schema realtime from public, anon, authenticated;
revoke all on all functions in schema realtime from public, anon, authenticated;
grant execute on function
  realtime.prune_overflow(), realtime.send(jsonb, text, text, boolean),
  realtime.relay(text, text, text, boolean, jsonb),
  realtime.presence_state(text, boolean),
  realtime.presence_track(text, boolean, text, text, text, jsonb, integer, timestamptz),
  realtime.presence_untrack(text[]), realtime.presence_sweep(), realtime.may_join(text, uuid),
  realtime.listener_count()
  to service_role;
grant select on realtime.overflow to service_role;
