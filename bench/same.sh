#!/usr/bin/env bash
# same.sh [N]: the commands that run ahead change nothing but the time. Over
# N archives (default 2,000: ZIPs, whose comment /c changes at their turn,
# and TARs, whose commands run ahead, in turn) it runs dirweave with /c once
# with DWV_JOBS=1 and once with the default jobs, each headless (with
# DWV_RUN_LOG and DWV_SCREEN_DUMP) and each in a private tmux server's 80x25
# pane, every run from the same folder on a fresh copy of the area, and
# compares with cmp: the directory files, the run logs (their "in N.N s"
# masked), the screen dumps, the tmux panes after the run, and every archive
# after the comment changes. It prints the times and one line a comparison,
# and fails if anything differs. Keep TMPDIR short (a DOS path holds at most
# 79 characters). Needs python3, tmux and cmp.
set -euo pipefail

count=${1:-2000}
root=$(cd "$(dirname "$0")/.." && pwd)
dirweave=${DIRWEAVE:-$root/build/dirweave}
[ -x "$dirweave" ] || { echo "same.sh: build first (scripts/setup)" >&2; exit 1; }
command -v tmux >/dev/null || { echo "same.sh: tmux is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/DWSXXXXXX")
socket="dwvsame$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

python3 "$root/bench/zip_tar_area.py" "$work/ORIG" "$count"
printf 'A comment for the area\r\n' > "$work/NOTE.TXT"

run="$work/RUN"
Fresh() {
  rm -rf "$run"
  mkdir "$run"
  cp -a "$work/ORIG" "$run/AREA"
}

for jobs in 1 default; do
  env_jobs=()
  [ "$jobs" = 1 ] && env_jobs=(DWV_JOBS=1)
  Fresh
  start=$(date +%s%N)
  (cd "$run" && env "${env_jobs[@]}" DWV_RUN_LOG="$run/RUN.LOG" DWV_SCREEN_DUMP="$run/SCREEN.TXT" \
      setsid "$dirweave" "/d$run/AREA/" /fFILES.LST "/c$work/NOTE.TXT" </dev/null >/dev/null)
  echo "jobs $jobs, headless: $(( ($(date +%s%N) - start) / 1000000 )) ms"
  mv "$run" "$work/headless-$jobs"
  Fresh
  tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 \
    "cd '$run' && env ${env_jobs[*]} '$dirweave' '/d$run/AREA/' /fFILES.LST '/c$work/NOTE.TXT'; tmux -L '$socket' wait-for -S done; sleep 600"
  timeout 600 tmux -L "$socket" wait-for done
  sleep 0.5
  tmux -L "$socket" capture-pane -p > "$run/PANE.TXT"
  tmux -L "$socket" kill-server
  mv "$run" "$work/tmux-$jobs"
done

differ=0
Compare() {
  if cmp -s "$2" "$3"; then echo "$1: same"; else echo "$1: DIFFERENT"; differ=1; fi
}
masked() { sed 's/ in [0-9.]* s/ in X s/' "$1"; }
a="$work/headless-1"
b="$work/headless-default"
Compare "directory file" "$a/FILES.LST" "$b/FILES.LST"
Compare "run log (timing masked)" <(masked "$a/RUN.LOG") <(masked "$b/RUN.LOG")
Compare "screen dump" "$a/SCREEN.TXT" "$b/SCREEN.TXT"
Compare "tmux pane after the run" "$work/tmux-1/PANE.TXT" "$work/tmux-default/PANE.TXT"
Compare "directory file in tmux" "$work/tmux-1/FILES.LST" "$work/tmux-default/FILES.LST"
changed=0
for name in $(ls "$work/ORIG"); do
  cmp -s "$a/AREA/$name" "$b/AREA/$name" || changed=$((changed + 1))
done
if [ "$changed" -eq 0 ]; then echo "archives after /c: same"; else echo "archives after /c: $changed DIFFERENT"; differ=1; fi
described=$(grep -c -v -e 'Description is unknown' -e '^ ' "$a/FILES.LST" || true)
echo "$described of $count archives described"
[ "$differ" -eq 0 ] && [ "$described" -eq "$count" ]
