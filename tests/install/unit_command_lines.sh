#!/usr/bin/env bash
# Both units' command lines, run as systemd would run them but without systemd (which does not run
# here): the ExecStart= of each installed unit, with the environment of its Environment= lines and of
# the options file as installed, the state and configuration directories moved to a temporary folder,
# as an unprivileged user with the unit's UMask. One session sets and gets a value through them, and
# a second host serves TLS from the credentials the unit would load.
# Under strace, every system call they make must be one that the unit's SystemCallFilter= allows,
# every socket of a family that RestrictAddressFamilies= allows, and no memory writable and
# executable at once (MemoryDenyWriteExecute=).
#   unit_command_lines.sh BUILD_DIR SANITIZED(ON/OFF)
# A sanitizer build is run without strace: LeakSanitizer cannot run under ptrace, and the sanitizers'
# runtime makes system calls of its own; the released build is the one the units confine.
set -uo pipefail
build=$1 sanitized=${2:-OFF}
chromium='Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36'

work=$(mktemp -d)
prefix=$work/prefix
pids=()
cleanup() {
  for pid in "${pids[@]}"; do pkill -TERM -P "$pid" 2>/dev/null; kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
die() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; die "cmake --install"; }
units=$prefix/lib/systemd/system
options=$prefix/etc/default/multisoap

tracing=1
if [ "$sanitized" = ON ]; then
  tracing=0
  echo "SKIPPED (the system-call checks): a sanitizer build; the plain build runs them"
elif ! command -v strace >/dev/null || ! strace -f -qq -o /dev/null true 2>/dev/null; then
  tracing=0
  echo "SKIPPED (the system-call checks): strace is missing or may not trace here (scripts/ensure-deps installs it)"
fi
if [ $tracing -eq 1 ] && ! command -v systemd-analyze >/dev/null; then
  tracing=0
  echo "SKIPPED (the system-call checks): no systemd-analyze to name the unit's system calls"
fi

as_user=()
mkdir -p "$work/state" "$work/etc" "$work/traces"
chmod 755 "$work"
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  chown nobody "$work/state" "$work/traces"
fi

# The value of Key= in a unit (the last one, as systemd takes it).
setting() { sed -n "s/^$2=//p" "$1" | tail -n 1; }

# Every system call in a filter group, its nested groups expanded.
expand_group() {
  local item
  for item in $(systemd-analyze syscall-filter "$1" | sed -n 's/^ \{4\}\([@a-z0-9_-]*\)$/\1/p'); do
    if [[ $item == @* ]]; then expand_group "$item"; else echo "$item"; fi
  done
}
# The system calls a unit's SystemCallFilter= lines allow: the allow-list less the deny-lists.
allowed_calls() {
  local allowed=() denied=() line group
  while IFS= read -r line; do
    if [[ $line == '~'* ]]; then
      for group in ${line#\~}; do denied+=("$group"); done
    else
      for group in $line; do allowed+=("$group"); done
    fi
  done < <(sed -n 's/^SystemCallFilter=//p' "$1")
  comm -23 <(for g in "${allowed[@]}"; do expand_group "$g"; done | sort -u) \
           <(for g in "${denied[@]}"; do expand_group "$g"; done | sort -u)
}

# Checks the trace of a unit's processes against the unit's confinement.
check_trace() {
  local unit=$1 trace=$2 calls families
  calls=$(sed -n 's/^[0-9]\+ \+\([a-z_0-9]\+\)(.*/\1/p' "$trace" | sort -u)
  [ -n "$calls" ] || die "$unit: the trace holds no system call"
  local outside
  outside=$(comm -23 <(echo "$calls") <(allowed_calls "$units/$unit"))
  [ -z "$outside" ] || die "$unit: system calls its SystemCallFilter= refuses: $(echo $outside)"
  families=$(grep -o '^[0-9]* \+socket\(pair\)\?(AF_[A-Z0-9]*' "$trace" | sed 's/.*(//' | sort -u)
  for family in $families; do
    [[ " $(setting "$units/$unit" RestrictAddressFamilies) " == *" $family "* ]] ||
      die "$unit: a socket of family $family, which RestrictAddressFamilies= refuses"
  done
  if grep -E 'PROT_WRITE\|PROT_EXEC|PROT_EXEC\|PROT_WRITE|mprotect\([^)]*PROT_EXEC' "$trace" | grep -q .; then
    die "$unit: memory made writable and executable, which MemoryDenyWriteExecute= refuses: $(grep -m1 -E 'PROT_WRITE\|PROT_EXEC|PROT_EXEC\|PROT_WRITE|mprotect\([^)]*PROT_EXEC' "$trace")"
  fi
  echo "$unit: $(echo "$calls" | wc -l) distinct system calls, sockets: $(echo ${families:-none}), all allowed"
}

# Starts a unit's ExecStart= in the background as systemd would, with further settings given as
# NAME=VALUE (as a drop-in's Environment= would add them... but after the options file, which the
# test edits the same way); sets $url once it listens and $pid to the program's process.
start_unit() {
  local unit=$1 name=$2
  shift 2
  local file=$units/$unit
  local exec_start
  exec_start=$(setting "$file" ExecStart)
  [ -n "$exec_start" ] || die "$unit has no ExecStart="
  # systemd's own expansion: none of our units' command lines use variables, so the words are as written.
  [[ $exec_start != *'$'* ]] || die "$unit: ExecStart= uses variables, which this test does not expand: $exec_start"
  local env=(PATH=/usr/sbin:/usr/bin:/sbin:/bin) line
  for line in $(sed -n 's/^Environment=//p' "$file"); do
    line=${line//\/var\/lib\/multisoap/$work/state}
    line=${line//\/etc\/multisoap/$work/etc}
    env+=("$line")
  done
  while IFS= read -r line; do
    [[ $line =~ ^[A-Z_][A-Z0-9_]*= ]] && env+=("$line")
  done <"$options"
  env+=("$@")
  local umask_value
  umask_value=$(setting "$file" UMask)
  local trace=()
  [ $tracing -eq 1 ] && trace=(strace -f -qq -o "$work/traces/$name")
  (umask "$umask_value" && exec env -i "${env[@]}" "${as_user[@]}" "${trace[@]}" $exec_start) >"$work/$name.log" 2>&1 &
  pids+=($!)
  local launched=$!
  url=
  for _ in $(seq 1 300); do
    url=$(grep -m1 -o 'listening on http[s]*://[^ ]*' "$work/$name.log" | sed 's/^listening on //')
    [ -n "$url" ] && break
    kill -0 "$launched" 2>/dev/null || { cat "$work/$name.log" >&2; die "$unit did not start"; }
    sleep 0.1
  done
  [ -n "$url" ] || die "$unit did not report listening"
  pid=$launched
  if [ $tracing -eq 1 ]; then pid=$(pgrep -P "$launched" -n); fi
  [ -n "$pid" ] || die "$unit: no program process"
}
# SIGTERM to the program; its exit status must be 0.
stop_unit() {
  local launched=${pids[-1]} program=$1
  kill -TERM "$program"
  wait "$launched"
  local status=$?
  unset 'pids[-1]'
  [ $status -eq 0 ] || { cat "$work"/*.log >&2; die "exit status $status after SIGTERM"; }
}
cmdline() { tr '\0' ' ' <"/proc/$1/cmdline"; }

# The installed options file with free ports, and with options set that the shipped file leaves
# empty, so that both kinds reach the programs as they should.
sed -i -e 's/^MULTISOAP_DEMO_PORT=.*/MULTISOAP_DEMO_PORT=0/' -e 's/^MULTISOAP_DEMO_THREADS=.*/MULTISOAP_DEMO_THREADS=2/' "$options"
# demo-service keeps its value, and the host its sessions, in a Redis of the test's own, with the
# password the units would load as a credential, when redis-server is here.
demo_env=() demo_store_args=() redis_port=
if command -v redis-server >/dev/null && command -v redis-cli >/dev/null; then
  redis_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  redis_password=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
  mkdir -p "$work/redis" "$work/demo-credentials"
  printf '%s\n' "$redis_password" >"$work/demo-credentials/redis-password"
  [ "$(id -u)" -eq 0 ] && chown -R nobody "$work/demo-credentials"
  chmod -R go-rwx "$work/demo-credentials"
  printf 'requirepass %s\n' "$redis_password" >"$work/redis/redis.conf"
  redis-server "$work/redis/redis.conf" --bind 127.0.0.1 --port "$redis_port" --dir "$work/redis" \
    --appendonly yes --appendfsync always --save '' --daemonize no >"$work/redis/log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    [ "$(REDISCLI_AUTH=$redis_password redis-cli -p "$redis_port" ping 2>/dev/null)" = PONG ] && break
    sleep 0.1
  done
  sed -i "s|^MULTISOAP_DEMO_STORE=.*|MULTISOAP_DEMO_STORE=redis://127.0.0.1:$redis_port/0|" "$options"
  demo_env=(CREDENTIALS_DIRECTORY="$work/demo-credentials")
  demo_store_args=(--store "redis://127.0.0.1:$redis_port/0" --store-password-file "$work/demo-credentials/redis-password")
else
  echo "SKIPPED (the demo-service unit's store): no redis-server"
fi
chmod -R a-w "$prefix"
start_unit multisoap-demo-service.service demo-service "${demo_env[@]}"
demo_pid=$pid
service_host=${url#http://}
demo_args=$(cmdline "$demo_pid")
expected_demo="demo-service --listen 127.0.0.1 --port 0 --threads 2 ${demo_store_args[*]}"
[[ $demo_args == *"${expected_demo% } " ]] || die "demo-service's command line: $demo_args, not ...$expected_demo"

chmod u+w "$prefix/etc/default" "$options"
sed -i -e 's/^MULTISOAP_PORT=.*/MULTISOAP_PORT=0/' -e "s/^MULTISOAP_SERVER_HOST=.*/MULTISOAP_SERVER_HOST=$service_host/" \
  -e 's/^MULTISOAP_DRAIN_GRACE=.*/MULTISOAP_DRAIN_GRACE=0/' -e 's/^MULTISOAP_MAX_CONNECTIONS_PER_ADDRESS=.*/MULTISOAP_MAX_CONNECTIONS_PER_ADDRESS=0/' \
  -e 's/^MULTISOAP_EVENT_THREADS=.*/MULTISOAP_EVENT_THREADS=2/' "$options"
# The host keeps its sessions in the same Redis, with the same credential.
[ -z "$redis_port" ] || sed -i "s|^MULTISOAP_SESSION_STORE=.*|MULTISOAP_SESSION_STORE=redis://127.0.0.1:$redis_port/0|" "$options"
chmod a-w "$prefix/etc/default" "$options"
start_unit multisoap-extension-host.service extension-host "${demo_env[@]}"
host_pid=$pid
if [ -n "$redis_port" ]; then
  tr '\0' '\n' <"/proc/$host_pid/environ" | grep -qx "MULTISOAP_SESSION_STORE_PASSWORD_FILE=$work/demo-credentials/redis-password" ||
    die "extension-host was not given the store's password file"
fi
host_args=$(cmdline "$host_pid")
expected="extension-host --extension $prefix/lib/multisoap/multisoap.so --listen 127.0.0.1 --port 0 --max-connections-per-address 0 --event-threads 2 --drain-grace 0 "
[[ $host_args == *"$expected" ]] || die "extension-host's command line: $host_args, not ...$expected"
# An empty setting of the extension's own never reaches it (it would be a bad value there).
for name in MULTISOAP_MAX_SESSIONS MULTISOAP_TRUSTED_PROXIES; do
  tr '\0' '\n' <"/proc/$host_pid/environ" | grep -q "^$name=" && die "the empty $name reached extension-host"
done
base=$url/multisoap
[ -d "$work/state/Cache" ] || die "no Cache folder in the state directory"

jar=$work/cookies
page=$(curl -s -f -A "$chromium" -c "$jar" -b "$jar" "$base/start") || die "start failed"
field() { echo "$1" | grep -o '<input[^>]*>' | grep " name=\"$2\"" | sed -n 's/.* value="\([^"]*\)".*/\1/p'; }
press() {
  local button=$1 edit=$2 text=$3 args=() name value
  for name in $(echo "$page" | grep -o '<input[^>]*>' | sed -n 's/.* name="\([^"]*\)".*/\1/p'); do
    value=$(field "$page" "$name")
    [ "$name" = msButton ] && value=$button
    [ "$name" = "$edit" ] && value=$text
    args+=(--data-urlencode "$name=$value")
  done
  page=$(curl -s -f -A "$chromium" -c "$jar" -b "$jar" "${args[@]}" "$base/EXEC") || die "$button: the submission failed"
}
value="unit-$$"
press WebButton2 WebEdit1 "$value"
press WebButton3 WebEdit2 ""
[ "$(field "$page" WebEdit2)" = "$value" ] || die "GetValue showed \"$(field "$page" WebEdit2)\", SetValue sent \"$value\""
if [ -n "$redis_port" ]; then
  stored=$(REDISCLI_AUTH=$redis_password redis-cli -p "$redis_port" get multisoap:value)
  [ "$stored" = "$value" ] || die "the store holds \"$stored\", SetValue sent \"$value\""
  sessions=$(REDISCLI_AUTH=$redis_password redis-cli -p "$redis_port" --scan --pattern 'multisoap:session:*' | wc -l)
  [ "$sessions" -ge 1 ] || die "the host wrote no session to the store"
fi

# TLS from the unit's credentials: a second host, given the credentials directory systemd would make.
if command -v openssl >/dev/null; then
  creds=$work/credentials
  mkdir -p "$creds"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
    -keyout "$creds/tls-key.pem" -out "$creds/tls-cert.pem" >/dev/null 2>&1 || die "openssl could not make a certificate"
  [ "$(id -u)" -eq 0 ] && chown -R nobody "$creds"
  chmod -R go-rwx "$creds"
  start_unit multisoap-extension-host.service tls-host MULTISOAP_TLS=yes CREDENTIALS_DIRECTORY="$creds" MULTISOAP_SESSION_STORE= \
    MULTISOAP_CACHE_FOLDER="$work/state/Cache2"
  tls_pid=$pid
  [[ $url == https://* ]] || die "MULTISOAP_TLS=yes: the host listens on $url"
  tls_page=$(curl -s -f -k -A "$chromium" "$url/multisoap/start")
  [[ $tls_page == *WebButton1* ]] || die "no page over TLS from $url"
  stop_unit "$tls_pid"
  echo "TLS from the unit's credentials: served $url"
  # Asked for TLS without the files, the start fails with a clear message.
  printf none >"$work/none"
  mkdir -p "$work/nocreds" && cp "$work/none" "$work/nocreds/tls-cert.pem" && cp "$work/none" "$work/nocreds/tls-key.pem"
  if env -i MULTISOAP_TLS=yes CREDENTIALS_DIRECTORY="$work/nocreds" "$prefix/lib/multisoap/start-extension-host" >"$work/nocreds.log" 2>&1; then
    die "MULTISOAP_TLS=yes without the files started"
  fi
  grep -q '/etc/multisoap/tls/cert.pem' "$work/nocreds.log" || die "MULTISOAP_TLS=yes without the files: $(cat "$work/nocreds.log")"
else
  echo "SKIPPED (TLS): no openssl"
fi

stop_unit "$host_pid"
stop_unit "$demo_pid"
[ ! -e "$work/state/multisoap.err" ] || die "an error file was written: $(cat "$work/state/multisoap.err")"
[ $tracing -eq 0 ] || for name in demo-service extension-host tls-host; do
  unit=multisoap-extension-host.service
  [ $name = demo-service ] && unit=multisoap-demo-service.service
  [ -f "$work/traces/$name" ] && check_trace "$unit" "$work/traces/$name"
done
echo "units' command lines: set and got \"$value\" through both units as they start their programs"
