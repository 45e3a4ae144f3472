# shellcheck shell=bash
# Helpers shared by the Linux stand-ins for the macOS disk-image, launch and
# package tools. Sourced, never run; defines functions and constants only.
#
# Every stand-in works inside one sandbox root (KX_STANDIN_ROOT, see
# README.md) and keeps its own bookkeeping under <root>/.standin.

KX_STANDIN_DEFAULT_ROOT=/var/tmp/kx-standin-root

# Prints the message on standard error and ends the tool with `status`.
standin_fail() {
  local status=$1
  shift
  printf '%s\n' "$*" >&2
  exit "$status"
}

# Sets STANDIN_ROOT (canonical, absolute) and STANDIN_STATE and makes sure the
# state folder exists. A root that would corrupt the disk-image tool's output
# or its parsing by callers (TAB, CR, LF, a "/dev/" component) is refused, and
# so is "/": the stand-ins never write over the host's own folders.
standin_init() {
  local root=${KX_STANDIN_ROOT:-$KX_STANDIN_DEFAULT_ROOT}
  # Only a relative path, or one with ".", ".." or "//" in it, needs realpath.
  local uncanonical='/\.\.?/|//'
  if [[ $root != /* || $root/ =~ $uncanonical ]]; then
    root=$(realpath -m -- "$root") || standin_fail 1 "stand-in: cannot resolve the sandbox root"
  fi
  root=${root%/}
  case "$root/" in
    / | *$'\t'* | *$'\n'* | *$'\r'* | */dev/*)
      standin_fail 1 "stand-in: unusable sandbox root: ${root:-/}" ;;
  esac
  # shellcheck disable=SC2034 # read by the tools that source this file
  STANDIN_ROOT=$root
  STANDIN_STATE=$root/.standin
  [[ -d $STANDIN_STATE ]] || mkdir -p -- "$STANDIN_STATE" ||
    standin_fail 1 "stand-in: cannot create $STANDIN_STATE"
}

# Serialises the stand-ins of one sandbox for the rest of the calling tool's
# life (the lock goes with the process). Children that outlive the tool must
# not inherit the descriptor: see standin_close_inherited_fds.
standin_lock() {
  exec {STANDIN_LOCK_FD}>>"$STANDIN_STATE/lock" || standin_fail 1 "stand-in: cannot open lock"
  flock "$STANDIN_LOCK_FD" || standin_fail 1 "stand-in: cannot take lock"
}

# Records the call of `tool` with its arguments in <state>/journal when the
# tool exits: "<tool> <exit status> x<hex arg1> x<hex arg2> ...", each
# argument as "x" and its bytes in lower-case hexadecimal, so an empty
# argument and every byte (blanks, quotes, newlines) survive exactly.
standin_journal() {
  STANDIN_JOURNAL_TOOL=$1
  shift
  STANDIN_JOURNAL_ARGS=
  if (($#)); then
    # One od for all: arguments end with a NUL byte, which none can hold.
    local hex
    hex=$(printf '%s\0' "$@" | od -An -v -tx1)
    hex=${hex//$'\n'/}
    hex=${hex// 00/ ,}
    hex=${hex// /}
    hex=${hex//,/ x}
    STANDIN_JOURNAL_ARGS=" x${hex% x}"
  fi
  trap 'standin_journal_write $?' EXIT
}

standin_journal_write() {
  printf '%s %s%s\n' "$STANDIN_JOURNAL_TOOL" "$1" "$STANDIN_JOURNAL_ARGS" \
    >>"$STANDIN_STATE/journal"
}

# Makes the tool remove folder `dir` when it exits, then journal its own exit
# status (not that of the removal). Takes the place of standin_journal's trap.
standin_remove_at_exit() {
  STANDIN_REMOVE_AT_EXIT=$1
  trap standin_exit_removing EXIT
}

standin_exit_removing() {
  local status=$?
  rm -rf -- "$STANDIN_REMOVE_AT_EXIT"
  standin_journal_write "$status"
}

# Closes every descriptor above 2 of the current (sub)shell, so that a
# process started from it holds no pipe or lock of whoever started the tool.
standin_close_inherited_fds() {
  local entry fd
  for entry in /proc/"$BASHPID"/fd/*; do
    fd=${entry##*/}
    if [[ $fd =~ ^[0-9]+$ ]] && ((fd > 2)); then
      { exec {fd}>&-; } 2>/dev/null
    fi
  done
}

# Prints "<state> <start time>" of process `pid` from /proc (start time in
# clock ticks since boot, which tells a reused pid apart); fails when absent.
standin_proc_stat() {
  local stat
  [[ $1 =~ ^[0-9]+$ ]] || return 1
  { stat=$(<"/proc/$1/stat"); } 2>/dev/null || return 1
  # The command name may hold blanks and parentheses; the fields after it do not.
  local -a fields
  read -ra fields <<<"${stat##*) }"
  printf '%s %s\n' "${fields[0]}" "${fields[19]}"
}

# Succeeds while `pid` runs (a zombie has ended) and, when given, still has
# start time `start`.
standin_process_running() {
  local info
  info=$(standin_proc_stat "$1") || return 1
  case "${info%% *}" in Z | X | x) return 1 ;; esac
  [[ -z ${2-} || ${info#* } == "$2" ]]
}

# Waits until `pid` (with start time `start`) has ended, polling for at most
# `seconds`; fails when it still runs.
standin_wait_gone() {
  local pid=$1 start=$2 polls=$(($3 * 20))
  while ((polls-- > 0)); do
    standin_process_running "$pid" "$start" || return 0
    sleep 0.05
  done
  ! standin_process_running "$pid" "$start"
}

# A volume name appears as one path component under <root>/Volumes and, in the
# attach output, as the end of a TAB-separated field that callers trim; so no
# slash, no control character, no blank at either end, not "." or "..".
standin_valid_volume_name() {
  local name=$1
  [[ -n $name && $name != . && $name != .. && $name != */* ]] || return 1
  [[ $name != *[[:cntrl:]]* ]] || return 1
  [[ $name != [[:space:]]* && $name != *[[:space:]] ]]
}

# A package version: four dot-separated decimal numbers, e.g. 1.2.3.4.
standin_valid_version() {
  [[ $1 =~ ^[0-9]{1,9}\.[0-9]{1,9}\.[0-9]{1,9}\.[0-9]{1,9}$ ]]
}

# A package identifier or launch label, e.g. com.kxagent.pkg.
standin_valid_identifier() {
  [[ $1 =~ ^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$ ]]
}

# Lists the tree below `dir`, paths relative to it: STANDIN_TOP gets the
# entries right below it, STANDIN_FILES every regular file. Fails when the
# tree holds anything but regular files and folders (links, devices, pipes,
# sockets) or a name with a newline or a backslash (which digest listings
# would have to escape).
standin_scan() {
  STANDIN_TOP=() STANDIN_FILES=()
  local entry type
  while IFS= read -r -d '' entry; do
    type=${entry%% *}
    entry=${entry#* }
    [[ $type == [fd] && $entry != *[$'\n\\']* ]] || return 1
    [[ $entry == */* ]] || STANDIN_TOP+=("$entry")
    [[ $type == d ]] || STANDIN_FILES+=("$entry")
  done < <(find "$1" -mindepth 1 -printf '%y %P\0')
}

# Writes a gzip-compressed tar of the entries `names...` of folder `dir` to
# `out` (atomically), with sorted members, fixed times and owners so equal
# content gives equal bytes.
standin_pack() {
  local dir=$1 out=$2
  shift 2
  local tmp
  tmp=$(mktemp "$(dirname -- "$out")/.pack.XXXXXX") || return 1
  if tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner --format=gnu \
    -C "$dir" -cf - -- "$@" | gzip -n -9 >"$tmp"; then
    chmod 644 -- "$tmp" && mv -f -- "$tmp" "$out" && return 0
  fi
  rm -f -- "$tmp"
  return 1
}

# Checks that `archive` is an intact gzip-compressed tar and extracts it into
# the existing empty folder `dir`, owned by the caller and without set-id bits.
standin_unpack() {
  local archive=$1 dir=$2
  gzip -t <"$archive" 2>/dev/null || return 1
  tar -xzf "$archive" -C "$dir" --no-same-owner 2>/dev/null || return 1
  chmod -R ug-s -- "$dir"
}
