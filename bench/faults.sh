#!/usr/bin/env bash
# faults.sh [SIGNAL_RUNS]: fault runs of build/dirweave over a file area of a
# few hundred real archives (python zipfile, arj), each proving that a run
# cut short leaves whole entries only, no DWVTEMP and no process behind:
#
#  (a) full disk: the directory file on a 16 KiB tmpfs (as root; otherwise a
#      16 KiB RLIMIT_FSIZE with SIGXFSZ ignored): "Runtime error 101 at
#      XXXX:XXXX.", exit code 101, the earlier content and whole entries only.
#  (b) the directory file's file system turning read-only part-way (ext4 on a
#      loop device, errors=remount-ro, an error triggered through sysfs while
#      the run goes: exit code 150), and a tmpfs filled up part-way by another
#      process (exit code 101). Root only.
#  (c) a hanging archiver: fake arj, unar, nomarch, lhasa and unzip that sleep
#      600 s first on PATH, DWV_COMMAND_TIMEOUT=2: the archives they would
#      have read get the placeholder, the others their description, exit 0,
#      no sleeping process left.
#  (d) SIGTERM and SIGINT at random moments, SIGNAL_RUNS runs (default 50),
#      every fifth one in tmux with Ctrl-C typed; half of them setting the
#      comment (/c). A signal that finds an archiver running ends it and the
#      run, as one between files does: exit code 255 (0 when the run had
#      ended), the earlier content of the directory file and whole entries
#      only, each with the description its archive holds (the entry whose
#      archiver the signal cut is not written at all), no DWVTEMP, no
#      process left, no archive damaged and no stray file in the area, and in
#      tmux the terminal's echo and icanon back on.
#
# Closes with "N passed, N failed, N skipped"; exit 1 when one failed. The
# work folder is removed unless KEEP=1 or something failed. SEED=n fixes the
# random moments. DIRWEAVE=path picks the binary.
set -uo pipefail

signal_runs=${1:-50}
root=$(cd "$(dirname "$0")/.." && pwd)
dirweave=${DIRWEAVE:-$root/build/dirweave}
check=$root/bench/soak_check.py
[ -x "$dirweave" ] || { echo "faults.sh: build first (scripts/setup)" >&2; exit 1; }
for tool in python3 zip arj setsid; do
  command -v "$tool" >/dev/null || { echo "faults.sh: $tool is missing" >&2; exit 1; }
done
export TZ=${TZ:-UTC}
RANDOM=${SEED:-$$}
work=$(mktemp -d "${TMPDIR:-/tmp}/DWFXXXXXX")
keep=${KEEP:-0}
mounts=()
cleanup() {
  local m
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null; done
  if [ "$keep" = 1 ]; then echo "faults.sh: work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
passed=0 failed=0 skipped=0
Pass() { passed=$((passed + 1)); echo "faults: $1: PASS${2:+ ($2)}"; }
Fail() { failed=$((failed + 1)); keep=1; echo "faults: $1: FAIL: $2"; }
Skip() { skipped=$((skipped + 1)); echo "faults: $1: SKIP: $2"; }
is_root=0
[ "$(id -u)" = 0 ] && is_root=1

# The area: 400 ZIP archives with descriptions of 1 to 8 lines, 40 ARJ, a
# few without description and some plain files.
area=$work/AREA
python3 - "$area" <<'EOF'
import os, random, subprocess, sys, tempfile, zipfile
area = sys.argv[1]
os.makedirs(area)
rng = random.Random(7)
words = "BBS door QWK mail ANSI art game utility shareware PCBoard node sysop".split()
def diz():
    return b"".join((" ".join(rng.choice(words) for _ in range(rng.randrange(2, 9))) + "\r\n").encode()
                    for _ in range(rng.randrange(1, 9)))
for n in range(1, 401):
    with zipfile.ZipFile(os.path.join(area, "Z%05d.ZIP" % n), "w", zipfile.ZIP_DEFLATED) as z:
        if n % 20:
            z.writestr("FILE_ID.DIZ", diz())
        z.writestr("README.DOC", os.urandom(rng.randrange(100, 3000)))
stage = tempfile.mkdtemp(dir=os.path.dirname(area))
for n in range(1, 41):
    for name, data in (("FILE_ID.DIZ", diz()), ("README.DOC", os.urandom(500))):
        with open(os.path.join(stage, name), "wb") as f:
            f.write(data)
    subprocess.run(["arj", "a", "-y", os.path.join(area, "J%05d.ARJ" % n), "FILE_ID.DIZ", "README.DOC"],
                   cwd=stage, check=True, stdout=subprocess.DEVNULL)
for name in os.listdir(stage):
    os.remove(os.path.join(stage, name))
os.rmdir(stage)
for n in range(1, 21):
    with open(os.path.join(area, "P%05d.TXT" % n), "wb") as f:
        f.write(b"plain text\r\n" * n)
EOF
total=$(ls "$area" | wc -l)
printf 'Earlier content of the directory file: a line\r\nand another one, kept as it is\r\n' > "$work/EARLIER.TXT"
echo "faults.sh: area of $total files in $work"

# RunFolder NAME: a fresh empty run folder.
RunFolder() { rm -rf "$work/$1"; mkdir -p "$work/$1"; echo "$work/$1"; }

# Common ending checks of one run: no DWVTEMP or other stray file in the run
# folder, no process left. Prints the problems; returns 1 when there is one.
Leftovers() {
  local run=$1 list=${2:-} bad=0 n
  for n in $(ls -A "$run"); do
    [ "$n" = "$list" ] && continue
    echo "left in the run folder: $n $(cd "$run" && find "$n" -mindepth 1 | head -5 | tr '\n' ' ')"
    bad=1
  done
  sleep 0.3
  python3 "$check" procs "$work" || bad=1
  return $bad
}

# Launch PROGRAM ARGS...: execs PROGRAM in a session of its own with SIGINT,
# SIGPIPE and SIGXFSZ at their defaults. A background job of a shell without
# job control starts with SIGINT ignored, and dirweave keeps a signal that it
# was started with ignored, so a plain `setsid prog &` could never be
# interrupted.
Launch() {
  exec python3 -c 'import os, signal, sys
for s in (signal.SIGINT, signal.SIGPIPE, signal.SIGXFSZ, signal.SIGTERM, signal.SIGHUP):
    signal.signal(s, signal.SIG_DFL)
os.setsid()
os.execvp(sys.argv[1], sys.argv[1:])' "$@"
}

# StartRun RUNFOLDER LISTFILE [ENV=VALUE...] -- ARGS...: starts dirweave headless in
# the background (its own session, stdin /dev/null); sets $pid.
StartRun() {
  local run=$1 list=$2
  shift 2
  local envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  ( cd "$run" && export "${envs[@]}" && Launch "$dirweave" "/d$area/" "/f$list" "$@" \
      </dev/null >"$run.stdout" 2>"$run.stderr" ) &
  pid=$!
}

IsReport() { grep -aqE "^Runtime error $1 at [0-9A-F]{4}:[0-9A-F]{4}\."$'\r'"?\$" "$2"; }

# ---------------------------------------------------------------------------
# (a) full disk
python3 "$check" entries "$area" "$work/entries.pkl"
run=$(RunFolder RUNA)
if [ $is_root = 1 ]; then
  mnt=$work/FULL
  mkdir -p "$mnt"
  if mount -t tmpfs -o size=16k tmpfs "$mnt"; then
    mounts+=("$mnt")
    cp "$work/EARLIER.TXT" "$mnt/OUT.LST"
    StartRun "$run" "$mnt/OUT.LST" DWV_A=1 --
    wait $pid
    code=$?
    problems=$(
      [ $code = 101 ] || echo "exit code $code, want 101"
      IsReport 101 "$run.stdout" || echo "no run-time error 101 report on standard output: $(tail -c 200 "$run.stdout" | tr -d '\0')"
      python3 "$check" partial --entries "$work/entries.pkl" --listing "$mnt/OUT.LST" --prefix "$work/EARLIER.TXT" \
        --require-some >"$work/a.partial" || cat "$work/a.partial"
      Leftovers "$run")
    if [ -z "$problems" ]; then Pass "(a) full disk (tmpfs)" "$(cat "$work/a.partial")"; else Fail "(a) full disk (tmpfs)" "$problems"; fi
    umount "$mnt"
    mounts=()
  else
    Skip "(a) full disk (tmpfs)" "mount failed"
  fi
else
  cp "$work/EARLIER.TXT" "$work/OUTA.LST"
  ( cd "$run" && trap '' XFSZ && ulimit -f 16 && exec setsid "$dirweave" "/d$area/" "/f$work/OUTA.LST" \
      </dev/null >"$run.stdout" 2>"$run.stderr" )
  code=$?
  problems=$(
    [ $code = 101 ] || echo "exit code $code, want 101"
    IsReport 101 "$run.stdout" || echo "no run-time error 101 report on standard output"
    python3 "$check" partial --entries "$work/entries.pkl" --listing "$work/OUTA.LST" --prefix "$work/EARLIER.TXT" \
      --require-some >"$work/a.partial" || cat "$work/a.partial"
    Leftovers "$run")
  if [ -z "$problems" ]; then Pass "(a) full disk (file size limit)" "$(cat "$work/a.partial")"; else Fail "(a) full disk (file size limit)" "$problems"; fi
fi

# ---------------------------------------------------------------------------
# (b) read-only part-way, full part-way. The run log tells how far the run is.
WaitForLog() {  # LOG LINES PID: until the log has LINES lines or the run ended
  local i
  for i in $(seq 1 600); do
    [ -f "$1" ] && [ "$(wc -l <"$1")" -ge "$2" ] && return 0
    kill -0 "$3" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
if [ $is_root = 1 ] && command -v mkfs.ext4 >/dev/null && command -v losetup >/dev/null; then
  img=$work/ro.img
  mnt=$work/ROFS
  mkdir -p "$mnt"
  truncate -s 16M "$img"
  if mkfs.ext4 -q -F "$img" && mount -o loop,errors=remount-ro "$img" "$mnt"; then
    mounts+=("$mnt")
    dev=$(basename "$(findmnt -n -o SOURCE "$mnt")")
    cp "$work/EARLIER.TXT" "$mnt/OUT.LST"
    run=$(RunFolder RUNB1)
    StartRun "$run" "$mnt/OUT.LST" "DWV_RUN_LOG=$work/b1.log" --
    if WaitForLog "$work/b1.log" 150 $pid; then
      echo "faults.sh" > "/sys/fs/ext4/$dev/trigger_fs_error"
      wait $pid
      code=$?
      problems=$(
        findmnt -n -o OPTIONS "$mnt" | grep -qE '^ro|emergency_ro' || echo "the file system did not turn read-only"
        [ $code = 150 ] || echo "exit code $code, want 150 (write-protected)"
        IsReport 150 "$run.stdout" || echo "no run-time error 150 report: $(tail -c 200 "$run.stdout" | tr -d '\0')"
        python3 "$check" partial --entries "$work/entries.pkl" --listing "$mnt/OUT.LST" --prefix "$work/EARLIER.TXT" \
          >"$work/b1.partial" || cat "$work/b1.partial"
        Leftovers "$run")
      if [ -z "$problems" ]; then Pass "(b) read-only part-way" "$(cat "$work/b1.partial")"; else Fail "(b) read-only part-way" "$problems"; fi
    else
      wait $pid
      Fail "(b) read-only part-way" "the run ended (exit $?) before 150 files were logged"
    fi
    umount "$mnt"
    mounts=()
  else
    Skip "(b) read-only part-way" "no ext4 loop mount"
  fi
else
  Skip "(b) read-only part-way" "needs root, mkfs.ext4 and losetup"
fi
if [ $is_root = 1 ]; then
  mnt=$work/FILL
  mkdir -p "$mnt"
  if mount -t tmpfs -o size=1m tmpfs "$mnt"; then
    mounts+=("$mnt")
    cp "$work/EARLIER.TXT" "$mnt/OUT.LST"
    run=$(RunFolder RUNB2)
    StartRun "$run" "$mnt/OUT.LST" "DWV_RUN_LOG=$work/b2.log" --
    if WaitForLog "$work/b2.log" 150 $pid; then
      dd if=/dev/zero of="$mnt/FILLER" bs=4k 2>/dev/null
      wait $pid
      code=$?
      rm -f "$mnt/FILLER"
      problems=$(
        [ $code = 101 ] || echo "exit code $code, want 101"
        IsReport 101 "$run.stdout" || echo "no run-time error 101 report: $(tail -c 200 "$run.stdout" | tr -d '\0')"
        python3 "$check" partial --entries "$work/entries.pkl" --listing "$mnt/OUT.LST" --prefix "$work/EARLIER.TXT" \
          --require-some >"$work/b2.partial" || cat "$work/b2.partial"
        Leftovers "$run")
      if [ -z "$problems" ]; then Pass "(b) full part-way" "$(cat "$work/b2.partial")"; else Fail "(b) full part-way" "$problems"; fi
    else
      wait $pid
      Fail "(b) full part-way" "the run ended (exit $?) before 150 files were logged"
    fi
    umount "$mnt"
    mounts=()
  else
    Skip "(b) full part-way" "mount failed"
  fi
else
  Skip "(b) full part-way" "needs root"
fi

# ---------------------------------------------------------------------------
# (c) a hanging archiver
fake=$work/FAKE
mkdir -p "$fake"
for tool in arj unar nomarch lhasa unzip lsar; do
  printf '#!/bin/sh\nexec sleep 600.25\n' > "$fake/$tool"
  chmod +x "$fake/$tool"
done
small=$work/SMALL
mkdir -p "$small"
cp "$area"/Z0000[1-3].ZIP "$area"/J0000[1-2].ARJ "$area/P00001.TXT" "$small/"
python3 "$check" entries "$small" "$work/small.pkl" --placeholder-ext ARJ
run=$(RunFolder RUNC)
( cd "$run" && PATH="$fake:$PATH" DWV_COMMAND_TIMEOUT=2 exec setsid "$dirweave" "/d$small/" /fOUT.LST \
    </dev/null >"$run.stdout" 2>"$run.stderr" ) &
pid=$!
for i in $(seq 1 1200); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then
  kill -KILL -- -$pid 2>/dev/null; kill -KILL $pid 2>/dev/null
  wait $pid
  Fail "(c) hanging archiver" "the run had not ended after 120 s with DWV_COMMAND_TIMEOUT=2"
else
  wait $pid
  code=$?
  problems=$(
    [ $code = 0 ] || echo "exit code $code, want 0"
    python3 "$check" partial --entries "$work/small.pkl" --listing "$run/OUT.LST" --require-all \
      >"$work/c.partial" || cat "$work/c.partial"
    Leftovers "$run" OUT.LST
    ps -eo pid,args | grep '[s]leep 600.25' | sed 's/^/left behind: /')
  if [ -z "$problems" ]; then Pass "(c) hanging archiver" "$(cat "$work/c.partial")"; else Fail "(c) hanging archiver" "$problems"; fi
fi

# ---------------------------------------------------------------------------
# (d) SIGTERM and SIGINT at random moments
cp "$work/EARLIER.TXT" "$work/full.LST"
run=$(RunFolder RUND0)
start=$(date +%s%N)
( cd "$run" && exec setsid "$dirweave" "/d$area/" "/f$work/full.LST" </dev/null >/dev/null 2>&1 )
full_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "faults.sh: one whole run over $total files takes $full_ms ms"
printf '\033[1mSIGNAL TEST COMMENT\033[0m\r\n' > "$work/CMT.TXT"
tmux_ok=0
command -v tmux >/dev/null && tmux_ok=1
d_pass=0
d_fail=0
d_ended=0
declare -A by_how=()
for n in $(seq 1 "$signal_runs"); do
  run=$(RunFolder "RUND$n")
  cp "$work/EARLIER.TXT" "$run/OUT.LST"
  python3 "$check" snapshot "$area" "$work/d.before.pkl"
  python3 "$check" entries "$area" "$work/d.entries.pkl"
  copt=()
  [ $((n % 2)) = 0 ] && copt=("/c$work/CMT.TXT")
  delay=$(( RANDOM * (full_ms * 11 / 10 + 1) / 32768 ))
  log=$work/d$n.log
  rm -f "$log"
  if [ $tmux_ok = 1 ] && [ $((n % 5)) = 0 ]; then
    how=tmux-ctrl-c
    sock=dwf$$n
    # bash, not sh: a shell that gets the Ctrl-C too goes on when its
    # program ended by exit code rather than by the signal.
    cat > "$run.sh" <<EOF
#!/usr/bin/env bash
cd "$run"
DWV_RUN_LOG="$log" "$dirweave" "/d$area/" /fOUT.LST ${copt[*]:-}
echo \$? > "$run.exit"
stty -a > "$run.stty"
cd /
exec sleep 60
EOF
    chmod +x "$run.sh"
    tmux -L "$sock" -f /dev/null new-session -d -x 80 -y 25 "$run.sh"
    sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
    tmux -L "$sock" send-keys C-c
    ended=0
    grep -q '^Listed ' "$log" 2>/dev/null && ended=1
    for i in $(seq 1 600); do [ -s "$run.stty" ] && break; sleep 0.1; done
    code=$(cat "$run.exit" 2>/dev/null || echo none)
    tmux -L "$sock" kill-server 2>/dev/null
  else
    sig=TERM
    [ $((n % 2)) = 1 ] && sig=INT
    how=SIG$sig
    StartRun "$run" OUT.LST "DWV_RUN_LOG=$log" -- "${copt[@]}"
    # The moment counts from when dirweave itself runs, not its launcher.
    for i in $(seq 1 200); do
      [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$dirweave")" ] && break
      sleep 0.01
    done
    sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
    kill -s $sig $pid 2>/dev/null
    # Whether the run had finished its listing when the signal went out.
    ended=0
    grep -q '^Listed ' "$log" 2>/dev/null && ended=1
    wait $pid
    code=$?
  fi
  # Every signal ends the run (255), also one that finds an archiver
  # running: that archiver's file gets no entry, never the placeholder.
  problems=$(
    if [ "$code" != 255 ] && ! { [ "$code" = 0 ] && [ $ended = 1 ]; }; then
      echo "exit code $code after $how at $delay ms (run ended: $ended)"
    fi
    python3 "$check" partial --entries "$work/d.entries.pkl" --listing "$run/OUT.LST" --prefix "$work/EARLIER.TXT" \
      >"$work/d.partial" || cat "$work/d.partial"
    Leftovers "$run" OUT.LST
    if [ "$how" = tmux-ctrl-c ]; then
      if [ ! -s "$run.stty" ]; then echo "no stty output"
      elif ! grep -qw -- 'icanon' "$run.stty" || grep -qw -- '-icanon' "$run.stty" || grep -qw -- '-echo' "$run.stty"; then
        echo "terminal mode not restored: $(grep -oE -- '-?(icanon|echo)\b' "$run.stty" | tr '\n' ' ')"
      fi
    fi
    python3 "$check" snapshot "$area" "$work/d.after.pkl"
    python3 - "$work/d.before.pkl" "$work/d.after.pkl" "$work/CMT.TXT" "$check" <<'EOF'
import importlib.util, pickle, sys
spec = importlib.util.spec_from_file_location("soak_check", sys.argv[4])
c = importlib.util.module_from_spec(spec)
spec.loader.exec_module(c)
before, after = (pickle.load(open(p, "rb")) for p in sys.argv[1:3])
comment = open(sys.argv[3], "rb").read()
for host in sorted(set(before) | set(after)):
    if host not in after:
        print("gone from the area: %r" % host)
    elif host not in before:
        print("stray file in the area: %r" % host)
    elif after[host].get("sha") != before[host].get("sha"):
        b, a = before[host], after[host]
        if "zip_prefix" in b:
            if a.get("zip_prefix") != b["zip_prefix"] or a.get("zip") != "ok" or a.get("zip_comment") != comment:
                print("ZIP damaged or wrongly changed: %r" % host)
        elif "arj_members" in b:
            if a.get("arj_members") != b["arj_members"] or a.get("arj_test") != 0 or a.get("arj_comment") != c.arj_comment_for(sys.argv[3]):
                print("ARJ damaged or wrongly changed: %r" % host)
        else:
            print("changed: %r" % host)
EOF
  )
  [ $ended = 1 ] && d_ended=$((d_ended + 1))
  if [ -z "$problems" ]; then
    d_pass=$((d_pass + 1))
    by_how[$how]="${by_how[$how]:-0 0}"
    by_how[$how]="$(( ${by_how[$how]% *} + 1 )) ${by_how[$how]#* }"
  else
    d_fail=$((d_fail + 1))
    by_how[$how]="${by_how[$how]:-0 0}"
    by_how[$how]="${by_how[$how]% *} $(( ${by_how[$how]#* } + 1 ))"
    echo "faults: (d) run $n ($how at $delay ms${copt:+, /c}): $problems" | head -20
  fi
  rm -rf "$run" "$run.sh" "$run.stdout" "$run.stderr" "$run.exit" "$run.stty"
done
for how in "${!by_how[@]}"; do
  echo "faults: (d) $how: ${by_how[$how]% *} passed, ${by_how[$how]#* } failed"
done
if [ "$signal_runs" -gt 0 ]; then
  if [ $d_fail = 0 ]; then
    Pass "(d) SIGTERM/SIGINT/Ctrl-C" "$d_pass of $signal_runs runs, $d_ended of them had already ended"
  else
    Fail "(d) SIGTERM/SIGINT/Ctrl-C" "$d_fail of $signal_runs runs failed"
  fi
fi

echo "$passed passed, $failed failed, $skipped skipped"
[ $failed = 0 ]
