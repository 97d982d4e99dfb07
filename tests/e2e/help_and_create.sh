#!/usr/bin/env bash
# Drives the real program on an X server through a user's session: help pages
# forward and back, zoom, Create with the default grid and with a grid of
# four rows on 2 MB in colour-blind mode, copy, and a clean exit.
# Usage: help_and_create.sh PROGRAM   (run under on-xvfb.sh)
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

# E2E_SHOT=FILE keeps a screenshot of the screen at a failure.
fail() {
  [[ -n "${E2E_SHOT:-}" ]] && import -window root "$E2E_SHOT"
  echo "help_and_create: $*" >&2
  exit 1
}

# The rich text that the clipboard offers.
clipboard_rtf() { xclip -o -selection clipboard -t text/rtf; }
clipboard_text() { xclip -o -selection clipboard -t UTF8_STRING; }

# Copies the whole console view to the clipboard, as the user would.
copy_console() {
  click_at 600 420
  xdotool key --clearmodifiers ctrl+a ctrl+c
  sleep 0.3
}

# The colour of one pixel of the window, as #RRGGBB.
pixel() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -window root -crop "1x1+$((X + $1))+$((Y + $2))" -depth 8 txt:- |
    grep -o '#[0-9A-F]\{6\}' | head -n 1
}

start_program "$program"

# NEXT shows page 0, NEXT page 1 (a drawing on white), PREV page 0 again.
page0_title='|  *Pamięć Flash ESP32  *|'
click_at 149 531
copy_console
clipboard_text | grep -q "$page0_title" || fail "NEXT did not show page 0"
click_at 149 531
[[ "$(pixel 412 540)" == "#FFFFFF" ]] || fail "the second NEXT did not show page 1 on white"
click_at 53 531
[[ "$(pixel 412 540)" == "#000000" ]] || fail "PREV did not go back to black"
copy_console
clipboard_text | grep -q "$page0_title" || fail "PREV did not go back to page 0"

# Page 0 is shown 3 points up from its 9; "+" adds one more.
click_at 385 532
copy_console
sizes=$(clipboard_rtf | grep -o '\\fs[0-9]*' | sort -u | tr '\n' ' ')
[[ "$sizes" == '\fs26 ' ]] || fail "after zoom the console has sizes $sizes, expected \\fs26 only"

# Create with the defaults: coloured table, report on 4 MB.
click_at 282 475
[[ "$(pixel 504 131)" == "#4E4E4E" ]] || fail "the header line is not on dark grey"
copy_console
clipboard_text | grep -q 'FLASH size: 4 MB,    FREE: 960 KB' || fail "no 4 MB report"

# 2 MB, colour-blind mode, and a fourth row of 512 KB for data.
click_at 152 136
xdotool key Up Return
sleep 0.3
click_at 272 121
click_at 25 299
click_at 74 298
xdotool type --delay 30 "storage"
click_at 143 298
xdotool key d Return
sleep 0.3
click_at 217 298
xdotool type --delay 30 "spiffs"
click_at 359 298
xdotool key k Return
sleep 0.3
click_at 301 298
xdotool type --delay 30 "512"
xdotool key Return
sleep 0.5
[[ "$(pixel 504 131)" == "#FFFFFF" ]] || fail "colour-blind mode still colours the table"
copy_console
clipboard_text | grep -q 'FLASH size: 2 MB,    FREE: -1600 KB' || fail "no 2 MB report"

copy_csv_view
expected=$(copied_table \
  "factory  , app      ,  factory  ,  0x010000,   0x100000" \
  "ota_0    , app      ,  ota_0    ,  0x110000,   0x100000" \
  "ota_1    , app      ,  ota_1    ,  0x210000,   0x100000" \
  "storage  , data     ,  spiffs   ,  0x310000,   0x080000")
[[ "$(xclip -o -selection clipboard | od -c)" == "$expected" ]] || fail "copied table differs"

close_program
echo "help_and_create: passed"
