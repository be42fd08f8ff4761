#!/usr/bin/env bash
# systemd-analyze security --offline rates both installed units; each must be at most 2.5 (OK).
#   unit_security.sh BUILD_DIR
set -uo pipefail
build=$1
most=2.5

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIPPED: systemd-analyze is not installed (Debian's systemd package has it; scripts/ensure-deps installs it)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DESTDIR=$work/root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }

failures=0
for unit in multisoap-extension-host.service multisoap-demo-service.service; do
  out=$(timeout 120 systemd-analyze security --offline=true --root="$work/root" "$unit" 2>&1)
  level=$(echo "$out" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p')
  if [ -z "$level" ]; then
    echo "FAIL: $unit: no rating:" >&2
    echo "$out" >&2
    failures=$((failures + 1))
    continue
  fi
  # Any complaint about the unit's syntax would mean settings that are silently not applied.
  if echo "$out" | grep -q 'Invalid\|Unknown\|ignoring'; then
    echo "FAIL: $unit: systemd ignores part of it:" >&2
    echo "$out" | grep 'Invalid\|Unknown\|ignoring' >&2
    failures=$((failures + 1))
  fi
  if awk -v l="$level" -v m="$most" 'BEGIN { exit !(l > m) }'; then
    echo "FAIL: $unit is rated $level, above $most:" >&2
    echo "$out" | grep '✗' >&2
    failures=$((failures + 1))
  else
    echo "$unit: exposure $level (at most $most)"
    echo "$out" | grep '✗'
  fi
done
[ $failures -eq 0 ] || exit 1
