#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine with apt, checks the
# installed files, starts the program the way the menu entry does on a virtual
# X server, closes it, removes the package and checks that nothing is left.
#
# It installs and removes a system package, so it needs root and is not part
# of the test suite. Run it on a Debian 12 machine (a throwaway one is best):
#
#     sudo bash dist/linux/check-deb.sh [BUILD_DIR]
#
# BUILD_DIR (default build-deb in the source tree) is configured as a Release
# build. The packages of scripts/setup must be installed.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(realpath -m "${1:-$source_dir/build-deb}") # apt wants a path, not a name
package=kiv-esp32-partition-generator
app_id=io.kiv.Esp32PartitionGenerator

step() { echo "== $*"; }
die() {
  echo "check-deb: $*" >&2
  exit 1
}
[[ $(id -u) -eq 0 ]] || die "run as root: it installs and removes the package"
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
  die "$package is installed already; remove it first"
fi

step "build and package (Release) in $build"
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target "$package" --parallel 2
rm -f "$build/${package}"_*.deb
(cd "$build" && cpack -G DEB)
deb=$(find "$build" -maxdepth 1 -name "${package}_*.deb" | head -n 1)
[[ -n "$deb" ]] || die "cpack made no package"
echo "$deb"
dpkg-deb --field "$deb" Package Version Architecture Section Maintainer Depends

# Whatever happens from here on, the package does not stay installed.
installed=0
cleanup() {
  if ((installed)); then
    apt-get remove -y "$package" >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

step "install with apt"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y "$deb"
installed=1
mapfile -t files < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|; /[^/]$/p')

step "installed files"
expected=(
  "/usr/bin/$package"
  "/usr/share/applications/$app_id.desktop"
  "/usr/share/metainfo/$app_id.metainfo.xml"
  "/usr/share/icons/hicolor/scalable/apps/$package.svg"
)
for n in 16 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${n}x${n}/apps/$package.png")
done
for f in "${expected[@]}"; do
  [[ -f "$f" ]] || die "missing $f"
  dpkg -S "$f" >/dev/null || die "$f does not belong to the package"
  echo "ok $f"
done
((${#files[@]} == ${#expected[@]})) ||
  die "the package holds ${#files[@]} files, expected ${#expected[@]}: ${files[*]}"

step "start from the menu entry's Exec line"
desktop=/usr/share/applications/$app_id.desktop
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[[ -n "$exec_line" ]] || die "the menu entry has no Exec line"
[[ $(command -v "${exec_line%% *}") == /usr/bin/$package ]] ||
  die "the Exec line does not run the installed /usr/bin/$package"
wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
# The program keeps its window placement per user; a scratch folder keeps the
# check off root's own settings.
scratch=$(mktemp -d)
# shellcheck disable=SC2016 # the inner script expands its own variables
XDG_CONFIG_HOME=$scratch HOME=$scratch EXEC_LINE=$exec_line XCLOSE=$source_dir/tests/e2e/xclose.py \
  WM_CLASS_WANTED=$wm_class \
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    set -euo pipefail
    cd "$HOME"
    # Exec= holds a command line whose %f stands for a file to open; the menu
    # runs it without one, and so does this check.
    read -r -a command <<<"${EXEC_LINE// %f/}"
    "${command[@]}" &
    pid=$!
    window=$(timeout 30 xdotool search --sync --onlyvisible --name "^Kiv ESP32 Partition generator" |
      head -n 1) || true
    [[ -n "$window" ]] || { echo "no window appeared" >&2; kill "$pid"; exit 1; }
    echo "window $window: $(xdotool getwindowname "$window")"
    # Desktops tie the window to its menu entry through the window class.
    wm_class=$(xprop -id "$window" WM_CLASS)
    echo "$wm_class"
    if [[ -n "$WM_CLASS_WANTED" && "$wm_class" != *"\"$WM_CLASS_WANTED\""* ]]; then
      echo "the window class does not match StartupWMClass=$WM_CLASS_WANTED" >&2
      kill "$pid"
      exit 1
    fi
    # Closed as a window manager would close it: WM_DELETE_WINDOW.
    python3 "$XCLOSE" "$window"
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || { wait "$pid"; exit $?; }
      sleep 0.1
    done
    echo "the program did not end after its window was closed" >&2
    kill "$pid"
    exit 1'
rm -rf "$scratch"
echo "started, showed its window and ended with code 0"

step "remove with apt"
apt-get remove -y "$package"
installed=0
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
  die "$package is still installed"
fi
left=0
for f in "${files[@]}"; do
  if [[ -e "$f" ]]; then
    echo "left behind: $f" >&2
    left=1
  fi
done
((left == 0)) || die "files remain after removal"
echo "all ${#files[@]} files are gone"
step "check-deb: passed"
