#!/usr/bin/env bash
# Takes the documentation's pictures of the chooser's panel: one in English
# and one with the language code "fr", on a private Xvfb server, in a demo
# folder made for the purpose. Writes docs/chooser-en.png and
# docs/chooser-fr.png.
#   chooser/screenshots.sh [path to the chooser program]
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/chooser/chooser}")

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it on the pipe.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 20 -u "$fd" number
exec {fd}<&-

demo="$work/home/Projects"
mkdir -p "$demo/Reports 2024" "$demo/Photos" "$demo/.cache"
printf 'x' >"$demo/budget.ods"
printf 'x' >"$demo/notes.txt"
printf 'x' >"$demo/plan.pdf"
printf 'x' >"$demo/.settings"
hex=$(printf '%s' "$demo" | od -An -tx1 | tr -d ' \n')

shoot() { # <picture> [language code]
  export DISPLAY=":$number" HOME="$work/home" XDG_CONFIG_HOME="$work/config-$1"
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory LANG=C.UTF-8
  unset LANGUAGE LC_ALL LC_MESSAGES GTK_THEME
  # Started from the home folder, as a desktop would start it (GTK lists the
  # working folder among the places).
  (cd "$HOME" && exec "$program" y y y y x "$hex" ${2:+"$2"} >/dev/null) &
  local chooser=$! window
  window=$(timeout 30 xdotool search --sync --onlyvisible --class chooser | head -1)
  xdotool windowfocus --sync "$window"
  sleep 1 # let the list and its icons settle before the picture
  import -window "$window" "docs/$1.png"
  xdotool key Escape
  wait "$chooser"
  echo "docs/$1.png"
}

shoot chooser-en
shoot chooser-fr fr
