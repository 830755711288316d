-- Who may read, upload and remove which stored objects. The storage service writes and reads
-- storage.objects as the caller, so these policies are the access rules of the three buckets.
--
-- attachments  members of the conversation named by the path's first folder read its files;
--              they upload into it only in the attachments layout and as themselves; an
--              uploader may remove an object no message carries yet (a discarded upload).
--              Files of sent messages go only through the server functions.
-- avatars      people upload into their own folder and remove from it; they see their own
--              pictures and the current picture of everyone they share a conversation with.
-- ml-models    every signed-in user reads; only the server's administrator writes.
-- Nothing is ever overwritten: there is no update policy.

-- The conversation of an attachments path, when the path is in the layout
--   "<conversation>/<message>/<file>", "<conversation>/<message>/<file>.<ext>" (ext: 1 to 10
--   of a-z, 0-9) or "<conversation>/<message>/<file>-preview.<jpg|webp|png>";
-- null for any other path.
create function public.attachment_conversation(path text) returns uuid
language sql immutable set search_path = ''
as $$
  select case
    when path ~ ('^([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/){2}'
                 || '[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}'
                 || '(\.[a-z0-9]{1,10}|-preview\.(jpg|webp|png))?$')
    then left(path, 36)::uuid
  end
$$;

revoke all on function public.attachment_conversation(text) from public, anon;
grant execute on function public.attachment_conversation(text) to authenticated, service_role;


create policy "members read the files of their conversations" on storage.objects
  for select to authenticated
  using (
    bucket_id = 'attachments'
    and public.attachment_conversation(name) in (select public.my_conversation_ids())
  );

create policy "members upload files to their conversations" on storage.objects
  for insert to authenticated
  with check (
    bucket_id = 'attachments'
    and owner = (select auth.uid())
    and public.is_member(public.attachment_conversation(name))
  );

create policy "uploaders remove their files that no message carries" on storage.objects
  for delete to authenticated
  using (
    bucket_id = 'attachments'
    and owner = (select auth.uid())
    and public.is_member(public.attachment_conversation(name))
    and not exists (
      select 1 from public.message_attachments a
      where a.storage_path = objects.name or a.preview_path = objects.name
    )
  );


create policy "people see pictures of themselves and of those they talk with"
  on storage.objects
  for select to authenticated
  using (
    bucket_id = 'avatars'
    and (
      starts_with(name, (select auth.uid())::text || '/')
      or exists (select 1 from public.profiles p where p.avatar_path = objects.name)
    )
  );

create policy "people upload pictures to their own folder" on storage.objects
  for insert to authenticated
  with check (
    bucket_id = 'avatars'
    and owner = (select auth.uid())
    and name ~ ('^' || (select auth.uid())::text
                || '/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.(webp|jpg|png)$')
  );

create policy "people remove pictures from their own folder" on storage.objects
  for delete to authenticated
  using (bucket_id = 'avatars' and starts_with(name, (select auth.uid())::text || '/'));


create policy "signed-in users read the model files" on storage.objects
  for select to authenticated
  using (bucket_id = 'ml-models');
