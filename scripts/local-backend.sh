#!/usr/bin/env bash
# Starts (or reuses) the local development backend: a PostgreSQL cluster and the
# quillvox-backend-standin server on 127.0.0.1, for running Quillvox without a
# hosted project. Prints the two settings that point the program at it:
#   QUILLVOX_SUPABASE_URL=http://127.0.0.1:<port>
#   QUILLVOX_SUPABASE_KEY=sb_publishable_...
# Progress goes to stderr. `local-backend.sh stop` stops both servers.
#
# Files live in ${XDG_DATA_HOME:-~/.local/share}/Quillvox/local-backend (the
# signing secret and key, logs); as root the database cluster lives in
# /var/lib/quillvox/local-backend, owned by the postgres user.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUILLVOX_BUILD_DIR:-$root/build}"
port="${QUILLVOX_LOCAL_BACKEND_PORT:-54321}"
home="${XDG_DATA_HOME:-$HOME/.local/share}/Quillvox/local-backend"
standin="$build/backend/standin/quillvox-backend-standin"

say() { echo "local-backend: $*" >&2; }

pg_bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)"
[ -x "$pg_bin/pg_ctl" ] || { say "PostgreSQL is not installed (run scripts/setup.sh)"; exit 1; }

if [ "$(id -u)" -eq 0 ]; then
  cluster="/var/lib/quillvox/local-backend"
  as_owner() { runuser -u postgres -- "$@"; }
else
  cluster="$home/postgres"
  as_owner() { "$@"; }
fi
pgdata="$cluster/data"
conninfo="host=$cluster port=5432 user=postgres dbname=quillvox"

stop_all() {
  if [ -f "$home/standin.pid" ] && kill -0 "$(cat "$home/standin.pid")" 2>/dev/null; then
    kill "$(cat "$home/standin.pid")" && say "stand-in stopped"
  fi
  rm -f "$home/standin.pid"
  if [ -f "$pgdata/postmaster.pid" ]; then
    as_owner "$pg_bin/pg_ctl" -D "$pgdata" -m fast -w stop >/dev/null && say "PostgreSQL stopped"
  fi
}

if [ "${1:-}" = "stop" ]; then
  stop_all
  exit 0
fi

mkdir -p "$home"
chmod 700 "$home"

# The cluster: created once, started when not running.
if [ ! -f "$pgdata/PG_VERSION" ]; then
  say "creating a PostgreSQL cluster in $cluster"
  mkdir -p "$cluster"
  [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$cluster"
  as_owner "$pg_bin/initdb" -D "$pgdata" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >"$home/initdb.log" 2>&1 \
    || { cat "$home/initdb.log" >&2; exit 1; }
fi
if ! as_owner "$pg_bin/pg_ctl" -D "$pgdata" status >/dev/null 2>&1; then
  as_owner "$pg_bin/pg_ctl" -D "$pgdata" -l "$cluster/server.log" -w -t 60 \
    -o "-c listen_addresses='' -c unix_socket_directories='$cluster'" start >/dev/null \
    || { say "PostgreSQL did not start; see $cluster/server.log"; exit 1; }
fi
if ! "$pg_bin/psql" -h "$cluster" -U postgres -d postgres -tAc "select 1 from pg_database where datname = 'quillvox'" | grep -q 1; then
  "$pg_bin/psql" -h "$cluster" -U postgres -d postgres -qc "create database quillvox" >/dev/null
fi

# The signing secret and the publishable key: made once, readable only by the user.
umask 077
[ -s "$home/jwt-secret" ] || head -c 48 /dev/urandom | base64 -w0 >"$home/jwt-secret"
[ -s "$home/publishable-key" ] || echo "sb_publishable_$(head -c 18 /dev/urandom | base64 -w0 | tr '+/' '-_')" >"$home/publishable-key"
key="$(cat "$home/publishable-key")"

if ! { [ -f "$home/standin.pid" ] && kill -0 "$(cat "$home/standin.pid")" 2>/dev/null; }; then
  [ -x "$standin" ] || { say "$standin is missing (run scripts/build.sh)"; exit 1; }
  QUILLVOX_STANDIN_PG="$conninfo" QUILLVOX_STANDIN_KEY="$key" \
    nohup "$standin" --port "$port" --jwt-secret-file "$home/jwt-secret" >"$home/standin.log" 2>&1 </dev/null &
  echo $! >"$home/standin.pid"
  for _ in $(seq 1 100); do
    grep -q '^Listening on' "$home/standin.log" 2>/dev/null && break
    kill -0 "$(cat "$home/standin.pid")" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^Listening on' "$home/standin.log" || { say "the stand-in did not start:"; cat "$home/standin.log" >&2; exit 1; }
  say "stand-in running on http://127.0.0.1:$port (log: $home/standin.log)"
fi

echo "QUILLVOX_SUPABASE_URL=http://127.0.0.1:$port"
echo "QUILLVOX_SUPABASE_KEY=$key"
