-- The part of a hosted project's `auth` schema that the Quillvox schema and the
-- local stand-in rely on: the two API roles, `auth.users`, `auth.uid()`, and the
-- stand-in's own sign-in bookkeeping (sessions, refresh tokens, PKCE flows).
-- Codes and tokens are stored only as SHA-256 hashes.

set local client_min_messages = warning;

do $$
begin
    create role anon nologin noinherit;
exception when duplicate_object then null;
end $$;
do $$
begin
    create role authenticated nologin noinherit;
exception when duplicate_object then null;
end $$;

create schema if not exists auth;
grant usage on schema auth to anon, authenticated;
grant usage on schema public to anon, authenticated;

create table if not exists auth.users (
    id uuid primary key default gen_random_uuid(),
    email text not null unique,
    raw_user_meta_data jsonb not null default '{}',
    raw_app_meta_data jsonb not null default '{}',
    created_at timestamptz not null default now()
);

-- The signed-in user: the `sub` claim of the request's JWT claims, or null.
create or replace function auth.uid() returns uuid
    language sql stable as $$
    select nullif(nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub', '')::uuid
$$;

create table if not exists auth.sessions (
    id uuid primary key default gen_random_uuid(),
    user_id uuid not null references auth.users (id) on delete cascade,
    created_at timestamptz not null default now()
);

create table if not exists auth.refresh_tokens (
    token_hash text primary key,
    session_id uuid not null references auth.sessions (id) on delete cascade,
    revoked boolean not null default false,
    created_at timestamptz not null default now()
);

-- When a token was rotated: its child is handed out again for a short while.
alter table auth.refresh_tokens add column if not exists revoked_at timestamptz;

create table if not exists auth.flow_state (
    auth_code_hash text primary key,
    user_id uuid not null references auth.users (id) on delete cascade,
    code_challenge text not null,
    provider text not null,
    created_at timestamptz not null default now()
);

create table if not exists auth.applied_migrations (
    name text primary key,
    applied_at timestamptz not null default now()
);
