#!/usr/bin/env bash
# Installs what Quillvox needs, builds it and starts it. Without a hosted backend
# (none compiled in and QUILLVOX_SUPABASE_URL unset) the local stand-in backend
# is started first and used (scripts/local-backend.sh; `... stop` ends it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUILLVOX_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" >/dev/null

built_in_url="$(sed -n 's/^QUILLVOX_SUPABASE_URL:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
if [ -z "${QUILLVOX_SUPABASE_URL:-}" ] && [ -z "$built_in_url" ]; then
  while IFS='=' read -r name value; do
    case "$name" in
      QUILLVOX_SUPABASE_URL | QUILLVOX_SUPABASE_KEY) export "$name=$value" ;;
    esac
  done < <(QUILLVOX_BUILD_DIR="$build" bash "$root/scripts/local-backend.sh")
  echo "Using the local backend at $QUILLVOX_SUPABASE_URL" >&2
fi

exec "$build/src/app/quillvox" "$@"
