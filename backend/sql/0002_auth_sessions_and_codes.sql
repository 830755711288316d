-- The local authentication service's own tables, and the login role the server
-- connects as. (A hosted project has its own authentication service; 0001 matches
-- its users table and claim functions, the tables here are this server's alone.)
--
-- authenticator       the server's login: no rights of its own (noinherit); each
--                     transaction switches to one of the roles granted to it
-- tessivo_auth_admin  what the authentication service switches to for its tables
--
-- Rows of auth.users are written as tessivo_auth_admin, so a trigger on auth.users
-- that writes elsewhere must be `security definer`.

do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'authenticator') then
    create role authenticator login noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'tessivo_auth_admin') then
    create role tessivo_auth_admin nologin noinherit;
  end if;
end
$$;

grant anon, authenticated, service_role, tessivo_auth_admin to authenticator;

alter table auth.users
  add column if not exists raw_app_meta_data jsonb not null
    default '{"provider": "email", "providers": ["email"]}'::jsonb,
  add column if not exists confirmation_sent_at timestamptz,
  add column if not exists recovery_sent_at timestamptz;

-- One row per signed-in device. Signing out deletes it; access tokens name it in
-- their session_id claim.
create table if not exists auth.sessions (
  id            uuid primary key default gen_random_uuid(),
  user_id       uuid not null references auth.users (id) on delete cascade,
  created_at    timestamptz not null default now(),
  refreshed_at  timestamptz,
  user_agent    text
);
create index if not exists sessions_user_id_idx on auth.sessions (user_id);

-- Refresh tokens rotate: each use revokes the token and issues its successor. Only a
-- SHA-256 digest is stored; the token itself exists only on the client.
create table if not exists auth.refresh_tokens (
  id          bigint generated always as identity primary key,
  token_hash  bytea not null unique,
  session_id  uuid not null references auth.sessions (id) on delete cascade,
  user_id     uuid not null references auth.users (id) on delete cascade,
  revoked_at  timestamptz,
  created_at  timestamptz not null default now()
);
create index if not exists refresh_tokens_session_id_idx on auth.refresh_tokens (session_id);

-- Six-digit e-mail codes. One row per user and purpose: a new code replaces the
-- old one (only the newest works); a used code, or one with five wrong tries, is
-- deleted. The digest is keyed with a server secret, so a copy of this table does
-- not reveal codes.
create table if not exists auth.one_time_codes (
  user_id          uuid not null references auth.users (id) on delete cascade,
  purpose          text not null check (purpose in ('signup', 'recovery')),
  code_hash        bytea not null,
  created_at       timestamptz not null default now(),
  expires_at       timestamptz not null,
  failed_attempts  integer not null default 0 check (failed_attempts >= 0),
  primary key (user_id, purpose)
);

grant usage on schema auth to tessivo_auth_admin;
grant select, insert, update, delete
  on auth.users, auth.sessions, auth.refresh_tokens, auth.one_time_codes
  to tessivo_auth_admin;
