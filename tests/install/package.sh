#!/usr/bin/env bash
# The Debian package: built by CPack from the build folder, then its file list, its conffiles, its
# Depends: line (computed from the shared libraries) and its systemd units.
#   package.sh BUILD_DIR SOURCE_DIR SANITIZED(ON/OFF)
set -uo pipefail
build=$1 source=$2 sanitized=${3:-OFF}

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! (cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack -G DEB did not build the package" >&2
  exit 1
fi
debs=("$work"/out/multisoap_*_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one multisoap_VERSION_ARCH.deb, got: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

# --- The file list: exactly these files, with these modes.
expected=$(cat <<'LIST'
-rw-r--r-- ./etc/default/multisoap
-rwxr-xr-x ./usr/bin/demo-service
-rwxr-xr-x ./usr/bin/extension-host
-rw-r--r-- ./usr/lib/multisoap/multisoap.so
-rwxr-xr-x ./usr/lib/multisoap/start-demo-service
-rwxr-xr-x ./usr/lib/multisoap/start-extension-host
-rw-r--r-- ./usr/lib/systemd/system/multisoap-demo-service.service
-rw-r--r-- ./usr/lib/systemd/system/multisoap-extension-host.service
-rw-r--r-- ./usr/share/doc/multisoap/README.md
-rw-r--r-- ./usr/share/doc/multisoap/changelog.gz
-rw-r--r-- ./usr/share/doc/multisoap/copyright
-rw-r--r-- ./usr/share/doc/multisoap/Templates/AppError.html
-rw-r--r-- ./usr/share/man/man1/demo-service.1.gz
-rw-r--r-- ./usr/share/man/man1/extension-host.1.gz
LIST
)
expected=$(echo "$expected" | sort -k2)
# The haproxy template folder goes along once it is part of the source.
haproxy_files=
if [ -d "$source/deploy/haproxy" ]; then
  haproxy_files=$(cd "$source/deploy/haproxy" && find . -type f | sed 's|^\./|./usr/share/multisoap/haproxy/|' | sort)
fi
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $6}' | sort -k2)
listed=$(echo "$files" | grep -v ' ./usr/share/multisoap/haproxy/')
[ "$listed" = "$expected" ] || fail "file list differs:
$(diff <(echo "$expected") <(echo "$listed"))"
packed_haproxy=$(echo "$files" | awk '{print $2}' | grep '^./usr/share/multisoap/haproxy/' | sort)
[ "$packed_haproxy" = "$haproxy_files" ] || fail "haproxy files differ: packed [$packed_haproxy], source [$haproxy_files]"
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
[ "$owners" = "root/root" ] || fail "files not all owned by root/root: $owners"

# --- The options file is a conffile: an upgrade keeps the operator's edits.
mkdir -p "$work/control"
dpkg-deb -e "$deb" "$work/control"
[ "$(cat "$work/control/conffiles")" = "/etc/default/multisoap" ] ||
  fail "conffiles: $(cat "$work/control/conffiles" 2>&1)"

# --- Depends: the libraries the programs link (OpenSSL for extension-host's TLS and the sessions'
# key hash; hiredis for demo-service's store and the sessions') and the C and C++ runtime, nothing else.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
allowed='^(libc6|libgcc-s1|libstdc\+\+6|libcurl4|libcurl3-gnutls|libxml2|libmicrohttpd[0-9]+|libssl3|libhiredis[0-9.]+)$'
# A sanitizer build links the sanitizer runtimes as well.
[ "$sanitized" = ON ] && allowed='^(libc6|libgcc-s1|libstdc\+\+6|libcurl4|libcurl3-gnutls|libxml2|libmicrohttpd[0-9]+|libssl3|libhiredis[0-9.]+|libasan[0-9]+|libubsan[0-9]+)$'
names=$(echo "$depends" | tr ',|' '\n\n' | sed 's/(.*)//; s/[[:space:]]//g' | grep -v '^$' | sort -u)
for name in $names; do
  [[ $name =~ $allowed ]] || fail "unexpected dependency $name"
done
for needed in '^libcurl' '^libxml2$' '^libmicrohttpd' '^libc6$' '^libstdc\+\+6$'; do
  echo "$names" | grep -Eq "$needed" || fail "no dependency matching $needed in: $depends"
done
if command -v apt-get >/dev/null; then
  # Here every dependency is present already (the -dev packages bring the libraries), so apt
  # would install the package alone; anything else would be a dependency outside those libraries.
  simulated=$(apt-get install -s -q "$deb" 2>&1)
  new=$(echo "$simulated" | awk '/^Inst /{print $2}' | sort)
  [ "$new" = "multisoap" ] || fail "apt-get install would install: $new
$simulated"
fi

# --- The units, as the package installs them.
root=$work/root
dpkg-deb -x "$deb" "$root"
unitdir=$root/usr/lib/systemd/system
for unit in multisoap-extension-host.service multisoap-demo-service.service; do
  grep -q '^EnvironmentFile=-/etc/default/multisoap$' "$unitdir/$unit" || fail "$unit does not read /etc/default/multisoap"
  grep -q '^ExecStart=/usr/lib/multisoap/start-' "$unitdir/$unit" || fail "$unit does not start its start script"
  grep -q '^DynamicUser=yes$' "$unitdir/$unit" || fail "$unit has no dedicated user"
done
grep -q '^StateDirectory=multisoap$' "$unitdir/multisoap-extension-host.service" || fail "extension-host unit: no StateDirectory"
grep -q -- '--extension "/usr/lib/multisoap/multisoap.so"' "$root/usr/lib/multisoap/start-extension-host" ||
  fail "extension-host's start script does not load /usr/lib/multisoap/multisoap.so"
for program in extension-host demo-service; do
  grep -q "^exec \"/usr/bin/$program\"" "$root/usr/lib/multisoap/start-$program" ||
    fail "start-$program does not start /usr/bin/$program"
done

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIPPED: systemd-analyze verify (no systemd-analyze on this machine; Debian's systemd package has it)"
else
  # The package's tree as the root, with this machine's own units beside ours for the targets
  # they refer to; a known-good unit first shows whether verify can work here at all.
  systemd_units=/usr/lib/systemd/system
  [ -d "$systemd_units" ] || systemd_units=/lib/systemd/system
  cp -an "$systemd_units/." "$unitdir/" 2>/dev/null
  printf '[Unit]\nDescription=control\n\n[Service]\nExecStart=/usr/bin/demo-service --help\n' >"$unitdir/multisoap-control.service"
  if ! control=$(timeout 120 systemd-analyze verify --root="$root" "$unitdir/multisoap-control.service" 2>&1) || [ -n "$control" ]; then
    echo "SKIPPED: systemd-analyze verify cannot run on this machine: $control"
  else
    for unit in multisoap-extension-host.service multisoap-demo-service.service; do
      if ! out=$(timeout 120 systemd-analyze verify --root="$root" "$unitdir/$unit" 2>&1) || [ -n "$out" ]; then
        fail "systemd-analyze verify $unit: $out"
      else
        echo "systemd-analyze verify $unit: accepted"
      fi
    done
  fi
fi

# --- The maintainer scripts, in a mount namespace of their own whose /etc and /var/lib are empty:
# configure makes the TLS folder for root alone; purge removes what the package and its units made
# (state under /var/lib/private for the dynamic user, the configuration directory) and nothing else.
if ! command -v unshare >/dev/null || ! unshare -m --propagation private true 2>/dev/null; then
  echo "SKIPPED: the maintainer scripts (no private mount namespace here: unshare -m needs root)"
else
  scripts_check=$(unshare -m --propagation private sh -c '
    set -e
    control=$1
    mount -t tmpfs tmpfs /etc
    mount -t tmpfs tmpfs /var/lib
    mkdir -p /etc/systemd/system /etc/other /var/lib/other
    # The units as dpkg has unpacked them before postinst runs.
    mount -t tmpfs tmpfs /usr/lib/systemd/system
    cp "$2"/multisoap-*.service /usr/lib/systemd/system/
    # As dpkg runs them: deb-systemd-helper works only there.
    export DPKG_MAINTSCRIPT_PACKAGE=multisoap
    DPKG_MAINTSCRIPT_NAME=postinst sh "$control/postinst" configure ""
    stat -c "%a %u" /etc/multisoap/tls
    # What the units make at their first start.
    mkdir -p /var/lib/private/multisoap/Cache
    ln -s private/multisoap /var/lib/multisoap
    touch /etc/multisoap/AppError.html /etc/multisoap/tls/key.pem
    DPKG_MAINTSCRIPT_NAME=prerm sh "$control/prerm" remove
    DPKG_MAINTSCRIPT_NAME=postrm sh "$control/postrm" remove
    [ -d /etc/multisoap ] && [ -d /var/lib/private/multisoap ] && echo "remove kept the folders"
    DPKG_MAINTSCRIPT_NAME=postrm sh "$control/postrm" purge
    for path in /etc/multisoap /var/lib/multisoap /var/lib/private/multisoap; do
      if [ -e "$path" ] || [ -L "$path" ]; then echo "purge left $path"; fi
    done
    left=$(find /var/lib/systemd /etc/systemd -name "multisoap*" 2>/dev/null)
    [ -z "$left" ] || echo "purge left the units'"'"' state: $left"
    [ -d /etc/other ] && [ -d /var/lib/other ] && [ -d /var/lib/private ] && echo "purge kept the rest"
  ' sh "$work/control" "$unitdir" 2>&1)
  expected_scripts="700 0
remove kept the folders
purge kept the rest"
  [ "$scripts_check" = "$expected_scripts" ] || fail "maintainer scripts:
$scripts_check"
  for script in postinst prerm postrm; do
    grep -v '^ *#' "$work/control/$script" | grep -q 'systemctl [a-z-]* *\(enable\|disable\|start\|stop\|restart\)' &&
      fail "$script calls systemctl to change a unit (deb-systemd-helper/deb-systemd-invoke do that)"
  done
  echo "maintainer scripts: configure, remove and purge as expected"
fi

[ $failures -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "package checks passed"
