# shellcheck shell=sh
# Shared by the fault tests' tools that stand in front of the installer and
# launchctl stand-ins. Sourced, never run.
#
# Settings, from the environment the program under test passes on:
#   KX_FAULT_STANDINS  the stand-ins' folder, where the real tools are
#   KX_FAULT_VICTIM    the program under test (its executable's real path)
#   KX_FAULT_KILL_AT   "<point> before" or "<point> after": the moment at
#                      which the tool kills the program that started it
#   KX_FAULT_INSTALLS  the file in which the installer notes its packages

# fault_point POINT WHEN: when KX_FAULT_KILL_AT is "POINT WHEN", kills the
# process that started this tool with SIGKILL, as a crash would. Only the
# program under test is ever killed: once it is gone, its restart guardian
# runs these tools too, and the guardian's parent is someone else. Killed
# "before" its work, the tool then lingers a second, as a slow one would, so
# that whatever could overtake it (the guardian) has the time to.
fault_point() {
  [ "${KX_FAULT_KILL_AT-}" = "$1 $2" ] || return 0
  [ "$(readlink "/proc/$PPID/exe" 2>/dev/null)" = "${KX_FAULT_VICTIM-}" ] || return 0
  kill -KILL "$PPID"
  [ "$2" = after ] || sleep 1
}
