# Shared steps of the end-to-end scripts. Expects $here to be set.

# Every run gets settings of its own, so that no stored placement leaks in.
export XDG_CONFIG_HOME=${XDG_CONFIG_HOME_FOR_TEST:-$(mktemp -d)}
export QT_QPA_PLATFORM=xcb

# A window manager counts as running once it has announced itself on the root
# window; a window shown before that would be framed late, where it stood.
wait_for_window_manager() {
  for _ in $(seq 1 150); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  echo "the window manager did not start" >&2
  return 1
}

wait_for_window() {
  local name=$1 id=""
  for _ in $(seq 1 150); do
    id=$(xdotool search --onlyvisible --name "^${name}\$" 2>/dev/null | head -n 1 || true)
    [[ -n "$id" ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "window '$name' did not appear" >&2
  return 1
}

# Starts the program, with the arguments given after it.
start_program() {
  "$@" &
  program_pid=$!
  window=$(wait_for_window "Kiv ESP32 Partition generator.*")
  sleep 1
}

# The outer frame of the window $window as "LEFT TOP WIDTH HEIGHT": the client area
# as the X server has it, widened by the frame extents the window manager
# announces (none without a window manager).
frame_geometry() {
  local info x y w h extents l=0 r=0 t=0 b=0
  info=$(xwininfo -id "$window")
  x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  w=$(sed -n 's/^ *Width: *//p' <<<"$info")
  h=$(sed -n 's/^ *Height: *//p' <<<"$info")
  extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ',')
  [[ -n "$extents" ]] && read -r l r t b <<<"$extents"
  echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}

click_at() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
  sleep 0.2
}

# Double-clicks the CSV view, which copies the table, and confirms the
# information box that follows.
copy_csv_view() {
  xdotool mousemove --window "$window" 483 140 click --repeat 2 --delay 80 1
  local box
  box=$(wait_for_window " INFORMACJA")
  xdotool windowfocus --sync "$box" key Return
}

# Closes the main window as a window manager would, and expects the program
# to end on its own with exit code 0.
close_program() {
  python3 "$here/xclose.py" "$window"
  for _ in $(seq 1 100); do
    if ! kill -0 "$program_pid" 2>/dev/null; then
      wait "$program_pid"
      return $?
    fi
    sleep 0.1
  done
  echo "the program did not end after its window was closed" >&2
  kill "$program_pid"
  return 1
}

# What the copy of a table gives, as od -c shows it: the header and the
# system partitions, then the given lines, each followed by CR LF.
copied_table() {
  printf '%s\r\n' \
    "# Name   | Type     |  SubType  |  Offset  |    Size    " \
    "nvs      , data     ,  nvs      ,  0x009000,   0x004000" \
    "otadata  , data     ,  ota      ,  0x00D000,   0x002000" \
    "phy_init , data     ,  phy      ,  0x00F000,   0x001000" \
    "$@" | od -c
}
