#!/usr/bin/env bash
# descriptions.sh [N]: times a headless run of build/dirweave importing the
# descriptions of N archives (default 2000), each holding a FILE_ID.DIZ,
# against the loop a sysop would write by hand with the host extractor:
#   zip: for f in AREA/*.ZIP; do unzip -o -j -C -qq "$f" FILE_ID.DIZ DESC.SDI; rm -f FILE_ID.DIZ DESC.SDI; done
#   7z:  for f in AREA/*.7Z;  do 7z e -y "$f" FILE_ID.DIZ DESC.SDI >/dev/null; rm -f FILE_ID.DIZ DESC.SDI; done
#   arc: for f in AREA/*.ARC; do nomarch -U "$f" FILE_ID.DIZ DESC.SDI >/dev/null; rm -f FILE_ID.DIZ DESC.SDI; done
#   pak: for f in AREA/*.PAK; do unar -q -f -D "$f" FILE_ID.DIZ DESC.SDI; rm -f FILE_ID.DIZ DESC.SDI; done
# run in a scratch folder. It prints the median wall time and peak memory of
# each, their ratio, and the peak memory of dirweave at N and 2N archives
# (it should stay flat). Everything lives in one temporary folder.
#
# FORMAT=zip|7z|arc|pak picks the archives (zip; ARC and PAK are both made
# by arc, which packs a description by crunching); RUNS=n the timed runs (5);
# DIRWEAVE=path the binary.
set -euo pipefail

count=${1:-2000}
runs=${RUNS:-5}
format=${FORMAT:-zip}
root=$(cd "$(dirname "$0")/.." && pwd)
dirweave=${DIRWEAVE:-$root/build/dirweave}
[ -x "$dirweave" ] || { echo "descriptions.sh: build first (scripts/setup)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "descriptions.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
case $format in
  zip) ext=ZIP; loop_tool=unzip ;;
  7z) ext=7Z; loop_tool=$(command -v 7zz || command -v 7z || true) ;;
  arc) ext=ARC; loop_tool=nomarch ;;
  pak) ext=PAK; loop_tool=unar ;;
  *) echo "descriptions.sh: FORMAT is zip, 7z, arc or pak" >&2; exit 2 ;;
esac
[ -n "$loop_tool" ] && command -v "$loop_tool" >/dev/null || { echo "descriptions.sh: $format tool missing" >&2; exit 1; }
case $format in arc | pak) command -v arc >/dev/null || { echo "descriptions.sh: arc is missing" >&2; exit 1; } ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/DWBXXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
bench=descriptions.sh
. "$root/bench/timing.sh"

# MakeArea DIR N: N archives with a FILE_ID.DIZ of 3-6 lines and a small
# document each.
MakeArea() {
  python3 - "$1" "$2" "$format" "$loop_tool" <<'EOF'
import os, random, subprocess, sys, tempfile, zipfile
area, count, fmt, tool = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
os.makedirs(area, exist_ok=True)
rng = random.Random(1994)
words = "BBS door QWK mail ANSI art game utility shareware PCBoard node sysop fast new".split()
stage = tempfile.mkdtemp(dir=area + "/..")
for n in range(1, count + 1):
    lines = [" ".join(rng.choice(words) for _ in range(rng.randrange(3, 8))) for _ in range(rng.randrange(3, 7))]
    diz = ("\r\n".join(lines) + "\r\n").encode()
    doc = os.urandom(rng.randrange(200, 4000))
    if fmt == "zip":
        with zipfile.ZipFile(os.path.join(area, "A%07d.ZIP" % n), "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("FILE_ID.DIZ", diz)
            z.writestr("README.DOC", doc)
    elif fmt in ("arc", "pak"):
        for name, data in (("FILE_ID.DIZ", diz), ("README.DOC", doc)):
            with open(os.path.join(stage, name), "wb") as f:
                f.write(data)
        archive = os.path.abspath(os.path.join(area, "A%07d.%s" % (n, fmt.upper())))
        subprocess.run(["arc", "a", archive, "FILE_ID.DIZ", "README.DOC"], cwd=stage, check=True,
                       stdout=subprocess.DEVNULL)
    else:
        for name, data in (("FILE_ID.DIZ", diz), ("README.DOC", doc)):
            with open(os.path.join(stage, name), "wb") as f:
                f.write(data)
        subprocess.run([tool, "a", "-bd", "-y", os.path.abspath(os.path.join(area, "A%07d.7Z" % n)),
                        "FILE_ID.DIZ", "README.DOC"], cwd=stage, check=True, stdout=subprocess.DEVNULL)
for name in os.listdir(stage):
    os.remove(os.path.join(stage, name))
os.rmdir(stage)
EOF
}

RunLoop() {
  mkdir -p "$work/scratch"
  if [ "$format" = zip ]; then
    Measure "$1" "$work/scratch" sh -c 'for f in "$1"/*.ZIP; do unzip -o -j -C -qq "$f" FILE_ID.DIZ DESC.SDI; rm -f FILE_ID.DIZ DESC.SDI; done' sh "$2"
  elif [ "$format" = arc ]; then
    Measure "$1" "$work/scratch" sh -c 'for f in "$1"/*.ARC; do nomarch -U "$f" FILE_ID.DIZ DESC.SDI >/dev/null; rm -f FILE_ID.DIZ DESC.SDI; done' sh "$2"
  elif [ "$format" = pak ]; then
    Measure "$1" "$work/scratch" sh -c 'for f in "$1"/*.PAK; do unar -q -f -D "$f" FILE_ID.DIZ DESC.SDI; rm -f FILE_ID.DIZ DESC.SDI; done' sh "$2"
  else
    Measure "$1" "$work/scratch" sh -c 'for f in "$1"/*.7Z; do "$2" e -y "$f" FILE_ID.DIZ DESC.SDI >/dev/null; rm -f FILE_ID.DIZ DESC.SDI; done' sh "$2" "$loop_tool"
  fi
}

echo "making $count $ext archives ..."
MakeArea "$work/AREA" "$count"
echo "making $((count * 2)) $ext archives for the memory check ..."
MakeArea "$work/AREA2" "$((count * 2))"
unset DWV_SCREEN_DUMP

RunDescribed warmup "$work/AREA" "$count"
RunLoop warmup "$work/AREA"
for _ in $(seq "$runs"); do
  RunDescribed dirweave "$work/AREA" "$count"
  RunLoop loop "$work/AREA"
done
RunDescribed double "$work/AREA2" "$((count * 2))"

dw=$(Median 1 "$work/dirweave.times"); dm=$(Median 2 "$work/dirweave.times")
lw=$(Median 1 "$work/loop.times"); lm=$(Median 2 "$work/loop.times")
dm2=$(Median 2 "$work/double.times")
echo
echo "$count $ext archives, median of $runs runs each after one warm-up"
awk -v dw="$dw" -v dm="$dm" -v lw="$lw" -v lm="$lm" -v dm2="$dm2" -v n2=$((count * 2)) -v tool="$loop_tool" 'BEGIN {
  printf "%-34s %10s %16s\n", "", "wall (s)", "peak RSS (KiB)"
  printf "%-34s %10.2f %16d\n", "dirweave (listing included)", dw, dm
  printf "%-34s %10.2f %16d\n", "hand loop of " tool, lw, lm
  printf "%-34s %10.2f\n", "ratio dirweave / loop", (lw > 0 ? dw / lw : 0)
  printf "%-34s %10s %16d\n", "dirweave at " n2 " archives", "", dm2
}'
