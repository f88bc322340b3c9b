#!/bin/sh
# Rebuilds the sample file area examples/files/ from the plain texts in
# examples/src/, with the real archivers: Info-ZIP zip, arj and jlha (the Java
# LHA of jlha-utils). The texts are kept with LF line ends; they go into the
# archives with CR LF line ends, as DOS editors wrote them. Every archive is
# read back with an independent tool (unzip, arj, lhasa) and compared.
#
# Needs: apt-get install zip unzip arj jlha-utils lhasa
set -eu

here=$(cd "$(dirname "$0")" && pwd)
src=$here/src
out=$here/files

for tool in zip unzip arj jlha lhasa; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "make-files.sh: $tool is missing (apt-get install zip unzip arj jlha-utils lhasa)" >&2
    exit 1
  fi
done

# Fixed time zone and dates, so that the stored DOS times do not depend on
# the machine or the day.
export TZ=UTC LC_ALL=C

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
trap 'exit 1' INT TERM

# stage_texts NAME DATE FILE...: copies the texts src/NAME/FILE into a fresh
# staging folder with CR LF line ends and gives each the date DATE.
stage_texts() {
  name=$1 date=$2
  shift 2
  rm -rf "${stage:?}/$name"
  mkdir "$stage/$name"
  for file in "$@"; do
    sed 's/$/\r/' "$src/$name/$file" > "$stage/$name/$file"
    touch -d "$date" "$stage/$name/$file"
  done
}

# check_extracted NAME READER...: runs the reader command in an empty folder,
# where it unpacks the archive, and compares every staged file of NAME with
# what came out, byte for byte.
check_extracted() {
  name=$1
  shift
  rm -rf "${stage:?}/check"
  mkdir "$stage/check"
  (cd "$stage/check" && "$@" >/dev/null)
  for file in "$stage/$name"/*; do
    # lhasa writes the names of a DOS archive in lower case.
    got=$(find "$stage/check" -maxdepth 1 -iname "${file##*/}")
    if [ -z "$got" ] || ! cmp -s "$file" "$got"; then
      echo "make-files.sh: '$*' does not give back ${file##*/}" >&2
      exit 1
    fi
  done
}

mkdir -p "$out"

# ZIP archives: -X leaves out the Unix extra fields, -D the folder entries,
# so the archives look like the ones PKZIP made.
make_zip() {
  archive=$1 name=$2 date=$3
  shift 3
  stage_texts "$name" "$date" "$@"
  rm -f "$out/$archive"
  (cd "$stage/$name" && zip -q -X -D -9 "$out/$archive" "$@")
  check_extracted "$name" unzip -q "$out/$archive"
  touch -d "$date" "$out/$archive"
}

make_zip TOOLKIT.ZIP TOOLKIT "1994-03-12 21:40" FILE_ID.DIZ TOOLKIT.DOC INSTALL.BAT
make_zip SDIONLY.ZIP SDIONLY "1995-07-04 10:05" DESC.SDI
make_zip BOTHDESC.ZIP BOTHDESC "1994-12-20 23:15" FILE_ID.DIZ DESC.SDI ARTPAK7.NFO
make_zip NODESC.ZIP NODESC "1993-05-30 18:00" CHESS.DOC CHESS.BAT

# ARJ archive, in arj's DOS compatibility mode (-2d), without paths (-e).
# Its FILE_ID.DIZ ends with an end-of-file mark (character 26) after the
# last line end, as COPY CON and many DOS editors left it.
stage_texts UTILS "1992-03-07 09:30" FILE_ID.DIZ DISKMATE.DOC
printf '\032' >> "$stage/UTILS/FILE_ID.DIZ"
touch -d "1992-03-07 09:30" "$stage/UTILS/FILE_ID.DIZ"
rm -f "$out/UTILS.ARJ"
(cd "$stage/UTILS" && arj a -2d -e -i -y "$out/UTILS.ARJ" FILE_ID.DIZ DISKMATE.DOC >/dev/null)
check_extracted UTILS arj e -i -y "$out/UTILS.ARJ"
touch -d "1992-03-07 09:30" "$out/UTILS.ARJ"

# LZH archive made with jlha, with level-1 headers as LHA 2.x for DOS wrote
# them, read back with lhasa (which shows DOS names in lower case).
stage_texts GAMES "1993-11-02 16:20" FILE_ID.DIZ STARFALL.DOC
rm -f "$out/GAMES.LZH"
(cd "$stage/GAMES" && jlha a1q "$out/GAMES.LZH" FILE_ID.DIZ STARFALL.DOC >/dev/null)
lhasa l "$out/GAMES.LZH" | grep -qi 'FILE_ID.DIZ' || {
  echo "make-files.sh: lhasa does not list FILE_ID.DIZ in GAMES.LZH" >&2
  exit 1
}
check_extracted GAMES lhasa xq "$out/GAMES.LZH"
touch -d "1993-11-02 16:20" "$out/GAMES.LZH"

# A plain text file, not an archive.
sed 's/$/\r/' "$src/README.TXT" > "$out/README.TXT"
touch -d "1996-01-15 08:00" "$out/README.TXT"

ls -l "$out"
