#!/usr/bin/env bash
# Closes the main window of a program whose advert comes from a loopback
# server, once the advert is on screen (MODE picture) or while its download
# is still under way (MODE silent): the program must end by itself with exit
# code 0, store the placement the window had, and leave no window behind.
# Prints how long the program took to end after the close request.
# Usage: advert_close.sh PROGRAM PORT MODE [WINDOW_MANAGER]
# (run under on-xvfb.sh; PROGRAM fetches its advert from 127.0.0.1:PORT)
set -euo pipefail
program=$1
port=$2
mode=$3
window_manager=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

requests=$(mktemp)
cleanup() {
  [[ -n "${server_pid:-}" ]] && kill "$server_pid" 2>/dev/null || true
  [[ -n "${wm_pid:-}" ]] && kill "$wm_pid" 2>/dev/null || true
  [[ -n "${program_pid:-}" ]] && kill "$program_pid" 2>/dev/null || true
  rm -f "$requests"
  [[ -n "${XDG_CONFIG_HOME_FOR_TEST:-}" ]] || rm -rf "$XDG_CONFIG_HOME"
}
trap cleanup EXIT

fail() {
  echo "advert_close ($mode): $*" >&2
  exit 1
}

# Waits up to 15 seconds for a command to succeed.
await() {
  for _ in $(seq 1 150); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

python3 "$here/advert_server.py" "$port" "$mode" "$requests" &
server_pid=$!
await grep -qx ready "$requests" ||
  fail "the advert server did not start on port $port (is the port taken?)"

if [[ -n "$window_manager" ]]; then
  "$window_manager" >/dev/null 2>&1 &
  wm_pid=$!
  wait_for_window_manager
fi

# The program's windows on screen, one "ID WIDTH HEIGHT" line each.
shown_windows() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null || true); do
    eval "$(xdotool getwindowgeometry --shell "$id")"
    echo "$id $WIDTH $HEIGHT"
  done
}
advert_shown() { shown_windows | grep -q ' 222 151$'; }
advert_requested() { grep -q '^/reklama/advert.jpg$' "$requests"; }

start_program "$program"
if [[ "$mode" == picture ]]; then
  await advert_shown || fail "the advert window did not appear"
  # The user cannot close the advert by itself: the window system's request
  # is refused. Nothing shows a refusal, so this waits a little before it looks.
  python3 "$here/xclose.py" "$(shown_windows | grep ' 222 151$' | cut -d' ' -f1)"
  sleep 0.5
  advert_shown || fail "the advert window gave way to the window system's close request"
else
  await advert_requested || fail "the program did not ask for the advert"
  advert_shown && fail "an advert appeared although the server never answered"
fi

# A window manager may still be placing the window: its geometry counts once
# two looks in a row agree.
xdotool windowmove "$window" 200 150
settled() {
  local first
  first=$(frame_geometry)
  sleep 0.2
  [[ "$(frame_geometry)" == "$first" ]]
}
await settled || fail "the main window did not settle"
read -r left top width height < <(frame_geometry)

# Closes the main window as a window manager would and times the end.
started=$(date +%s%N)
python3 "$here/xclose.py" "$window"
for _ in $(seq 1 500); do
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.02
done
elapsed=$((($(date +%s%N) - started) / 1000000))
kill -0 "$program_pid" 2>/dev/null && fail "the program did not end after its window was closed"
status=0
wait "$program_pid" || status=$?
unset program_pid
((status == 0)) || fail "the program ended with exit code $status"
echo "advert_close ($mode): the program ended ${elapsed} ms after the close request"
((elapsed < 5000)) || fail "the program took ${elapsed} ms to end"

hive="$XDG_CONFIG_HOME/kiv-registry/HKEY_CURRENT_USER.reg"
for pair in maximized=0 Left=$left Top=$top Width=$width Height=$height; do
  stored=$(sed -n "s/^\"${pair%%=*}\"=\"\(.*\)\"\r\?$/\1/p" "$hive" 2>/dev/null || true)
  [[ "$stored" == "${pair#*=}" ]] || fail "stored ${pair%%=*} is '$stored', expected '${pair#*=}'"
done

# Only the window manager's own windows may remain mapped.
left_over=""
for id in $(xdotool search --onlyvisible '.' 2>/dev/null || true); do
  xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= ${wm_pid:-none}\$" || left_over+=" $id"
done
[[ -z "$left_over" ]] || fail "windows left on screen:$left_over"
echo "advert_close ($mode): passed"
