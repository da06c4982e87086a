#!/usr/bin/env bash
# `cmake --install` (component quillvox) puts the program, its desktop entry (with the quillvox URL
# scheme) and its icon where a desktop looks for them.
set -eu
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" --component quillvox >/dev/null
fail() { echo "FAIL: $*"; find "$prefix" -type f; exit 1; }
[ -x "$prefix/bin/quillvox" ] || fail "no program in bin"
desktop="$prefix/share/applications/quillvox.desktop"
[ -f "$desktop" ] || fail "no desktop entry"
grep -qx 'MimeType=x-scheme-handler/quillvox;' "$desktop" || fail "desktop entry does not claim quillvox:// URLs"
grep -qx 'Exec=quillvox %u' "$desktop" || fail "desktop entry does not pass the URL on"
[ -f "$prefix/share/icons/hicolor/scalable/apps/quillvox.svg" ] || fail "no icon"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop" || fail "desktop entry invalid"; fi
echo "install: ok"
