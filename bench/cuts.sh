#!/usr/bin/env bash
# cuts.sh [N] [CUTS]: Ctrl-C at random moments. Over a file area of N
# archives (default 2,000: ZIPs, whose comment /c changes at their turn, and
# TARs, whose commands run ahead, in turn) it makes one whole run for the
# reference, then CUTS times (default 20) starts dirweave with /c in a
# private tmux server's 80x25 pane on a fresh copy of the area, types Ctrl-C
# there after a random time within the run, and checks what the cut run
# left:
#   - exit code 255;
#   - the directory file holds complete entries only, the first ones of the
#     reference listing, and none for the file in hand or after it;
#   - every archive after the file in hand is byte for byte the original;
#   - no DWVTEMP or DWVTEMP.<n> in the starting folder, and no process of the
#     run left (none whose command line or current folder names the run's
#     folder) 2 s after the end.
# DWV_JOBS is left as the caller has it (default: every processor). SEED=n
# seeds the moments; keep TMPDIR short (a DOS path holds at most 79
# characters). Needs python3, tmux and cmp.
set -euo pipefail

count=${1:-2000}
cuts=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
dirweave=${DIRWEAVE:-$root/build/dirweave}
[ -x "$dirweave" ] || { echo "cuts.sh: build first (scripts/setup)" >&2; exit 1; }
command -v tmux >/dev/null || { echo "cuts.sh: tmux is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/DWCXXXXXX")
socket="$work/tmux.sock"
trap 'tmux -S "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# The area: ZIPs and TARs in turn (zip_tar_area.py).
python3 "$root/bench/zip_tar_area.py" "$work/ORIG" "$count"
printf 'Cut bench comment\r\n' > "$work/NOTE.TXT"

# Run DIR: the program in DIR over DIR/AREA with /c, in a tmux pane whose
# shell writes the exit code to DIR/code.txt.
Start() {
  local dir=$1
  tmux -S "$socket" new-session -d -x 80 -y 25 -s "cut" \
    "cd '$dir' && '$dirweave' '/d$dir/AREA/' /fFILES.LST '/c$work/NOTE.TXT'; echo \$? > '$dir/code.txt'"
}

WaitCode() {
  local dir=$1
  for _ in $(seq 1 600); do
    [ -s "$dir/code.txt" ] && return 0
    sleep 0.1
  done
  echo "cuts.sh: the run in $dir did not end" >&2
  exit 1
}

# The reference: a whole run, timed, so the cuts fall within a run.
ref="$work/REF"
mkdir "$ref"
cp -a "$work/ORIG" "$ref/AREA"
start=$(date +%s%N)
Start "$ref"
WaitCode "$ref"
whole_ms=$(( ($(date +%s%N) - start) / 1000000 ))
tmux -S "$socket" kill-server 2>/dev/null || true
[ "$(cat "$ref/code.txt")" = 0 ] || { echo "cuts.sh: the reference run failed" >&2; exit 1; }
echo "reference run: $count archives in $whole_ms ms"

seed=${SEED:-1994}
failures=0
for cut in $(seq 1 "$cuts"); do
  dir="$work/C$cut"
  mkdir "$dir"
  cp -a "$work/ORIG" "$dir/AREA"
  delay_ms=$(python3 -c "import random; r=random.Random($seed*100+$cut); print(r.randrange($whole_ms // 10, max($whole_ms // 10 + 1, $whole_ms * 8 // 10)))")
  Start "$dir"
  sleep "$(python3 -c "print($delay_ms/1000)")"
  tmux -S "$socket" send-keys -t cut C-c 2>/dev/null || true
  WaitCode "$dir"
  sleep 2
  tmux -S "$socket" kill-server 2>/dev/null || true
  verdict=$(python3 - "$dir" "$ref" "$work/ORIG" <<'PY'
import os, re, sys
dir, ref, orig = sys.argv[1:4]
problems = []
code = open(os.path.join(dir, "code.txt")).read().strip()
if code != "255":
    problems.append("exit code %s" % code)
def entries(path):
    text = open(path, "rb").read().decode("cp437") if os.path.exists(path) else ""
    out, cur = [], None
    for line in text.splitlines(keepends=True):
        if line.startswith(" "):
            if cur is None:
                problems.append("a continuation line without its entry")
                continue
            cur += line
        else:
            if cur is not None:
                out.append(cur)
            cur = line
    if cur is not None:
        out.append(cur)
    return out, text
got, text = entries(os.path.join(dir, "FILES.LST"))
want, _ = entries(os.path.join(ref, "FILES.LST"))
if text and not text.endswith("\r\n") and not text.endswith("\n"):
    problems.append("the directory file ends inside a line")
if got != want[:len(got)]:
    problems.append("the entries are not the first %d of the whole run's" % len(got))
names = sorted(os.listdir(orig))
cut_at = len(got)
for name in names[cut_at + 1:]:
    if open(os.path.join(orig, name), "rb").read() != open(os.path.join(dir, "AREA", name), "rb").read():
        problems.append("%s after the cut was changed" % name)
        break
left = [n for n in os.listdir(dir) if re.fullmatch(r"(?i)dwvtemp(\.\d+)?", n)]
if left:
    problems.append("left behind: " + ", ".join(left))
for pid in filter(str.isdigit, os.listdir("/proc")):
    if int(pid) in (os.getpid(), os.getppid()):
        continue
    try:
        cmd = open("/proc/%s/cmdline" % pid, "rb").read().replace(b"\0", b" ").decode("utf-8", "replace")
        cwd = os.readlink("/proc/%s/cwd" % pid)
    except OSError:
        continue
    if dir in cmd or cwd.startswith(dir):
        problems.append("process %s left: %s" % (pid, cmd.strip()[:60]))
print("cut after %d entries: %s" % (cut_at, "; ".join(problems) if problems else "ok"))
PY
)
  echo "cut $cut at $delay_ms ms: $verdict"
  case $verdict in *": ok") ;; *) failures=$((failures + 1)) ;; esac
  rm -rf "$dir"
done
echo "$((cuts - failures)) of $cuts cuts left a whole, true run"
[ "$failures" -eq 0 ]
