# Shared steps of the timing scripts (archives.sh, cores.sh,
# descriptions.sh, listing.sh), sourced once they have set $bench (their name, for messages),
# $work (their temporary folder) and $dirweave (the binary).

# Measure LABEL DIR COMMAND...: runs COMMAND headless in DIR (a new session
# without a controlling terminal, standard input from /dev/null, standard
# output thrown away) under GNU time and adds "seconds KiB" to
# $work/LABEL.times.
Measure() {
  local label=$1 dir=$2
  shift 2
  if ! (cd "$dir" && setsid -w /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" \
      </dev/null >/dev/null 2>"$work/stderr.txt"); then
    echo "$bench: $label failed:" >&2
    cat "$work/time.txt" "$work/stderr.txt" >&2
    exit 1
  fi
  tail -n 1 "$work/time.txt" >> "$work/$label.times"
}

# RunDescribed LABEL AREA N: a timed run of dirweave over AREA, which has to
# give all N archives their description.
RunDescribed() {
  local label=$1 area=$2 n=$3
  rm -f "$work/OUT.LST"
  Measure "$label" "$work" "$dirweave" "/d$area/" "/f$work/OUT.LST"
  CheckDescribed "$work/OUT.LST" "$n"
}

# CheckDescribed LIST N: the directory file LIST has to give N entries their
# description (an entry's first line without the placeholder).
CheckDescribed() {
  local described
  described=$(grep -c -v -e 'Description is unknown' -e '^ ' "$1" || true)
  if [ "$described" -ne "$2" ]; then
    echo "$bench: $described of $2 archives got their description" >&2
    exit 1
  fi
}

# MakeZipArea DIR N CASE: N ZIPs holding a FILE_ID.DIZ of 3-6 lines and a
# small document each, named A0000001.ZIP, ... (CASE=lower: a0000001.zip).
MakeZipArea() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, random, sys, zipfile
area, count, case = sys.argv[1], int(sys.argv[2]), sys.argv[3]
os.makedirs(area, exist_ok=True)
rng = random.Random(1994)
words = "BBS door QWK mail ANSI art game utility shareware PCBoard node sysop fast new".split()
for n in range(1, count + 1):
    lines = [" ".join(rng.choice(words) for _ in range(rng.randrange(3, 8))) for _ in range(rng.randrange(3, 7))]
    name = "A%07d.ZIP" % n
    if case == "lower":
        name = name.lower()
    with zipfile.ZipFile(os.path.join(area, name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("FILE_ID.DIZ", ("\r\n".join(lines) + "\r\n").encode())
        z.writestr("README.DOC", rng.randbytes(rng.randrange(200, 4000)))
PY
}

# Median COLUMN FILE: the median of one column of a times file.
Median() {
  sort -n -k "$1,$1" "$2" | awk -v c="$1" '{ v[NR] = $c }
    END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
