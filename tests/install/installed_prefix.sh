#!/usr/bin/env bash
# cmake --install into a temporary prefix, made read-only; the installed extension-host loads the
# installed extension, whose state folders the settings put in a temporary folder, and one session
# sets and gets a value through it against the installed demo-service.
#   installed_prefix.sh BUILD_DIR
set -uo pipefail
build=$1
chromium='Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36'

work=$(mktemp -d)
prefix=$work/prefix
state=$work/state
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  chmod -R u+w "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
die() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; die "cmake --install"; }
for file in bin/extension-host bin/demo-service lib/multisoap/start-extension-host lib/multisoap/start-demo-service; do [ -x "$prefix/$file" ] || die "$file not installed"; done
for file in lib/multisoap/multisoap.so share/doc/multisoap/README.md share/doc/multisoap/Templates/AppError.html \
            etc/default/multisoap lib/systemd/system/multisoap-extension-host.service \
            lib/systemd/system/multisoap-demo-service.service; do
  [ -f "$prefix/$file" ] || die "$file not installed"
done
# A man page for each program, compressed, naming the installed version.
for program in extension-host demo-service; do
  page=$prefix/share/man/man1/$program.1.gz
  gzip -t "$page" 2>/dev/null || die "$page not installed or not gzip"
  version=$("$prefix/bin/$program" --version | cut -d' ' -f2)
  zcat "$page" | grep -q "^\.TH .* \"multisoap $version\"" || die "$page does not name version $version"
done
# The units name this prefix's programs and options file.
unit=$prefix/lib/systemd/system/multisoap-extension-host.service
grep -q "^ExecStart=$prefix/lib/multisoap/start-extension-host$" "$unit" || die "unit's ExecStart: $(grep ExecStart "$unit")"
grep -q "^exec \"$prefix/bin/extension-host\"" "$prefix/lib/multisoap/start-extension-host" ||
  die "the start script does not start $prefix/bin/extension-host"
grep -q -- "--extension \"$prefix/lib/multisoap/multisoap.so\"" "$prefix/lib/multisoap/start-extension-host" ||
  die "the start script does not load $prefix/lib/multisoap/multisoap.so"
grep -q "^EnvironmentFile=-$prefix/etc/default/multisoap$" "$unit" || die "unit's EnvironmentFile: $(grep EnvironmentFile "$unit")"

# The programs run as an unprivileged user, for whom the read-only prefix really is read-only.
mkdir -p "$state" "$work/templates"
cp "$prefix/share/doc/multisoap/Templates/AppError.html" "$work/templates/"
chmod 755 "$work"
chmod -R a-w "$prefix"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  chown nobody "$state"
fi

# Starts a program in the background with its output in $work/NAME.log; sets $url when it listens.
start() {
  local name=$1
  shift
  "${as_user[@]}" "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
  local pid=$!
  for _ in $(seq 1 300); do
    url=$(grep -m1 -o 'listening on http://[^ ]*' "$work/$name.log" | sed 's/^listening on //')
    [ -n "$url" ] && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$work/$name.log" >&2; die "$name did not start"; }
    sleep 0.1
  done
  die "$name did not report listening"
}
# SIGTERM, then the exit status must be 0.
stop_last() {
  local pid=${pids[-1]}
  kill -TERM "$pid"
  wait "$pid"
  local status=$?
  unset 'pids[-1]'
  [ $status -eq 0 ] || die "exit status $status after SIGTERM"
}

host=("$prefix/bin/extension-host" --extension "$prefix/lib/multisoap/multisoap.so" --listen 127.0.0.1 --port 0)

# Without the settings the extension cannot make its Cache folder beside the read-only library.
start plain-host env -u MULTISOAP_CACHE_FOLDER -u MULTISOAP_ERROR_FILE -u MULTISOAP_TEMPLATES_FOLDER "${host[@]}"
reply=$(curl -s -A "$chromium" "$url/multisoap/start")
[[ $reply == *"No data modules registered"* ]] || die "read-only prefix without settings: start answered: $reply"
stop_last

start demo-service "$prefix/bin/demo-service" --listen 127.0.0.1 --port 0
service_host=${url#http://}
start extension-host env MULTISOAP_CACHE_FOLDER="$state/Cache" MULTISOAP_ERROR_FILE="$state/multisoap.err" \
  MULTISOAP_TEMPLATES_FOLDER="$work/templates" MULTISOAP_SERVER_HOST="$service_host" "${host[@]}"
base=$url/multisoap
[ -d "$state/Cache" ] || die "no Cache folder in the state folder"

jar=$work/cookies
page=$(curl -s -f -A "$chromium" -c "$jar" -b "$jar" "$base/start") || die "start failed"

# The value of the named input in the page given as $1.
field() { echo "$1" | grep -o '<input[^>]*>' | grep " name=\"$2\"" | sed -n 's/.* value="\([^"]*\)".*/\1/p'; }
# Presses button $1 with edit box $2 holding $3: posts every named input of $page, as the browser does.
press() {
  local button=$1 edit=$2 text=$3 args=() name value
  for name in $(echo "$page" | grep -o '<input[^>]*>' | sed -n 's/.* name="\([^"]*\)".*/\1/p'); do
    value=$(field "$page" "$name")
    [ "$name" = msButton ] && value=$button
    [ "$name" = "$edit" ] && value=$text
    args+=(--data-urlencode "$name=$value")
  done
  page=$(curl -s -f -A "$chromium" -c "$jar" -b "$jar" "${args[@]}" "$base/EXEC") || die "$button: the submission failed"
  [[ $page != *"window.msAlert"* ]] || die "$button: the page shows an alert: $(echo "$page" | grep -o 'window.msAlert = [^;]*')"
}

value="installed-$$"
press WebButton2 WebEdit1 "$value"   # SetValue in the first section
press WebButton3 WebEdit2 ""         # GetValue in the second
[ "$(field "$page" WebEdit2)" = "$value" ] || die "GetValue showed \"$(field "$page" WebEdit2)\", SetValue sent \"$value\""

# The error page comes from the template in the moved Templates folder.
error=$(curl -s -A "$chromium" "$base/nonsense")
[[ $error == *"<h1>multisoap SOAP client Error</h1>"*"Unrecognized Command: : NONSENSE:"* ]] ||
  die "the error page is not the installed template's: $error"

stop_last   # extension-host
stop_last   # demo-service
[ ! -e "$state/Cache" ] || die "the Cache folder is still there after unload"
[ ! -e "$state/multisoap.err" ] || die "an error file was written: $(cat "$state/multisoap.err")"
echo "installed prefix: set and got \"$value\" through the installed programs"
