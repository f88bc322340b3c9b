#!/bin/sh
# make-area.sh N DIR: makes DIR, a file area of N files with unique upper-case
# DOS 8.3 names (F0000001.ZIP, F0000002.ARJ, ...), sizes from 0 bytes to
# about 2 GB (sparse, so they cost no disk space; every 97th file is empty)
# and modification times spread over 1985-2025. Same N, same area: names,
# sizes and times come from a fixed seed. CASE=lower makes the same names in
# lower case (f0000001.zip), as uploads are named on Linux.
#
# One python3 process makes all files, so 100,000 files take a few seconds.
set -eu

if [ $# -ne 2 ]; then
  echo "usage: make-area.sh N DIR" >&2
  exit 2
fi

exec python3 - "$1" "$2" "${CASE:-upper}" <<'EOF'
import os
import random
import sys
import time

count_text, area, case = sys.argv[1], sys.argv[2], sys.argv[3]
if not count_text.isdigit() or not 0 < int(count_text) <= 9_999_999:
    sys.exit("make-area.sh: N must be a number from 1 to 9999999")
count = int(count_text)

extensions = ["ZIP", "ARJ", "LZH", "ARC", "ZOO", "PAK", "TXT", "EXE", "GIF", "DOC"]
rng = random.Random(19851)
first = time.mktime((1985, 1, 1, 0, 0, 0, 0, 0, -1))
last = time.mktime((2025, 12, 31, 23, 59, 58, 0, 0, -1))

os.makedirs(area, exist_ok=True)
for number in range(1, count + 1):
    name = "F%07d.%s" % (number, extensions[number % len(extensions)])
    if case == "lower":
        name = name.lower()
    if number % 97 == 0:
        size = 0
    elif number % 1009 == 0:
        size = rng.randrange(100_000_000, 2_000_000_000)  # nine and ten digits
    else:
        size = int(rng.lognormvariate(11, 1.6)) % 50_000_000
    path = os.path.join(area, name)
    with open(path, "wb") as handle:
        handle.truncate(size)
    stamp = rng.uniform(first, last)
    os.utime(path, (stamp, stamp))
EOF
