#!/usr/bin/env bash
# Drives the real program on an X server: types a size, presses Enter,
# double-clicks the CSV view, reads the clipboard, steps through three help
# pages, reads the clipboard again and closes the window.
# Usage: copy_table.sh PROGRAM   (run under on-xvfb.sh)
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

start_program "$program"

# The size edit of the first row, then Enter in it.
click_at 296 208
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 40 "2"
xdotool key Return
sleep 0.5

copy_csv_view

expected=$(copied_table \
  "factory  , app      ,  factory  ,  0x010000,   0x200000" \
  "ota_0    , app      ,  ota_0    ,  0x210000,   0x200000" \
  "ota_1    , app      ,  ota_1    ,  0x410000,   0x200000")
expect_table_on_clipboard() {
  local actual
  actual=$(xclip -o -selection clipboard | od -c)
  if [[ "$actual" != "$expected" ]]; then
    echo "clipboard $1 differs from the expected table:" >&2
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    exit 1
  fi
}
expect_table_on_clipboard "after the copy"

# NEXT three times: the help pages leave the copied table where it is. The
# program answers the clipboard request after it has handled the clicks.
for _ in 1 2 3; do
  click_at 149 531
done
expect_table_on_clipboard "after three help steps"
# The third page is on screen: its title is in the console view.
click_at 600 420
xdotool key --clearmodifiers ctrl+a ctrl+c
sleep 0.3
xclip -o -selection clipboard | grep -q 'Pamięć Flash ESP32: tablica partycji' || {
  echo "the third help page is not shown" >&2
  exit 1
}

close_program
echo "copy_table: passed"
