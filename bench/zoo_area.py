#!/usr/bin/env python3
"""zoo_area.py ARCHIVE FILE...

Writes the ZOO archive ARCHIVE holding each FILE (by its base name, which
has to be a DOS 8.3 name) stored, as `zoo a` would on a system that has zoo;
cores.sh imports write_zoo for its host part where zoo is missing.

The layout is that of ZOO 2.x: the 42-byte archive header (the text
"ZOO 2.10 Archive.^Z", the tag, the position of the first directory entry and
its negation, the version needed, no archive comment), then per member a
type 2 directory entry (56 fixed bytes and a variable part) followed by the
member's bytes, and last an entry whose "next" is 0, which ends the chain.
Every entry carries the CRC-16 of its data and the CRC-16 of the entry itself.
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from soak_area import crc16  # noqa: E402  (the CRC-16 of ARC, LZH and ZOO)

ZOO_TAG = 0xFDC4A7DC
HEADER_SIZE = 42
ENTRY_SIZE = 56  # the fixed part of a type 2 directory entry
DOS_DATE = (14 << 9) | (6 << 5) | 1  # 1994-06-01
DOS_TIME = 12 << 11  # 12:00:00
SYSTEM_DOS = 1
TZ_UNKNOWN = 127
# The variable part of each entry: no long name, no folder, the system the
# file came from, no attributes, no generations.
VARIABLE = struct.pack("<BBH", 0, 0, SYSTEM_DOS) + b"\0\0\0" + struct.pack("<BH", 0, 0)


def zoo_header():
    text = b"ZOO 2.10 Archive.\x1a".ljust(20, b"\0")
    # tag, start, -start, needs 2.0 to list, header type 1, no comment, no generations
    return text + struct.pack("<IiiBBBiHB", ZOO_TAG, HEADER_SIZE, -HEADER_SIZE, 2, 0, 1, 0, 0, 0)


def zoo_entry(name, nxt, data_pos, data):
    """The type 2 directory entry of a stored member NAME whose bytes DATA
    start at DATA_POS; NXT is where the next entry starts (0: none, the end)."""
    fname = name.encode("ascii")
    if len(fname) > 12:
        raise ValueError("not an 8.3 name: %r" % name)
    size, crc = len(data), crc16(data)

    def packed(dir_crc):
        return struct.pack("<IBBiiHHHiiBBBBiH13sHBH", ZOO_TAG, 2, 0, nxt, data_pos,
                           DOS_DATE if nxt else 0, DOS_TIME if nxt else 0, crc, size, size,
                           1, 0, 0, 0, 0, 0, fname, len(VARIABLE), TZ_UNKNOWN, dir_crc) + VARIABLE

    # The entry's own CRC is taken over the whole entry with that field 0.
    return packed(crc16(packed(0)))


def write_zoo(path, members):
    """Writes the ZOO archive PATH of MEMBERS, (name, bytes) pairs, stored."""
    out = bytearray(zoo_header())
    for name, data in members:
        data_pos = len(out) + ENTRY_SIZE + len(VARIABLE)
        out += zoo_entry(name, data_pos + len(data), data_pos, data)
        out += data
    out += zoo_entry("", 0, 0, b"")
    with open(path, "wb") as f:
        f.write(out)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    members = []
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            members.append((os.path.basename(path), f.read()))
    write_zoo(sys.argv[1], members)


if __name__ == "__main__":
    main()
