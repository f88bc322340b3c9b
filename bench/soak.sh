#!/usr/bin/env bash
# soak.sh [N]: the proof run under load and hostile input. Makes a file area
# of N files (default 20000; bench/soak_area.py) mixing every archive format
# the extraction stand-ins read, damaged archives, hostile names and hostile
# members, then lists it twice headless with build/dirweave:
#   run 1: /d<area>/ /fRUN1.LST /cSOAKCMT.TXT   (every ZIP and ARJ gets the comment)
#   run 2: /d<area>/ /fRUN2.LST /cNONE          (and loses it again)
# and after each run bench/soak_check.py, reading the area on its own (never
# through dwvcmd), proves: every DOS file listed exactly once, in order, with
# its name, size, date (as before that run's comment change) and
# description; no other name listed; exit code 0 and "Done!" on the final
# screen; no DWVTEMP, no stray file in the run folder, the work folder or
# the area, nothing written through traversal or absolute members, no
# process left; every ZIP and ARJ with its members intact and the comment
# set, then removed; every other file byte for byte as it was.
#
# Prints wall time and peak memory (GNU time: '%e %M') of each run. Exit 0
# when both checks pass. The work folder is removed unless KEEP=1 or a check
# failed (then its path is printed).
#
# DIRWEAVE=path picks the binary; TMPDIR must be short (DOS paths are cut at
# 79 characters).
set -euo pipefail

count=${1:-20000}
root=$(cd "$(dirname "$0")/.." && pwd)
dirweave=${DIRWEAVE:-$root/build/dirweave}
[ -x "$dirweave" ] || { echo "soak.sh: build first (scripts/setup)" >&2; exit 1; }
for tool in /usr/bin/time setsid python3 zip unzip arj lhasa; do
  command -v "$tool" >/dev/null || { echo "soak.sh: $tool is missing" >&2; exit 1; }
done

export TZ=${TZ:-UTC}
work=$(mktemp -d "${TMPDIR:-/tmp}/DWSXXXXXX")
keep=${KEEP:-0}
cleanup() {
  if [ "$keep" = 1 ]; then echo "soak.sh: work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
area=$work/AREA
run=$work/RUN
trap_dir=$work/TRAP
mkdir -p "$run"
if [ $(( ${#area} + 5 )) -gt 79 ]; then
  echo "soak.sh: $area is too long for a DOS path; set a shorter TMPDIR" >&2
  exit 1
fi
tmp_diz_existed=()
[ -e /tmp/FILE_ID.DIZ ] && tmp_diz_existed=(--tmp-diz-existed)

start=$(date +%s)
python3 "$root/bench/soak_area.py" "$area" "$trap_dir" "$work/manifest.json" "$count"
echo "soak.sh: area made in $(( $(date +%s) - start )) s"
python3 "$root/bench/soak_check.py" expect "$work/manifest.json" "$area" "$work/expect.pkl"
python3 "$root/bench/soak_check.py" snapshot "$area" "$work/before1.pkl"

# The comment: CP437 art, ESC codes and CR LF, as BBS comments are.
printf '\033[1;33m\333\333\262\261\260 SOAK RUN \260\261\262\333\333\033[0m\r\n\311\315\315\315\273 uploaded to the soak BBS \311\315\315\315\273\r\n' \
  > "$run/SOAKCMT.TXT"

unset DWV_SCREEN_DUMP DWV_RUN_LOG
failed=0
# Run LABEL LISTFILE COMMENTOPTION: one headless run in the run folder.
Run() {
  local label=$1 list=$2 copt=$3 code=0
  ( cd "$run" && DWV_SCREEN_DUMP="$work/$label.screen" DWV_RUN_LOG="$work/$label.log" setsid -w /usr/bin/time -f '%e %M' -o "$work/$label.time" \
      "$dirweave" "/d$area/" "/f$list" "$copt" </dev/null >"$work/$label.stdout" 2>"$work/$label.stderr" ) || code=$?
  read -r secs kib < <(tail -n 1 "$work/$label.time")
  echo "soak.sh: $label: $count files, exit $code, ${secs} s wall, peak memory ${kib} KiB"
  echo "$code" > "$work/$label.exit"
}
Check() {
  local label=$1 list=$2 before=$3 after=$4
  shift 4
  python3 "$root/bench/soak_check.py" check --label "$label" --expect "$work/expect.pkl" \
    --before "$work/$before" --after-out "$work/$after" --listing "$run/$list" \
    --area "$area" --trap "$trap_dir" --run-dir "$run" --allow SOAKCMT.TXT --allow RUN1.LST --allow RUN2.LST \
    --work "$work" --work-allow AREA --work-allow RUN --work-allow TRAP --work-allow manifest.json \
    $(for f in expect.pkl before1.pkl after1.pkl after2.pkl run1.time run1.screen run1.stdout run1.stderr run1.exit \
          run1.log run2.time run2.screen run2.stdout run2.stderr run2.exit run2.log; do printf -- '--work-allow %s ' "$f"; done) \
    --exit "$(cat "$work/$label.exit")" --screen "$work/$label.screen" "${tmp_diz_existed[@]}" "$@" || failed=1
}

# CheckLog LABEL LIST: the run log names every entry of the listing once, in
# its order, says for each how its description came about as the listing
# shows it, names every host file of the area that is not listed and why,
# and sums up with the listing's own counts.
CheckLog() {
  python3 "$root/bench/soak_check.py" log --label "$1" --log "$work/$1.log" --listing "$run/$2" \
    --area "$area" || failed=1
}

Run run1 RUN1.LST /cSOAKCMT.TXT
Check run1 RUN1.LST before1.pkl after1.pkl --comment-file "$run/SOAKCMT.TXT"
CheckLog run1 RUN1.LST
Run run2 RUN2.LST /cNONE
Check run2 RUN2.LST after1.pkl after2.pkl --comment-none
CheckLog run2 RUN2.LST

if [ "$failed" != 0 ]; then
  keep=1
  echo "soak.sh: FAILED"
  exit 1
fi
echo "soak.sh: both runs passed"
