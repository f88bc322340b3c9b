#!/usr/bin/env bash
# cores.sh: dirweave's description runs set side by side with their peers, as
# ratios, with DWV_JOBS (how many archive commands dirweave runs at once;
# unset: one per processor of its affinity mask) set in its environment. A
# dirweave that does not read DWV_JOBS runs the same either way.
#
# Each line is the median, over alternating rounds, of the ratio of one
# round's wall time A to the same round's B. Every run is headless (a new
# session, standard input /dev/null, standard output thrown away) under GNU
# time ('%e %M': wall seconds, peak KiB of the largest process). The parts:
#   zip      N ZIPs (each a FILE_ID.DIZ and a document) for each N of SIZES:
#            dirweave, default jobs and DWV_JOBS=1, against
#              printf '%s\0' AREA/* | xargs -0 -P<cores> -I{} unzip -p {} FILE_ID.DIZ DESC.SDI
#            and one python3 reading every FILE_ID.DIZ with zipfile; the
#            directory files of both settings must be the same bytes.
#   host     HOST archives of ARC, PAK (both by arc), ARJ (arj a) and ZOO
#            (zoo a, or bench/zoo_area.py where zoo cannot add): dirweave
#            against the host tool run once per archive in a scratch folder
#            (nomarch, unar, arj e, and zoo x or, without zoo, unar as
#            dirweave itself reads ZOO); a format whose tools are missing is
#            skipped with a line saying so.
#   tmux     the largest ZIP area in an 80x25 tmux pane against headless.
#   listing  /i over FILES files (make-area.sh) against find -printf.
#   memory   dirweave's peak memory at each ZIP size, default jobs.
#   scaling  the largest ZIP size's time over the smallest's, and DWV_JOBS
#            at 1, 2, 4, 8 and <cores> on the smallest against DWV_JOBS=1.
# Every dirweave run must give every archive its description.
#
# SIZES="2000 20000" the ZIP areas; HOST=500 archives a host format; FILES=
# 100000 the listing area; RUNS=n the rounds (5; 3 above 10,000 archives);
# PARTS="zip host tmux listing memory scaling" the parts to run (any order;
# they run in this one); JOBS="2 4 8 <cores>" the scaling settings (1 too);
# DIRWEAVE=path the binary. Keep TMPDIR short (DOS paths hold 79 characters).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dirweave=${DIRWEAVE:-$root/build/dirweave}
cores=$(nproc)
read -r -a sizes <<< "$(printf '%s\n' ${SIZES:-2000 20000} | sort -n -u | tr '\n' ' ')"
host_count=${HOST:-500}
files=${FILES:-100000}
read -r -a jobs_list <<< "$(printf '%s\n' 1 ${JOBS:-2 4 8 $cores} | sort -n -u | tr '\n' ' ')"
parts=" ${PARTS:-zip host tmux listing memory scaling} "
parts=${parts//,/ }
Wanted() { [[ "$parts" == *" $1 "* ]]; }

[ -x "$dirweave" ] || { echo "cores.sh: build first (scripts/setup)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "cores.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
for tool in setsid python3 unzip xargs cmp; do
  command -v "$tool" >/dev/null || { echo "cores.sh: $tool is missing" >&2; exit 1; }
done
if Wanted tmux; then command -v tmux >/dev/null || { echo "cores.sh: tmux is missing" >&2; exit 1; }; fi
for n in "${sizes[@]}" "$host_count" "$files"; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "cores.sh: sizes are whole numbers above 0, not '$n'" >&2; exit 2; }
done
for n in "${jobs_list[@]}"; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "cores.sh: JOBS are whole numbers above 0, not '$n'" >&2; exit 2; }
done
# The interpreter itself, so that the python3 peer is not timed through a
# wrapper such as a version manager's shim.
python=$(python3 -c 'import sys; print(sys.executable)')

work=$(mktemp -d "${TMPDIR:-/tmp}/DWCXXXXXX")
socket="dwv-cores-$$"
Tmux() { tmux -L "$socket" -f /dev/null "$@"; }
trap 'Tmux kill-server >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
if [ $(( ${#work} + 13 )) -gt 79 ]; then
  echo "cores.sh: $work is too long for a DOS path; set a shorter TMPDIR" >&2
  exit 1
fi
bench=cores.sh
. "$root/bench/timing.sh"
unset DWV_SCREEN_DUMP DWV_RUN_LOG DWV_JOBS
mkdir -p "$work/scratch"

# Runs N: the rounds for an area of N archives.
Runs() { echo "${RUNS:-$([ "$1" -gt 10000 ] && echo 3 || echo 5)}"; }

# ZipArea N: the folder of N ZIPs, made on first use and kept for the
# parts after it.
ZipArea() {
  local area=$work/Z$1
  if [ ! -d "$area" ]; then
    echo "making $1 ZIPs ..." >&2
    MakeZipArea "$area" "$1" upper
  fi
  echo "$area"
}

# Warm AREA N: one run of dirweave over AREA before its first timed one
# (into warmup.times, which no line reads).
Warm() {
  [ -e "$1.warm" ] && return
  RunDescribed warmup "$1" "$2"
  touch "$1.warm"
}

# RunJobs LABEL AREA N JOBS: a timed dirweave run over AREA (RunDescribed)
# with DWV_JOBS=JOBS, or with DWV_JOBS unset when JOBS is empty; the
# directory file is kept as LABEL.lst.
RunJobs() {
  if [ -n "$4" ]; then
    DWV_JOBS=$4 RunDescribed "$1" "$2" "$3"
  else
    RunDescribed "$1" "$2" "$3"
  fi
  mv "$work/OUT.LST" "$work/$1.lst"
}

# Same A B: the directory files of A and B have to be the same bytes.
Same() {
  if ! cmp -s "$work/$1.lst" "$work/$2.lst"; then
    echo "cores.sh: the directory files of $1 and $2 differ:" >&2
    cmp "$work/$1.lst" "$work/$2.lst" >&2 || true
    exit 1
  fi
}

# Ratio A B: the median over the rounds of A's wall time over B's (line i of
# A.times against line i of B.times; a round where B took 0.00 s is left out).
Ratio() {
  paste -d ' ' "$work/$1.times" "$work/$2.times" | awk '$3 > 0 { print $1 / $3 }' | sort -g |
    awk '{ v[NR] = $1 } END { if (!NR) print "n/a"; else printf "%.3f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Header TITLE A B: a section and its column names.
Header() {
  printf '\n%s\n%-50s %4s %10s %10s %8s %12s\n' "$1" "" runs "$2 s" "$3 s" ratio "$2 KiB"
}

# Row TEXT A B: TEXT, the rounds, the median wall times of A and B, the
# median of the ratios A / B, and A's median peak memory.
Row() {
  printf '%-50s %4d %10.2f %10.2f %8s %12.0f\n' "$1" "$(wc -l < "$work/$2.times")" \
    "$(Median 1 "$work/$2.times")" "$(Median 1 "$work/$3.times")" "$(Ratio "$2" "$3")" \
    "$(Median 2 "$work/$2.times")"
}

# The ZIP peers: unzip in one process per archive, <cores> at a time (xargs
# ends with 123 when an unzip did, as each one does for the DESC.SDI no
# archive has), and python3 reading each FILE_ID.DIZ in one process.
xargs_peer='printf "%s\0" "$1"/* | xargs -0 -P "$2" -I{} unzip -p {} FILE_ID.DIZ DESC.SDI
s=$?; [ "$s" -eq 0 ] || [ "$s" -eq 123 ]'
cat > "$work/zipdiz.py" <<'PY'
import os, sys, zipfile
area = sys.argv[1]
out = sys.stdout.buffer
for name in sorted(os.listdir(area)):
    with zipfile.ZipFile(os.path.join(area, name)) as z:
        out.write(z.read("FILE_ID.DIZ"))
PY
RunXargs() { Measure "$1" "$work/scratch" sh -c "$xargs_peer" sh "$2" "$cores"; }
RunPython() { Measure "$1" "$work/scratch" "$python" "$work/zipdiz.py" "$2"; }

# CheckZipPeers AREA: the warm-up of both peers, which have to give the same
# bytes of description (every FILE_ID.DIZ once).
CheckZipPeers() {
  (cd "$work/scratch" && sh -c "$xargs_peer" sh "$1" "$cores" > "$work/xargs.out" 2>/dev/null) ||
    { echo "cores.sh: the xargs peer failed" >&2; exit 1; }
  "$python" "$work/zipdiz.py" "$1" > "$work/python.out"
  local a b
  a=$(wc -c < "$work/xargs.out"); b=$(wc -c < "$work/python.out")
  if [ "$a" -ne "$b" ] || [ "$a" -eq 0 ]; then
    echo "cores.sh: the peers read $a and $b bytes of description" >&2
    exit 1
  fi
}

PartZip() {
  Header "ZIP descriptions: A dirweave, B unzip -p in $cores processes (xargs) or python3 zipfile" A B
  local n area
  for n in "${sizes[@]}"; do
    area=$(ZipArea "$n")
    Warm "$area" "$n"
    CheckZipPeers "$area"
    for _ in $(seq "$(Runs "$n")"); do
      RunJobs "z$n-dw" "$area" "$n" ""
      RunXargs "z$n-xargs" "$area"
      RunJobs "z$n-one" "$area" "$n" 1
      RunPython "z$n-py" "$area"
    done
    Row "$n ZIPs: dirweave / xargs -P$cores unzip" "z$n-dw" "z$n-xargs"
    Row "$n ZIPs: dirweave / python3 zipfile" "z$n-dw" "z$n-py"
    Row "$n ZIPs: DWV_JOBS=1 / xargs -P$cores unzip" "z$n-one" "z$n-xargs"
    Row "$n ZIPs: DWV_JOBS=1 / python3 zipfile" "z$n-one" "z$n-py"
    Same "z$n-one" "z$n-dw"
    echo "$n ZIPs: the directory files of DWV_JOBS=1 and the default are the same (cmp)"
  done
}

# MakeHostArea DIR N FORMAT MAKER: N archives of FORMAT (ARC, PAK, ARJ or
# ZOO), each a FILE_ID.DIZ of 3-6 lines and a small document, made by the
# host tool MAKER in a stage folder (arc for ARC and PAK, which are the same
# bytes; arj; zoo) or, for MAKER "python", by zoo_area.py's writer. The
# first archive's FILE_ID.DIZ is kept beside the area as DIR.diz.
MakeHostArea() {
  python3 - "$1" "$2" "$3" "$4" "$root/bench" <<'PY'
import os, random, shutil, subprocess, sys, tempfile
area, count, fmt, maker = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
sys.path.insert(0, sys.argv[5])
os.makedirs(area, exist_ok=True)
rng = random.Random(1994)
words = "BBS door QWK mail ANSI art game utility shareware PCBoard node sysop fast new".split()
stage = tempfile.mkdtemp(dir=os.path.dirname(area))
if maker == "python":
    from zoo_area import write_zoo
else:
    add = {"arc": ["arc", "a"], "arj": ["arj", "a", "-y"], "zoo": ["zoo", "a"]}[maker]
for n in range(1, count + 1):
    lines = [" ".join(rng.choice(words) for _ in range(rng.randrange(3, 8))) for _ in range(rng.randrange(3, 7))]
    diz = ("\r\n".join(lines) + "\r\n").encode()
    doc = rng.randbytes(rng.randrange(200, 4000))
    archive = os.path.abspath(os.path.join(area, "A%07d.%s" % (n, fmt)))
    if n == 1:
        with open(area + ".diz", "wb") as f:
            f.write(diz)
    if maker == "python":
        write_zoo(archive, [("FILE_ID.DIZ", diz), ("README.DOC", doc)])
        continue
    for name, data in ("FILE_ID.DIZ", diz), ("README.DOC", doc):
        with open(os.path.join(stage, name), "wb") as f:
            f.write(data)
    subprocess.run(add + [archive, "FILE_ID.DIZ", "README.DOC"], cwd=stage, check=True,
                   stdout=subprocess.DEVNULL)
shutil.rmtree(stage)
PY
}

# ZooAdds: whether the host zoo makes archives (a build of it may only read).
ZooAdds() {
  command -v zoo >/dev/null || return 1
  local probe=$work/zooprobe ok=1
  mkdir -p "$probe"
  echo probe > "$probe/P.TXT"
  (cd "$probe" && zoo a P.ZOO P.TXT) >/dev/null 2>&1 && [ -s "$probe/P.ZOO" ] && ok=0
  rm -rf "$probe"
  return "$ok"
}

# CheckMadeZoo DIR: the first archive of a ZOO area that zoo_area.py made
# has to pass lsar's CRC test and give unar the FILE_ID.DIZ that was put in
# (DIR.diz), so that the fixture is one a real reader takes as written.
CheckMadeZoo() {
  local first=$1/A0000001.ZOO out=$work/zoocheck
  rm -rf "$out"
  mkdir "$out"
  if ! lsar -t "$first" > "$out.log" 2>&1 ||
     ! (cd "$out" && unar -q -f -D "$first" FILE_ID.DIZ) >> "$out.log" 2>&1 ||
     ! cmp -s "$out/FILE_ID.DIZ" "$1.diz"; then
    echo "cores.sh: unar does not read $first (made by bench/zoo_area.py) as written:" >&2
    cat "$out.log" >&2
    [ ! -f "$out/FILE_ID.DIZ" ] || cmp "$out/FILE_ID.DIZ" "$1.diz" >&2 || true
    exit 1
  fi
  rm -rf "$out" "$out.log"
}

# The host loop, run in the scratch folder: hostloop.sh AREA WANT TOOL
# WORDS... runs TOOL WORDS... ARCHIVE FILE_ID.DIZ DESC.SDI for each archive
# and removes what it extracted. WANT "-" for a timed run; a number for the
# warm-up, which has to find a FILE_ID.DIZ after that many archives.
cat > "$work/hostloop.sh" <<'SH'
area=$1 want=$2
shift 2
got=0
for f in "$area"/*; do
  "$@" "$f" FILE_ID.DIZ DESC.SDI >/dev/null 2>&1
  [ "$want" = - ] || [ ! -f FILE_ID.DIZ ] || got=$((got + 1))
  rm -f FILE_ID.DIZ DESC.SDI
done
[ "$want" = - ] && exit 0
[ "$got" -eq "$want" ] && [ -z "$(ls -A)" ] && exit 0
echo "hostloop.sh: $* gave $got of $want descriptions; left: $(ls -A | head -n 3)" >&2
exit 1
SH

PartHost() {
  Header "host formats, $host_count archives each: A dirweave, B the host tool once per archive" A B
  local fmt maker words area missing t tools label
  for fmt in ARC PAK ARJ ZOO; do
    label=$fmt
    case $fmt in
      ARC) maker=arc; words=(nomarch -U) ;;
      PAK) maker=arc; words=(unar -q -f -D) ;;
      ARJ) maker=arj; words=(arj e -y) ;;
      ZOO)
        # Without zoo the peer is what dirweave falls back to for ZOO: unar.
        if command -v zoo >/dev/null; then words=(zoo xSO); else words=(unar -q -f -D); fi
        maker=zoo
        ZooAdds || { maker=python; label="ZOO (made by zoo_area.py)"; }
        ;;
    esac
    tools=("$maker" "${words[0]}")
    [ "$maker" != python ] || tools=(lsar unar "${words[0]}")
    missing=$(for t in "${tools[@]}"; do command -v "$t" >/dev/null || echo "$t"; done | sort -u | paste -s -d ' ')
    if [ -n "$missing" ]; then
      printf '%-50s skipped: %s missing\n' "$fmt" "$missing"
      continue
    fi
    area=$work/H$fmt
    MakeHostArea "$area" "$host_count" "$fmt" "$maker"
    [ "$maker" != python ] || CheckMadeZoo "$area"
    RunDescribed warmup "$area" "$host_count"
    (cd "$work/scratch" && sh "$work/hostloop.sh" "$area" "$host_count" "${words[@]}") || exit 1
    for _ in $(seq "${RUNS:-5}"); do
      RunJobs "h$fmt-dw" "$area" "$host_count" ""
      Measure "h$fmt-loop" "$work/scratch" sh "$work/hostloop.sh" "$area" - "${words[@]}"
    done
    Row "$label: dirweave / ${words[0]} loop" "h$fmt-dw" "h$fmt-loop"
    rm -rf "$area" "$area.diz"
  done
}

# RunInTmux LABEL AREA N: a timed dirweave run over AREA in the only pane
# (80x25) of a private tmux server, which has to give N descriptions; the
# directory file is kept as LABEL.lst. The pane waits for the channel "go",
# runs the program under GNU time and signals "done".
RunInTmux() {
  rm -f "$work/OUT.LST" "$work/time.txt"
  cat > "$work/pane.sh" <<EOF
cd '$work'
tmux -L '$socket' wait-for go
/usr/bin/time -f '%e %M' -o '$work/time.txt' '$dirweave' '/d$2/' '/f$work/OUT.LST' 2>'$work/stderr.txt'
tmux -L '$socket' wait-for -S done
exec sleep 600
EOF
  Tmux start-server \; set -g status off \; set -g default-size 80x25 \
    \; new-session -d -x 80 -y 25 "exec /bin/sh '$work/pane.sh'" \; set -gw window-size manual
  Tmux wait-for -S go
  if ! timeout 3600 tmux -L "$socket" -f /dev/null wait-for done; then
    echo "cores.sh: the run in tmux did not end" >&2
    exit 1
  fi
  Tmux kill-server
  if [ ! -s "$work/time.txt" ] || grep -q 'non-zero status' "$work/time.txt"; then
    echo "cores.sh: the run in tmux failed:" >&2
    cat "$work/time.txt" "$work/stderr.txt" >&2
    exit 1
  fi
  tail -n 1 "$work/time.txt" >> "$work/$1.times"
  CheckDescribed "$work/OUT.LST" "$3"
  mv "$work/OUT.LST" "$work/$1.lst"
}

PartTmux() {
  local n=${sizes[-1]} area
  Header "drawing: A in an 80x25 tmux pane, B headless (default jobs)" A B
  area=$(ZipArea "$n")
  Warm "$area" "$n"
  for _ in $(seq "$(Runs "$n")"); do
    RunInTmux "t$n-tmux" "$area" "$n"
    RunJobs "t$n-headless" "$area" "$n" ""
  done
  Row "$n ZIPs: tmux 80x25 / headless" "t$n-tmux" "t$n-headless"
  Same "t$n-tmux" "t$n-headless"
  echo "$n ZIPs: the directory files in tmux and headless are the same (cmp)"
}

# RunListing LABEL AREA: a timed /i run, whose listing has one line a file.
RunListing() {
  rm -f "$work/OUT.LST"
  Measure "$1" "$work" "$dirweave" "/d$2/" "/f$work/OUT.LST" /i
  local lines
  lines=$(wc -l < "$work/OUT.LST")
  if [ "$lines" -ne "$files" ]; then
    echo "cores.sh: the listing has $lines lines, not $files" >&2
    exit 1
  fi
}

PartListing() {
  local area=$work/L
  Header "listing with /i: A dirweave, B find -printf" A B
  echo "making a file area of $files files ..." >&2
  "$root/bench/make-area.sh" "$files" "$area"
  RunListing warmup "$area"
  Measure warmup "$work" find "$area" -maxdepth 1 -type f -printf '%f %s %TD\n'
  for _ in $(seq "${RUNS:-5}"); do
    RunListing l-dw "$area"
    Measure l-find "$work" find "$area" -maxdepth 1 -type f -printf '%f %s %TD\n'
  done
  Row "$files files /i: dirweave / find -printf" l-dw l-find
  rm -rf "$area"
}

# Timed LABEL N JOBS: makes sure LABEL.times holds dirweave runs over the N
# ZIPs with DWV_JOBS=JOBS ("" unset), from the zip part or measured now.
Timed() {
  [ -s "$work/$1.times" ] && return
  local area
  area=$(ZipArea "$2")
  Warm "$area" "$2"
  for _ in $(seq "$(Runs "$2")"); do RunJobs "$1" "$area" "$2" "$3"; done
}

PartMemory() {
  local n first=${sizes[0]} last=${sizes[-1]}
  echo
  echo "peak memory of dirweave, default jobs (GNU time %M: the largest process)"
  for n in "${sizes[@]}"; do
    Timed "z$n-dw" "$n" ""
    printf '%-50s %4d %12.0f KiB\n' "$n ZIPs" "$(wc -l < "$work/z$n-dw.times")" "$(Median 2 "$work/z$n-dw.times")"
  done
  if [ "$last" != "$first" ]; then
    awk -v a="$(Median 2 "$work/z$last-dw.times")" -v b="$(Median 2 "$work/z$first-dw.times")" \
      -v t="$last / $first ZIPs: peak memory" 'BEGIN { printf "%-50s %4s %12.3f\n", t, "", a / b }'
  fi
}

PartScaling() {
  local n=${sizes[0]} last=${sizes[-1]} j area
  echo
  echo "scaling: wall time of the largest ZIP area over the smallest"
  if [ "$last" != "$n" ]; then
    for j in "" 1; do
      local tag=dw
      [ -z "$j" ] || tag=one
      Timed "z$n-$tag" "$n" "$j"
      Timed "z$last-$tag" "$last" "$j"
      awk -v a="$(Median 1 "$work/z$last-$tag.times")" -v b="$(Median 1 "$work/z$n-$tag.times")" \
        -v t="$last / $n ZIPs, ${j:+DWV_JOBS=}${j:-default jobs}" \
        'BEGIN { printf "%-50s %4s %10.2f %10.2f %8s\n", t, "", a, b, (b > 0 ? sprintf("%.3f", a / b) : "n/a") }'
    done
  else
    echo "(one size only: set SIZES to two sizes)"
  fi
  Header "DWV_JOBS on $n ZIPs: A DWV_JOBS=j, B DWV_JOBS=1" A B
  area=$(ZipArea "$n")
  Warm "$area" "$n"
  for _ in $(seq "$(Runs "$n")"); do
    for j in "${jobs_list[@]}"; do
      RunJobs "s-j$j" "$area" "$n" "$j"
    done
  done
  for j in "${jobs_list[@]}"; do
    Row "DWV_JOBS=$j / DWV_JOBS=1" "s-j$j" s-j1
    Same "s-j$j" s-j1
  done
  echo "$n ZIPs: the directory files of every DWV_JOBS setting are the same (cmp)"
}

echo "cores.sh: $dirweave, $cores processors in the affinity mask (DWV_JOBS unset means $cores)"
Wanted zip && PartZip
Wanted host && PartHost
Wanted tmux && PartTmux
Wanted listing && PartListing
Wanted memory && PartMemory
Wanted scaling && PartScaling
echo
echo "cores.sh: every run gave every archive its description"
