-- Profiles: the name and picture others see, one row per account from sign-up on.

create table public.profiles (
  id            uuid primary key references auth.users (id) on delete cascade,
  -- 1 to 80 characters (code points), and not only blanks.
  display_name  text not null
                constraint profiles_display_name_length
                check (char_length(display_name) between 1 and 80 and display_name ~ '\S'),
  -- The picture in bucket "avatars", always in the account's own folder:
  -- "<user id>/<random uuid>.<webp|jpg|png>".
  avatar_path   text
                constraint profiles_avatar_path check (
                  avatar_path ~ ('^' || id::text
                    || '/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.(webp|jpg|png)$')
                )
);

alter table public.profiles enable row level security;

-- People see their own profile and those of everyone they share a conversation with (the
-- names in member lists, timelines and direct conversations), and nobody else's.
create policy "people see those they share a conversation with" on public.profiles
  for select to authenticated
  using (
    id = (select auth.uid())
    or exists (
      select 1 from public.conversation_members m
      where m.user_id = profiles.id and m.conversation_id in (select public.my_conversation_ids())
    )
  );

create policy "people change only their own profile" on public.profiles
  for update to authenticated
  using (id = (select auth.uid()))
  with check (id = (select auth.uid()));

revoke all on public.profiles from anon, authenticated;
grant select on public.profiles to authenticated;
grant update (display_name, avatar_path) on public.profiles to authenticated;
grant all on public.profiles to service_role;


-- The profile row is made with the account. The name comes from the sign-up metadata
-- "display_name"; an account made without one (by an administrator, say) starts with the
-- local part of its e-mail address and can be renamed.
create function private.initial_display_name(wanted text, email text) returns text
language sql immutable set search_path = ''
as $$
  select left(coalesce(
    nullif(regexp_replace(wanted, '^\s+|\s+$', '', 'g'), ''),
    nullif(regexp_replace(split_part(email, '@', 1), '^\s+|\s+$', '', 'g'), ''),
    'Crew member'
  ), 80)
$$;

create function private.create_profile() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  insert into public.profiles (id, display_name)
  values (new.id, private.initial_display_name(new.raw_user_meta_data ->> 'display_name', new.email));
  return null;
end
$$;

create trigger users_create_profile
  after insert on auth.users
  for each row execute function private.create_profile();

revoke all on function private.initial_display_name(text, text), private.create_profile() from public;
