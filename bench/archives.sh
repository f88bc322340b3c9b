#!/usr/bin/env bash
# archives.sh [N...]: times headless runs of build/dirweave importing the
# descriptions of N small ZIPs (default: 2000 and 20000), once with upper-case
# names (A0000001.ZIP) and once with lower-case names (a0000001.zip), against
# the loop a sysop would write by hand, run in a scratch folder:
#   for f in AREA/*; do unzip -o -j -C -qq "$f" FILE_ID.DIZ DESC.SDI; rm -f FILE_ID.DIZ DESC.SDI; done
# Runs alternate (dirweave, loop, dirweave, ...), after one warm-up of each.
# Wall time and peak memory come from GNU time (%e %M); %M of dirweave is
# the largest process of its run (the program, the command server, or a
# command), since each one reaps the processes it starts. It prints the
# medians per area and the aims' ratios. Everything lives in one temporary
# folder; keep TMPDIR short (a DOS path holds at most 79 characters).
#
# RUNS=n the timed runs per area (5; 3 above 10,000 archives); DIRWEAVE=path
# the binary.
set -euo pipefail

counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(2000 20000)
root=$(cd "$(dirname "$0")/.." && pwd)
dirweave=${DIRWEAVE:-$root/build/dirweave}
[ -x "$dirweave" ] || { echo "archives.sh: build first (scripts/setup)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "archives.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
command -v unzip >/dev/null || { echo "archives.sh: unzip is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/DWAXXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
bench=archives.sh
. "$root/bench/timing.sh"

RunLoop() {
  mkdir -p "$work/scratch"
  Measure "$1" "$work/scratch" sh -c 'for f in "$1"/*; do unzip -o -j -C -qq "$f" FILE_ID.DIZ DESC.SDI; rm -f FILE_ID.DIZ DESC.SDI; done' sh "$2"
}

unset DWV_SCREEN_DUMP
printf '%-22s %5s %12s %12s %12s %8s %14s\n' "area" "runs" "dirweave s" "loop s" "dirweave/loop" "" "dirweave KiB"
for count in "${counts[@]}"; do
  runs=${RUNS:-$([ "$count" -gt 10000 ] && echo 3 || echo 5)}
  for case in upper lower; do
    area="$work/A$count$case"
    MakeZipArea "$area" "$count" "$case"
    label="$count-$case"
    RunDescribed warmup "$area" "$count"
    RunLoop warmup "$area"
    for _ in $(seq "$runs"); do
      RunDescribed "$label-dw" "$area" "$count"
      RunLoop "$label-loop" "$area"
    done
    rm -rf "$area"
    dw=$(Median 1 "$work/$label-dw.times"); dm=$(Median 2 "$work/$label-dw.times")
    lw=$(Median 1 "$work/$label-loop.times")
    echo "$count $case $dw $dm $lw" >> "$work/summary"
    awk -v a="$count $case" -v r="$runs" -v dw="$dw" -v lw="$lw" -v dm="$dm" 'BEGIN {
      printf "%-22s %5d %12.2f %12.2f %12.3f %8s %14d\n", a, r, dw, lw, (lw > 0 ? dw / lw : 0), "", dm }'
  done
done
echo
# The aims: lower against upper at each size, and the largest size against
# the smallest.
awk '{ w[$1 " " $2] = $3; if (!($1 in seen)) { seen[$1] = 1; n[++k] = $1 } }
  END {
    for (i = 1; i <= k; i++) printf "%s archives: lower / upper %.3f\n", n[i], w[n[i] " lower"] / w[n[i] " upper"]
    if (k > 1) for (c = 0; c < 2; c++) {
      cs = c ? "lower" : "upper"
      printf "%s / %s archives (%s): %.2f\n", n[k], n[1], cs, w[n[k] " " cs] / w[n[1] " " cs]
    }
  }' "$work/summary"
