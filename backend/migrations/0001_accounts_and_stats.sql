-- Quillvox backend schema: the user's profile, running statistics and one
-- metadata row per dictation. Applied to the hosted project as it stands; the
-- local stand-in applies it on top of its own minimal `auth` schema.
--
-- Every table is reachable only by its owner, through row-level security on the
-- signed-in user's id (`auth.uid()`, the `sub` claim of the request's JWT).

create table public.profiles (
    id uuid primary key references auth.users (id) on delete cascade,
    email text,
    display_name text,
    avatar_url text,
    provider text,
    created_at timestamptz not null default now()
);

create table public.user_stats (
    user_id uuid primary key references auth.users (id) on delete cascade,
    total_dictations bigint not null default 0 check (total_dictations >= 0),
    total_words bigint not null default 0 check (total_words >= 0),
    total_seconds double precision not null default 0 check (total_seconds >= 0),
    words_today bigint not null default 0 check (words_today >= 0),
    streak_days integer not null default 0 check (streak_days >= 0),
    last_dictation_day text not null default ''
        check (last_dictation_day = '' or last_dictation_day ~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}$'),
    updated_at timestamptz
);

create table public.dictations (
    id uuid primary key default gen_random_uuid(),
    user_id uuid not null references auth.users (id) on delete cascade,
    -- The dictated text never leaves the device; the column stays for the
    -- row format and is refused when not empty.
    text text not null default '' check (text = ''),
    word_count integer not null check (word_count >= 0),
    duration_seconds integer not null check (duration_seconds >= 0),
    language text,
    model text,
    created_at timestamptz not null default now()
);

create index dictations_user_newest on public.dictations (user_id, created_at desc);

alter table public.profiles enable row level security;
alter table public.user_stats enable row level security;
alter table public.dictations enable row level security;

-- Profiles are written only by the sign-up trigger below.
create policy "profiles: owner reads" on public.profiles
    for select to authenticated using ((select auth.uid()) = id);

create policy "user_stats: owner reads" on public.user_stats
    for select to authenticated using ((select auth.uid()) = user_id);
create policy "user_stats: owner inserts" on public.user_stats
    for insert to authenticated with check ((select auth.uid()) = user_id);
create policy "user_stats: owner updates" on public.user_stats
    for update to authenticated
    using ((select auth.uid()) = user_id) with check ((select auth.uid()) = user_id);

create policy "dictations: owner reads" on public.dictations
    for select to authenticated using ((select auth.uid()) = user_id);
create policy "dictations: owner inserts" on public.dictations
    for insert to authenticated with check ((select auth.uid()) = user_id);

-- Table privileges narrow what the policies could allow: no deletes, no writes
-- to profiles, nothing for the anonymous role.
revoke all on public.profiles, public.user_stats, public.dictations from anon, authenticated;
grant select on public.profiles to authenticated;
grant select, insert, update on public.user_stats to authenticated;
grant select, insert on public.dictations to authenticated;

-- A profile for every new account, from the identity provider's metadata.
create function public.create_profile_for_new_user() returns trigger
    language plpgsql security definer set search_path = '' as $$
begin
    insert into public.profiles (id, email, display_name, avatar_url, provider)
    values (
        new.id,
        new.email,
        coalesce(new.raw_user_meta_data ->> 'full_name', new.raw_user_meta_data ->> 'name'),
        coalesce(new.raw_user_meta_data ->> 'avatar_url', new.raw_user_meta_data ->> 'picture'),
        new.raw_app_meta_data ->> 'provider');
    return new;
end;
$$;
revoke execute on function public.create_profile_for_new_user() from public, anon, authenticated;

create trigger create_profile_after_sign_up
    after insert on auth.users
    for each row execute function public.create_profile_for_new_user();
