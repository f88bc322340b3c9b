# Shared steps of the timing scripts (archives.sh, descriptions.sh,
# listing.sh), sourced once they have set $bench (their name, for messages),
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
  local described
  described=$(grep -c -v -e 'Description is unknown' -e '^ ' "$work/OUT.LST" || true)
  if [ "$described" -ne "$n" ]; then
    echo "$bench: $described of $n archives got their description" >&2
    exit 1
  fi
}

# Median COLUMN FILE: the median of one column of a times file.
Median() {
  sort -n -k "$1,$1" "$2" | awk -v c="$1" '{ v[NR] = $c }
    END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
