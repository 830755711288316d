-- File storage metadata: buckets and the objects stored in them.
--
-- The tables have the hosted backend's shape, so that the functions and policies written
-- against them deploy there unchanged; on a hosted project they exist already and the
-- statements below leave them as they are. The bytes themselves live outside the database.
--
-- A row of storage.objects means the object is completely stored (an upload in progress has
-- no row). Its metadata holds at least
--   mimetype  the media type given at upload ("application/octet-stream" when none was)
--   size      the length in bytes, as a JSON number
-- which send_message copies into message_attachments.
--
-- Who may read and write which objects is decided by the policies in 0090_storage_policies.sql.

create schema if not exists storage;
grant usage on schema storage to anon, authenticated, service_role;

create table if not exists storage.buckets (
  id                  text primary key,
  name                text not null,
  owner               uuid,
  public              boolean not null default false,
  file_size_limit     bigint,
  allowed_mime_types  text[],
  created_at          timestamptz not null default now(),
  updated_at          timestamptz not null default now()
);
create unique index if not exists bname on storage.buckets (name);

create table if not exists storage.objects (
  id                uuid primary key default gen_random_uuid(),
  bucket_id         text not null references storage.buckets (id),
  name              text not null,
  owner             uuid,
  created_at        timestamptz not null default now(),
  updated_at        timestamptz not null default now(),
  last_accessed_at  timestamptz not null default now(),
  metadata          jsonb
);
create unique index if not exists bucketid_objname on storage.objects (bucket_id, name);
-- Listing and removing by prefix ("<conversation id>/…").
create index if not exists name_prefix_search on storage.objects (name text_pattern_ops);

-- Row-level security is on in the hosted schema already; switching it on there again would
-- need ownership of the tables, so only a table without it is changed.
do $$
begin
  if not (select relrowsecurity from pg_class where oid = 'storage.objects'::regclass) then
    alter table storage.objects enable row level security;
  end if;
  if not (select relrowsecurity from pg_class where oid = 'storage.buckets'::regclass) then
    alter table storage.buckets enable row level security;
  end if;
end
$$;

grant select on storage.buckets to anon, authenticated;
grant select, insert, update, delete on storage.objects to authenticated;
grant all on storage.buckets, storage.objects to service_role;

-- attachments  files of messages: "<conversation>/<message>/<file>[.<ext>]" and their previews
--              "<conversation>/<message>/<file>-preview.<jpg|webp|png>"; 25 MiB per object
-- avatars      profile pictures: "<user>/<random uuid>.<webp|jpg|png>"
-- ml-models    the background-removal model files, put there by the server's administrator
insert into storage.buckets (id, name, public, file_size_limit) values
  ('attachments', 'attachments', false, 26214400),
  ('avatars', 'avatars', false, 26214400),
  ('ml-models', 'ml-models', false, null)
on conflict (id) do nothing;
