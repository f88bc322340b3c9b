#!/usr/bin/env bash
# terminal.sh [N]: what drawing costs. Times a /i listing run of
# build/dirweave over a file area of N files (default 20000) headless and in
# a tmux pane of 80x25, prints the medians and their ratio, and counts the
# bytes the program sent to the pane's terminal in one more run (recorded
# with tmux pipe-pane). Everything it makes lives in one temporary folder,
# removed at the end, with the private tmux server it started.
#
# DIRWEAVE=path overrides the binary; RUNS=n the number of timed runs (5).
set -euo pipefail

count=${1:-20000}
runs=${RUNS:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
dirweave=${DIRWEAVE:-$root/build/dirweave}

if [ ! -x "$dirweave" ]; then
  echo "terminal.sh: $dirweave is missing; build first (scripts/setup)" >&2
  exit 1
fi
for tool in tmux setsid bash; do
  command -v "$tool" >/dev/null || { echo "terminal.sh: $tool is missing" >&2; exit 1; }
done

# An 8.3 folder name keeps the path one a DOS program can name.
work=$(mktemp -d "${TMPDIR:-/tmp}/DWTXXXXXX")
socket="dwv-bench-$$"
Tmux() { tmux -L "$socket" -f /dev/null "$@"; }
trap 'Tmux kill-server >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
area=$work/AREA
if [ $(( ${#area} + 4 )) -gt 79 ]; then
  echo "terminal.sh: $area is too long for a DOS path; set a shorter TMPDIR" >&2
  exit 1
fi

echo "making a file area of $count files ..."
# timeit.sh FILE COMMAND...: runs COMMAND and writes its wall time in seconds
# (microsecond clock) to FILE; the same wrapper times both settings.
cat > "$work/timeit.sh" <<'END'
out=$1
shift
start=$EPOCHREALTIME
"$@"
status=$?
end=$EPOCHREALTIME
awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }' > "$out"
exit $status
END
"$root/bench/make-area.sh" "$count" "$area"
unset DWV_SCREEN_DUMP

CheckListing() {
  local lines
  lines=$(find "$work" -maxdepth 1 -iname OUT.LST -exec cat {} + | wc -l)
  if [ "$lines" -ne "$count" ]; then
    echo "terminal.sh: the listing has $lines lines, not $count" >&2
    exit 1
  fi
}

# Headless: a new session without a controlling terminal, so the program
# draws on its in-memory screen only.
RunHeadless() {
  rm -f "$work/OUT.LST"
  if ! setsid -w bash "$work/timeit.sh" "$work/time.txt" "$dirweave" "/d$area/" "/f$work/OUT.LST" /i \
      </dev/null >/dev/null 2>"$work/stderr.txt"; then
    echo "terminal.sh: the headless run failed:" >&2
    cat "$work/time.txt" "$work/stderr.txt" >&2
    exit 1
  fi
  tail -n 1 "$work/time.txt" >> "$work/headless.times"
  CheckListing
}

# In tmux: a private server with one 80x25 pane whose script waits for the
# channel "go", times the program and signals "done". With an argument the
# pane's output is recorded into that file from before the program starts.
RunInTmux() {
  local record=${1:-}
  rm -f "$work/OUT.LST" "$work/time.txt"
  cat > "$work/pane.sh" <<EOF
tmux -L '$socket' wait-for go
bash '$work/timeit.sh' '$work/time.txt' '$dirweave' '/d$area/' '/f$work/OUT.LST' /i 2>'$work/stderr.txt'
tmux -L '$socket' wait-for -S done
exec sleep 600
EOF
  Tmux start-server \; set -g status off \; set -g default-size 80x25 \
    \; new-session -d -x 80 -y 25 "exec /bin/sh '$work/pane.sh'" \; set -gw window-size manual
  if [ -n "$record" ]; then
    Tmux pipe-pane -O "cat > '$record'"
  fi
  Tmux wait-for -S go
  Tmux wait-for done
  Tmux kill-server
  if [ ! -s "$work/time.txt" ]; then
    echo "terminal.sh: the run in tmux failed:" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  fi
  tail -n 1 "$work/time.txt" >> "$work/tmux.times"
  CheckListing
}

RunHeadless
RunInTmux
rm -f "$work/headless.times" "$work/tmux.times"
for _ in $(seq "$runs"); do
  RunHeadless
  RunInTmux
done
RunInTmux "$work/pane.bytes"
# pipe-pane's cat may still be writing when the server is gone.
sleep 0.5
bytes=$(wc -c < "$work/pane.bytes")

Median() {
  sort -n "$1" | awk '{ v[NR] = $1 }
    END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

headless=$(Median "$work/headless.times")
intmux=$(Median "$work/tmux.times")
echo
echo "$count files with /i, median of $runs runs each after one warm-up"
awk -v h="$headless" -v t="$intmux" -v b="$bytes" -v n="$count" 'BEGIN {
  printf "%-34s %10.3f s\n", "headless (no terminal)", h
  printf "%-34s %10.3f s\n", "in tmux at 80x25", t
  printf "%-34s %10s\n", "ratio tmux / headless", (h > 0 ? sprintf("%.2f", t / h) : "n/a")
  printf "%-34s %10d bytes (%.1f a file)\n", "sent to the terminal", b, b / n
}'
