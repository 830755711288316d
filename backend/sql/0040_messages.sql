-- Messages and the files they carry.
--
-- Members read the messages and attachments of their conversations. Nobody writes these
-- tables directly: messages arrive through send_message (0070), which checks membership,
-- the body and the files in one place; deletions are made by the server functions.

create table public.messages (
  -- Chosen by the sending device, so that a repeated send is recognised.
  id              uuid primary key,
  conversation_id uuid not null references public.conversations (id) on delete cascade,
  -- No reference to auth.users: the messages of a closed account stay in the conversation.
  sender_id       uuid not null,
  -- At most 8000 characters (code points), what the composer allows.
  body            text not null default ''
                  constraint messages_body_length check (char_length(body) <= 8000),
  reply_to        uuid references public.messages (id) on delete set null,
  client_sent_at  timestamptz,
  created_at      timestamptz not null default now(),
  edited_at       timestamptz,
  deleted_at      timestamptz,
  -- Lets attachments name their message and conversation together (see below).
  unique (id, conversation_id)
);
-- Timeline pages: by conversation, ordered by (created_at, id) in either direction.
create index messages_timeline on public.messages (conversation_id, created_at, id);
-- Unread counts (conversation_overview) read only this index: the live messages of a
-- conversation after a time, with their senders.
create index messages_unread on public.messages (conversation_id, created_at) include (sender_id)
  where deleted_at is null;

alter table public.messages enable row level security;

create policy "members read the messages of their conversations" on public.messages
  for select to authenticated
  using (conversation_id in (select public.my_conversation_ids()));

revoke all on public.messages from anon, authenticated;
grant select on public.messages to authenticated;
grant all on public.messages to service_role;


create table public.message_attachments (
  id               uuid primary key default gen_random_uuid(),
  message_id       uuid not null,
  conversation_id  uuid not null,
  -- Object paths in bucket "attachments"; an object belongs to one attachment at most.
  storage_path     text not null unique,
  preview_path     text unique,
  file_name        text not null
                   constraint message_attachments_file_name_length check (char_length(file_name) between 1 and 255),
  -- Copied from the stored object when the message is sent, not taken from the sender.
  mime_type        text not null,
  size_bytes       bigint not null
                   constraint message_attachments_size check (size_bytes >= 0),
  created_at       timestamptz not null default now(),
  -- The attachment's conversation is always its message's conversation.
  foreign key (message_id, conversation_id)
    references public.messages (id, conversation_id) on delete cascade
);
create index message_attachments_message on public.message_attachments (message_id);
-- The shared-files list: by conversation, newest first.
create index message_attachments_shared on public.message_attachments (conversation_id, created_at, id);

alter table public.message_attachments enable row level security;

create policy "members read the files of their conversations" on public.message_attachments
  for select to authenticated
  using (conversation_id in (select public.my_conversation_ids()));

revoke all on public.message_attachments from anon, authenticated;
grant select on public.message_attachments to authenticated;
grant all on public.message_attachments to service_role;
