#!/usr/bin/env bash
# A throw-away PostgreSQL 15 cluster for the backend tests, under
# $QUILLVOX_TEST_RUNTIME/postgres, reachable only through a unix socket in that
# folder. Exports PGHOST, PGPORT, PGUSER and QUILLVOX_TEST_PG (a libpq conninfo).
# Sourced by scripts/test.sh; may also be sourced in a shell while developing.

postgres_bin_dir() {
  local dir
  for dir in /usr/lib/postgresql/15/bin /usr/lib/postgresql/*/bin; do
    [ -x "$dir/pg_ctl" ] && { echo "$dir"; return 0; }
  done
  echo "postgres: no pg_ctl found (is the postgresql package installed?)" >&2
  return 1
}

# Runs a command as the cluster's owner: postgres when we are root (initdb refuses
# root), ourselves otherwise.
postgres_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

postgres_start() {
  : "${QUILLVOX_TEST_RUNTIME:?postgres_start needs QUILLVOX_TEST_RUNTIME}"
  local bin dir
  bin="$(postgres_bin_dir)" || return 1
  dir="$QUILLVOX_TEST_RUNTIME/postgres"
  if [ -f "$dir/data/postmaster.pid" ] && postgres_as_owner "$bin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then
    postgres_export "$dir"
    return 0
  fi
  mkdir -p "$dir"
  if [ "$(id -u)" -eq 0 ]; then
    # The cluster's owner has to reach its folder through the runtime folder.
    chmod o+x "$QUILLVOX_TEST_RUNTIME"
    chown postgres:postgres "$dir"
  fi
  if [ ! -f "$dir/data/PG_VERSION" ]; then
    postgres_as_owner "$bin/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 \
      >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; return 1; }
  fi
  postgres_as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c fsync=off" start >/dev/null \
    || { cat "$dir/server.log" >&2; return 1; }
  postgres_export "$dir"
}

postgres_export() {
  export PGHOST="$1" PGPORT=5432 PGUSER=postgres
  export QUILLVOX_TEST_PG="host=$1 port=5432 user=postgres dbname=postgres"
}

postgres_stop() {
  [ -n "${QUILLVOX_TEST_RUNTIME:-}" ] || return 0
  local bin dir="$QUILLVOX_TEST_RUNTIME/postgres"
  [ -f "$dir/data/postmaster.pid" ] || return 0
  bin="$(postgres_bin_dir)" || return 0
  postgres_as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
}
