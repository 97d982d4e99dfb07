#!/usr/bin/env bash
# Drives the window placement on an X server: the first start centres the
# window on the screen at its designed size; a window moved and resized is
# stored as the user saw it and comes back there, again and again, without
# creeping; a stored position on no screen, and a settings file that cannot
# be read, give the centred window again. Positions and sizes are those of
# the outer frame.
# Usage: placement.sh PROGRAM WINDOW_TITLE [WINDOW_MANAGER]
# (run under on-xvfb.sh; the window is 925 x 620 as designed; with a window
# manager such as openbox the windows get frames)
set -euo pipefail
program=$1
title=$2
window_manager=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

cleanup() {
  [[ -n "${wm_pid:-}" ]] && kill "$wm_pid" 2>/dev/null || true
  [[ -n "${XDG_CONFIG_HOME_FOR_TEST:-}" ]] || rm -rf "$XDG_CONFIG_HOME"
}
trap cleanup EXIT
if [[ -n "$window_manager" ]]; then
  "$window_manager" >/dev/null 2>&1 &
  wm_pid=$!
  wait_for_window_manager
fi

hive="$XDG_CONFIG_HOME/kiv-registry/HKEY_CURRENT_USER.reg"
read -r screen_w screen_h < <(xdotool getdisplaygeometry)

start() {
  "$program" &
  program_pid=$!
  window=$(wait_for_window "$title")
  sleep 1
}

# A window manager may still be framing and placing the window when it is
# first seen: the geometry counts once it has settled, or after 3 seconds.
expect_geometry() {
  local actual
  for _ in $(seq 1 30); do
    actual=$(frame_geometry)
    [[ "$actual" == "$*" ]] && return 0
    sleep 0.1
  done
  echo "$step: window frame at $actual, expected $*" >&2
  exit 1
}

# The text stored for a value of the placement.
stored() {
  sed -n "s/^\"$1\"=\"\(.*\)\"$/\1/p" "$hive"
}

expect_stored() {
  local name value
  for pair in "$@"; do
    name=${pair%%=*}
    value=$(stored "$name")
    if [[ "$value" != "${pair#*=}" ]]; then
      echo "$step: stored $name is '$value', expected '${pair#*=}'" >&2
      exit 1
    fi
  done
}

step="first start"
start
expect_geometry $(((screen_w - 925) / 2)) $(((screen_h - 620) / 2)) 925 620
xdotool windowmove "$window" 300 200
xdotool windowsize "$window" 1000 700
sleep 0.5
read -r left top width height < <(frame_geometry)
close_program
expect_stored maximized=0 Left=$left Top=$top Width=$width Height=$height

for run in 2 3; do
  step="start $run"
  start
  expect_geometry "$left" "$top" "$width" "$height"
  close_program
  expect_stored maximized=0 Left=$left Top=$top Width=$width Height=$height
done

step="stored position on no screen"
sed -i "s/^\"Left\"=.*/\"Left\"=\"$((screen_w + 2000))\"/" "$hive"
start
expect_geometry $(((screen_w - width) / 2)) $(((screen_h - height) / 2)) "$width" "$height"
close_program

step="unreadable settings"
printf 'not a registry file\n' >"$hive"
start
expect_geometry $(((screen_w - 925) / 2)) $(((screen_h - 620) / 2)) 925 620
close_program
grep -q '^not a registry file$' "$hive.bad"
expect_stored Width=925 Height=620

echo "placement: passed"
