#!/usr/bin/env bash
# Start-up time and peak memory of the program against a bare Qt window.
#
#   bench/startup/run.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a build folder configured with -DKIV_BENCHMARKS=ON (default
# build-bench next to this repository's top), RUNS the starts of each program
# (default 15). Both programs run under one Xvfb server, taking turns, with
# KIV_EXIT_AFTER_FIRST_PAINT=1: each ends as soon as its window has been
# painted for the first time (the program's with the intro page in it). Wall
# time is taken from just before the start to the first paint; peak memory
# is the highest resident set size up to the first paint (VmHWM, as each
# program reads it when it has painted), and over the whole run as
# /usr/bin/time reports it.
#
# Targets: start-up within 1.5 times the bare window's, and peak memory
# within 1.3 times the bare window's plus the size of the resources compiled
# into the program (the pictures and pages of its .qrc files).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)

if [[ ${1:-} != --inner ]]; then
    command -v Xvfb >/dev/null || { echo "run.sh: Xvfb is missing (package xvfb)" >&2; exit 1; }
    [[ -x /usr/bin/time ]] || { echo "run.sh: /usr/bin/time is missing (package time)" >&2; exit 1; }
    exec bash "$top/tests/e2e/on-xvfb.sh" "$0" --inner "$@"
fi
shift

build=${1:-$top/build-bench}
runs=${2:-15}
program=$build/src/app/kiv-esp32-partition-generator
bare=$build/bench/bench_bare_window
for exe in "$program" "$bare"; do
    [[ -x $exe ]] || { echo "run.sh: $exe is missing; build it first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program keeps its window placement under XDG_CONFIG_HOME: a folder of
# the run's own, so that every start finds the same (empty) store.
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Bytes of the files that the .qrc files compile in.
resource_bytes() {
    local total=0 qrc dir file
    for qrc in "$top/resources/resources.qrc" "$top"/src/help/help_pages*.qrc; do
        dir=$(dirname "$qrc")
        while read -r file; do
            total=$((total + $(stat -c %s "$dir/$file")))
        done < <(sed -n 's|.*<file[^>]*>\([^<]*\)</file>.*|\1|p' "$qrc")
    done
    echo "$total"
}

# One start: prints microseconds to the first paint, peak RSS in KB up to the
# first paint, peak RSS in KB over the whole process and microseconds to the
# end of the process (which includes saving the window placement on the way
# out, and for the program the update check that begins after the paint).
start_once() {
    local exe=$1 begin end painted hwm
    begin=$(date +%s%N)
    KIV_EXIT_AFTER_FIRST_PAINT=1 /usr/bin/time -f %M -o "$work/rss" "$exe" 2>"$work/stderr" ||
        { echo "run.sh: $exe failed:" >&2; cat "$work/stderr" >&2; exit 1; }
    end=$(date +%s%N)
    painted=$(sed -n 's/^first paint at \([0-9]*\) us$/\1/p' "$work/stderr")
    hwm=$(sed -n 's/^peak memory at first paint \([0-9]*\) KB$/\1/p' "$work/stderr")
    [[ -n $painted && -n $hwm ]] || { echo "run.sh: $exe did not report its first paint" >&2; exit 1; }
    echo "$((painted - begin / 1000)) $hwm $(tail -n 1 "$work/rss") $(((end - begin) / 1000))"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One start of each first, not counted: the files are in the page cache and
# the fonts are known to fontconfig for both alike.
start_once "$program" >/dev/null
start_once "$bare" >/dev/null
: >"$work/program"
: >"$work/bare"
for ((i = 0; i < runs; ++i)); do
    start_once "$program" >>"$work/program"
    start_once "$bare" >>"$work/bare"
done

res_kb=$(($(resource_bytes) / 1024))
p_us=$(cut -d' ' -f1 "$work/program" | median)
b_us=$(cut -d' ' -f1 "$work/bare" | median)
p_kb=$(cut -d' ' -f2 "$work/program" | median)
b_kb=$(cut -d' ' -f2 "$work/bare" | median)
p_all=$(cut -d' ' -f3 "$work/program" | median)
b_all=$(cut -d' ' -f3 "$work/bare" | median)
p_end=$(cut -d' ' -f4 "$work/program" | median)
b_end=$(cut -d' ' -f4 "$work/bare" | median)

awk -v runs="$runs" -v pu="$p_us" -v bu="$b_us" -v pk="$p_kb" -v bk="$b_kb" -v rk="$res_kb" \
    -v pa="$p_all" -v ba="$b_all" -v pe="$p_end" -v be="$b_end" '
BEGIN {
    printf "Start-up under Xvfb, medians of %d starts each\n", runs
    printf "%-16s %14s %20s %18s %15s\n", "", "first paint ms", "peak KB until paint",
           "peak KB whole run", "process end ms"
    printf "%-16s %14.1f %20d %18d %15.1f\n", "program", pu / 1000, pk, pa, pe / 1000
    printf "%-16s %14.1f %20d %18d %15.1f\n", "bare Qt window", bu / 1000, bk, ba, be / 1000
    printf "%-16s %14.2f %20.2f %18.2f %15.2f\n", "ratio", pu / bu, pk / bk, pa / ba, pe / be
    printf "resources compiled in: %d KB\n", rk
    limit = 1.3 * bk + rk
    printf "start-up target (ratio <= 1.5): %s\n", (pu / bu <= 1.5) ? "met" : "MISSED"
    printf "memory target until the paint (%d KB <= 1.3 x %d KB + %d KB = %d KB): %s\n", pk, bk,
           rk, limit, (pk <= limit) ? "met" : "MISSED"
}'
