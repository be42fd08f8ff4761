#!/usr/bin/env bash
# lintian on the Debian package that CPack builds from this build folder: no error and no warning.
#   lintian.sh BUILD_DIR
# MULTISOAP_LINTIAN_SUPPRESS=TAG[,TAG...] leaves tags out, for a look at the rest while working on
# one; the test as committed suppresses nothing.
set -uo pipefail
build=$1

if ! command -v lintian >/dev/null; then
  echo "SKIPPED: lintian is not installed (Debian's lintian package; scripts/ensure-deps installs it)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! (cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack -G DEB did not build the package" >&2
  exit 1
fi
deb=$(ls "$work"/out/multisoap_*.deb)
suppress=()
[ -n "${MULTISOAP_LINTIAN_SUPPRESS:-}" ] && suppress=(--suppress-tags "$MULTISOAP_LINTIAN_SUPPRESS")
# Everything lintian says, information included, goes to the log; errors and warnings fail the test.
report=$(lintian --no-cfg --display-info "${suppress[@]}" "$deb" 2>&1)
status=$?
echo "$report" | grep -v '^running with root privileges'
bad=$(echo "$report" | grep -E '^[EW]: ')
if [ -n "$bad" ]; then
  echo "FAIL: lintian $(basename "$deb"): $(echo "$bad" | grep -c .) error(s) and warning(s)" >&2
  exit 1
fi
[ $status -eq 0 ] || { echo "FAIL: lintian exited with $status" >&2; exit 1; }
echo "lintian $(basename "$deb"): no error, no warning"
