#!/usr/bin/env bash
# A whole update run on this machine, against a local update server:
#
#   ./scripts/demo.sh          (as root, on Debian 12)
#
# 1. installs what is needed (scripts/install-deps.sh) and builds the update
#    program alone, optimised, in build-demo/;
# 2. builds agent 2.0.0.0 as a package, publishes it into a server tree and
#    serves the tree with nginx on 127.0.0.1;
# 3. installs agent 1.0.0.0 in a sandbox of the stand-ins and starts its daemon;
# 4. runs "update -D <address in hexadecimal> 1.0.0.0" as root with the
#    stand-ins of hdiutil, launchctl and installer first on the search path;
# 5. shows the outcome: the exit status, the installed version before and
#    after, the daemon with its version, the tool calls and where the log is;
# 6. stops the daemon and nginx.
#
# Everything lives in one work folder (KX_DEMO_DIR, default
# /var/tmp/kx-update-demo), emptied at the start of every run, so the command
# can be run again. The exit status is 0 when agent 2.0.0.0 ends up installed
# and running, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

if ((EUID != 0)); then
  echo "demo: run this as root: the update program refuses to run otherwise" >&2
  exit 1
fi

./scripts/install-deps.sh
echo "== Building the update program (Release)"
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF \
  -DKX_BUILD_CHOOSER=OFF -DKX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-demo --target update -j "$(nproc)"
update=$repo/build-demo/Sources/Updater/update

standins=$repo/platform/linux/standins
work=${KX_DEMO_DIR:-/var/tmp/kx-update-demo}
sandbox=$work/sandbox
nginx_state=$work/nginx
tmp=$work/tmp
plist=/Library/LaunchDaemons/com.kxagent.plist
status_file=$sandbox/.standin/launchd/com.kxagent.status

# The stand-ins in the demo's sandbox, without the caller's proxy settings.
in_sandbox() {
  env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY -u all_proxy \
    -u no_proxy -u NO_PROXY -u KX_AGENT_INSTANCE \
    KX_STANDIN_ROOT="$sandbox" PATH="$standins:$PATH" "$@"
}

daemon_loaded() {
  [[ -d $sandbox/.standin/launchd ]] && in_sandbox launchctl list | grep -q 'com\.kxagent$'
}

# Stops what a run (this one or an interrupted earlier one) left running.
stop_everything() {
  if daemon_loaded; then
    in_sandbox launchctl unload "$plist" || true
  fi
  if [[ -f $nginx_state/nginx.pid ]]; then
    "$repo/scripts/serve-local" stop "$nginx_state" || true
  fi
}

status_value() {
  sed -n "s/^$1=//p" "$status_file" 2>/dev/null || true
}

stop_everything
rm -rf -- "$work"
mkdir -p -- "$work/packages" "$work/server" "$tmp"
trap stop_everything EXIT

echo "== Publishing agent 2.0.0.0"
"$standins/make-agent-package" 2.0.0.0 "$work/packages/setup.pkg"
"$repo/scripts/publish-update" "$work/packages/setup.pkg" 2.0.0.0 "$work/server"
port=$("$repo/scripts/serve-local" start "$work/server" "$nginx_state")
url=http://127.0.0.1:$port
echo "serving $work/server at $url"

echo "== Installing agent 1.0.0.0 and starting its daemon"
"$standins/make-agent-package" 1.0.0.0 "$work/packages/agent-1.0.0.0.pkg"
in_sandbox installer -pkg "$work/packages/agent-1.0.0.0.pkg" -target /
in_sandbox launchctl load "$plist"
version_before=$(head -n 1 "$sandbox/Library/Application Support/KX/installed_version")
pid_before=$(status_value pid)
journal_start=$(wc -l <"$sandbox/.standin/journal")

hex=$(printf '%s' "$url" | od -An -v -tx1 | tr -d ' \n')
echo "== Running: update -D $hex 1.0.0.0"
result=0
in_sandbox TMPDIR="$tmp" "$update" -D "$hex" 1.0.0.0 || result=$?

case $result in
  0) meaning="the server's version is not newer" ;;
  9) meaning="the installation sequence ran" ;;
  *) meaning="the run failed; see the log" ;;
esac
version_after=$(head -n 1 "$sandbox/Library/Application Support/KX/installed_version")
# Without the agent's configuration the log lies in the temporary directory.
log=$tmp/agent_upd.log
dbdir_file="/Library/Application Support/KX/conf/dbdir.cfg"
if [[ -s $dbdir_file ]]; then
  log=$(head -n 1 "$dbdir_file")/UpdLogs/agent_upd.log
fi

echo
echo "== Outcome"
printf '%-20s %s\n' "exit status" "$result ($meaning)"
printf '%-20s %s\n' "installed version" "$version_before before, $version_after after"
printf '%-20s %s\n' "agent daemon" \
  "$(status_value state), version $(status_value version), pid $(status_value pid) (before: pid $pid_before, version $version_before)"
printf '%-20s %s\n' "update log" "$log"
echo "tool calls of the run:"
in_sandbox standin-journal | tail -n +"$((journal_start + 1))" | sed 's/^/  /'

ok=1
[[ $result == 9 && $version_after == 2.0.0.0 ]] || ok=0
[[ $(status_value state) == running && $(status_value version) == 2.0.0.0 ]] || ok=0

echo
echo "== Stopping the daemon and nginx"
stop_everything
trap - EXIT
if ((ok)); then
  echo "demo: agent 1.0.0.0 was updated to 2.0.0.0"
  exit 0
fi
echo "demo: the update did not end with agent 2.0.0.0 running" >&2
exit 1
