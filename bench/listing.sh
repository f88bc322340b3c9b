#!/usr/bin/env bash
# listing.sh [N]: times a headless listing run of build/dirweave with /i over
# a file area of N files (default 100000) against find printing the same
# facts (name, size, date), and prints the medians of wall time and peak
# memory of each and their ratio. Everything it makes lives in one temporary
# folder, removed at the end.
#
# DIRWEAVE=path overrides the binary; RUNS=n the number of timed runs (5);
# CASE=lower names the files in lower case (make-area.sh).
set -euo pipefail

count=${1:-100000}
runs=${RUNS:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
dirweave=${DIRWEAVE:-$root/build/dirweave}

if [ ! -x "$dirweave" ]; then
  echo "listing.sh: $dirweave is missing; build first (scripts/setup)" >&2
  exit 1
fi
if [ ! -x /usr/bin/time ]; then
  echo "listing.sh: /usr/bin/time is missing (apt-get install time)" >&2
  exit 1
fi
command -v setsid >/dev/null || { echo "listing.sh: setsid is missing (util-linux)" >&2; exit 1; }

# An 8.3 folder name keeps the path one a DOS program can name; the directory
# search pattern (path + "*.*") has to stay within 79 characters.
work=$(mktemp -d "${TMPDIR:-/tmp}/DWBXXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
bench=listing.sh
. "$root/bench/timing.sh"
area=$work/AREA
if [ $(( ${#area} + 4 )) -gt 79 ]; then
  echo "listing.sh: $area is too long for a DOS path; set a shorter TMPDIR" >&2
  exit 1
fi

echo "making a file area of $count files ..."
"$root/bench/make-area.sh" "$count" "$area"
unset DWV_SCREEN_DUMP

RunDirweave() {
  rm -f "$work/OUT.LST"
  Measure "$1" . "$dirweave" "/d$area/" "/f$work/OUT.LST" /i
  local lines
  lines=$(find "$work" -maxdepth 1 -iname OUT.LST -exec cat {} + | wc -l)
  if [ "$lines" -ne "$count" ]; then
    echo "listing.sh: the listing has $lines lines, not $count" >&2
    exit 1
  fi
}

RunFind() {
  Measure "$1" . find "$area" -maxdepth 1 -type f -printf '%f %s %TD\n'
}

RunDirweave warmup
RunFind warmup
for _ in $(seq "$runs"); do
  RunDirweave dirweave
  RunFind find
done

dw_wall=$(Median 1 "$work/dirweave.times")
dw_mem=$(Median 2 "$work/dirweave.times")
find_wall=$(Median 1 "$work/find.times")
find_mem=$(Median 2 "$work/find.times")

echo
echo "$count files, median of $runs runs each after one warm-up"
awk -v dw="$dw_wall" -v dm="$dw_mem" -v fw="$find_wall" -v fm="$find_mem" 'BEGIN {
  printf "%-28s %10s %16s\n", "", "wall (s)", "peak RSS (KiB)"
  printf "%-28s %10.3f %16d\n", "dirweave /i", dw, dm
  printf "%-28s %10.3f %16d\n", "find -printf", fw, fm
  wr = fw > 0 ? sprintf("%.2f", dw / fw) : "n/a"
  mr = fm > 0 ? sprintf("%.2f", dm / fm) : "n/a"
  printf "%-28s %10s %16s\n", "ratio dirweave / find", wr, mr
}'
