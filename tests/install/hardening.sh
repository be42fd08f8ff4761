#!/usr/bin/env bash
# Debian's hardening-check on the two programs and the extension: PIE, stack protector, FORTIFY,
# RELRO, immediate binding and control-flow protection (CET) must all be found.
#   hardening.sh BUILD_DIR C_COMPILER SANITIZED(ON/OFF) FILE...
# A sanitizer build is built without FORTIFY (it conflicts with AddressSanitizer): that check is left
# out there. The linker marks a program CET-compatible only when every object it links is, the C
# library's start files included; where those carry no mark (Debian 12's do not, so no program built
# there has it), the check on the linked files is left out and every object compiled here must carry
# the mark instead. ("Stack clash protection" reads "unknown" for code without large stack frames,
# which hardening-check does not count as a failure.)
set -uo pipefail
build=$1 cc=$2 sanitized=$3
source=$(cd "$(dirname "$0")/../.." && pwd)
shift 3

if ! command -v hardening-check >/dev/null; then
  echo "SKIPPED: hardening-check is not installed (Debian's devscripts has it; scripts/ensure-deps installs it)"
  exit 77
fi

failures=0
marked() { readelf -n "$1" 2>/dev/null | grep -q 'x86 feature: IBT, SHSTK'; }

skip=()
[ "$sanitized" = ON ] && skip+=(--nofortify)
if [ "$(uname -m)" = x86_64 ]; then
  unmarked_start=()
  for start in Scrt1.o crti.o crtn.o; do
    file=$("$cc" -print-file-name="$start")
    [ -f "$file" ] && ! marked "$file" && unmarked_start+=("$file")
  done
  if [ ${#unmarked_start[@]} -gt 0 ]; then
    skip+=(--nocfprotection)
    echo "the C library's start files carry no CET mark (${unmarked_start[*]}): checking the objects compiled here instead"
    objects=$(find "$build" -path '*/CMakeFiles/*' -name '*.o' | sort)
    [ -n "$objects" ] || { echo "FAIL: no object files under $build" >&2; failures=$((failures + 1)); }
    count=0
    for object in $objects; do
      # An object whose source has gone is left over in a build folder used before; nothing links it.
      # CMake names an object after its source, below the target's folder, with ".." written "__".
      relative=${object#"$build"/}
      folder=${relative%%/CMakeFiles/*}
      [[ $relative == CMakeFiles/* ]] && folder=.
      source_file=${relative#*CMakeFiles/*.dir/}
      source_file=${source_file%.o}
      source_file=${source_file//__/..}
      [ -e "$source/$folder/$source_file" ] || [ -e "$build/$folder/$source_file" ] || continue
      count=$((count + 1))
      marked "$object" || { echo "FAIL: $object is not compiled with -fcf-protection" >&2; failures=$((failures + 1)); }
    done
    echo "$count objects checked for the CET mark"
  fi
fi

for file in "$@"; do
  if ! report=$(hardening-check "${skip[@]}" "$file" 2>&1); then
    echo "FAIL: $file:" >&2
    echo "$report" >&2
    failures=$((failures + 1))
  else
    echo "$report"
  fi
done
[ $failures -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "hardening-check: every check passed on $# files"
