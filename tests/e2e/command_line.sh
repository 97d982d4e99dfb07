#!/usr/bin/env bash
# The program's command line: help, the version and refusals without a
# display; a table file named on the command line opens into the window as
# Open… opens it; a file that cannot be read leaves the window as it starts.
# Usage: command_line.sh PROGRAM   (run under on-xvfb.sh)
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "command_line: $*" >&2
  exit 1
}

# Without a display: answers on the terminal, never an abort.
headless() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@" >"$work/out" 2>"$work/err"
}
headless --help || fail "--help ended with $?"
grep -q '^Usage: .*\[file\]' "$work/out" || fail "--help printed no usage: $(cat "$work/out")"
[[ ! -s "$work/err" ]] || fail "--help wrote to stderr: $(cat "$work/err")"
headless --version || fail "--version ended with $?"
version=$(cat "$work/out")
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed '$version'"
headless -v partitions.csv || fail "-v ended with $?"
[[ "$(cat "$work/out")" == "$version" ]] || fail "-v printed '$(cat "$work/out")'"
status=0
headless --bogus || status=$?
[[ $status -eq 2 ]] || fail "an unknown option ended with $status, not 2"
grep -q "Unknown option 'bogus'" "$work/err" || fail "no reason on stderr: $(cat "$work/err")"
grep -q '^Usage: ' "$work/err" || fail "no usage on stderr"
[[ ! -s "$work/out" ]] || fail "an unknown option wrote to stdout"
status=0
headless "$work/partitions.csv" || status=$?
[[ $status -ne 0 && $status -ne 134 ]] || fail "without a display it ended with $status"
[[ $(wc -l <"$work/err") -eq 1 ]] && grep -q 'xvfb-run' "$work/err" ||
  fail "without a display it said: $(cat "$work/err")"

# A file on the command line: the grid takes it and Create runs.
printf '%s\n' \
  "nvs, data, nvs, 0x9000, 0x4000" \
  "otadata, data, ota, 0xd000, 0x2000" \
  "phy_init, data, phy, 0xf000, 0x1000" \
  "factory, app, factory, 0x10000, 2M" \
  "storage, data, spiffs, 0x210000, 256K" >"$work/partitions.csv"
cd "$work"
start_program "$program" partitions.csv
copy_csv_view
expected=$(copied_table \
  "factory  , app      ,  factory  ,  0x010000,   0x200000" \
  "storage  , data     ,  spiffs   ,  0x210000,   0x040000")
[[ "$(xclip -o -selection clipboard | od -c)" == "$expected" ]] ||
  fail "the opened table is not in the CSV view: $(xclip -o -selection clipboard)"
close_program

# A file that cannot be read: the error box names it, and the window stays.
start_program "$program" "$work/missing.csv"
box=$(wait_for_window "Kiv ESP32 Partition generator")
xdotool windowfocus --sync "$box" key Return
sleep 0.5
kill -0 "$program_pid" 2>/dev/null || fail "the program ended after the error box"
close_program
echo "command_line: passed"
