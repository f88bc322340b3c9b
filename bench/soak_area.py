#!/usr/bin/env python3
"""soak_area.py AREA TRAP MANIFEST [COUNT]

Makes the soak file area AREA: COUNT files (default 20000) mixing every
archive format the extraction stand-ins read, written by real tools where the
machine has them (python's zipfile, Info-ZIP zip, arj, jlha) and, for the
formats without a writer here (stored LZH, ARC, PAK, ZOO), by this script
from the formats' documented layouts; plus files without a description,
plain files, damaged archives, hostile names and hostile members.

TRAP is a folder outside the area: a hostile member that names an absolute
path points into it, and the mtree text points at its SECRET.TXT, so the
checker can see that nothing was written there or read from there.

MANIFEST (JSON) records, per host name, what the generator meant: the DOS
name it must be listed under (or none), the description it put in, whether
the archive is one whose comment must change. soak_check.py does not take
the expected listing from it: it reads the archives on its own and only
reports where its reading and the generator's intent part.
"""

import concurrent.futures
import hashlib
import io
import json
import os
import random
import shutil
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile
import zlib

PLACEHOLDER = None  # in the manifest: the entry must get the placeholder
CAP = 1 << 20

WORDS = ("BBS door QWK mail ANSI art game utility shareware PCBoard node sysop fast new "
         "v2.1 (C) 1994 upload registered FOSSIL modem 14.4k zmodem doors ratio").split()


# ----------------------------------------------------------------------------
# CRC-16 as ARC, LZH and ZOO use it (polynomial 0xA001, reflected, start 0).

def _crc16_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
        table.append(c)
    return table


CRC16 = _crc16_table()


def crc16(data):
    c = 0
    for b in data:
        c = (c >> 8) ^ CRC16[(c ^ b) & 0xFF]
    return c


def dos_stamp(t):
    lt = time.localtime(t)
    date = ((lt.tm_year - 1980) << 9) | (lt.tm_mon << 5) | lt.tm_mday
    tim = (lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec // 2)
    return date, tim


STAMP = time.mktime((1994, 6, 1, 12, 0, 0, 0, 0, -1))


# ----------------------------------------------------------------------------
# Stored archives written from their layouts.

def write_arc(path, members, end=True):
    """ARC (and PAK, whose layout is the same): marker 26, method 2 (stored),
    name in 13 bytes, packed size, DOS date and time, CRC-16, size; the data;
    marker 26 + method 0 ends the archive."""
    date, tim = dos_stamp(STAMP)
    out = bytearray()
    for name, data in members:
        raw = name.encode("ascii")[:12].ljust(13, b"\0")
        out += bytes([26, 2]) + raw + struct.pack("<IHHHI", len(data), date, tim, crc16(data), len(data)) + data
    if end:
        out += bytes([26, 0])
    with open(path, "wb") as f:
        f.write(out)


def lzh_level0(name, data):
    date, tim = dos_stamp(STAMP)
    raw = name.encode("latin-1")
    body = b"-lh0-" + struct.pack("<IIHHBB", len(data), len(data), tim, date, 0x20, 0) + bytes([len(raw)]) + raw
    body += struct.pack("<H", crc16(data))
    return bytes([len(body), sum(body) & 0xFF]) + body + data


def lzh_level2(name, data, mode=0o100644, dirname=None):
    """Level-2 header: the name, an optional directory, the Unix mode, the
    header CRC in the common extended header."""
    ext = []
    ext.append(b"\x01" + name.encode("latin-1"))
    if dirname is not None:
        ext.append(b"\x02" + dirname.encode("latin-1").replace(b"/", b"\xff") + b"\xff")
    ext.append(b"\x50" + struct.pack("<H", mode))
    common = b"\x00" + b"\0\0"  # header CRC filled in below
    ext.insert(0, common)
    ext_bytes = b""
    sizes = [len(e) + 2 for e in ext]
    for i, e in enumerate(ext):
        nxt = sizes[i + 1] if i + 1 < len(ext) else 0
        ext_bytes += e + struct.pack("<H", nxt)
    base_len = 26
    total = base_len + len(ext_bytes)
    base = struct.pack("<H", total) + b"-lh0-" + struct.pack("<IIIBBHB", len(data), len(data), int(STAMP), 0x20, 2,
                                                            crc16(data), ord("U")) + struct.pack("<H", sizes[0])
    header = bytearray(base + ext_bytes)
    hcrc = crc16(bytes(header))
    header[base_len + 1:base_len + 3] = struct.pack("<H", hcrc)
    return bytes(header) + data


def write_lzh(path, members, end=True):
    """members: (name, data) stored with level-0 headers, or
    (name, data, dict(level=2, mode=..., dirname=...))."""
    out = bytearray()
    for m in members:
        if len(m) == 3:
            out += lzh_level2(m[0], m[1], m[2].get("mode", 0o100644), m[2].get("dirname"))
        else:
            out += lzh_level0(m[0], m[1])
    if end:
        out += b"\0"
    with open(path, "wb") as f:
        f.write(out)


ZOO_TAG = 0xFDC4A7DC


def write_zoo(path, members):
    """A ZOO 1.x archive: the 34-byte archive header, then per member a
    type-1 directory entry (51 bytes) and the stored data (method 0), the
    entries chained by `next`; an entry with next = 0 ends the chain."""
    date, tim = dos_stamp(STAMP)
    header = b"ZOO 1.00 Archive.\x1a".ljust(20, b"\0") + struct.pack("<IiiBB", ZOO_TAG, 34, -34, 1, 0)
    out = bytearray(header)
    entry_size = 51
    for name, data in members:
        pos = len(out)
        data_pos = pos + entry_size
        nxt = data_pos + len(data)
        fname = name.encode("ascii")[:12].ljust(13, b"\0")
        entry = struct.pack("<IBBiiHHHiiBBBBiH", ZOO_TAG, 1, 0, nxt, data_pos, date, tim, crc16(data), len(data),
                            len(data), 1, 0, 0, 0, 0, 0) + fname
        assert len(entry) == entry_size
        out += entry + data
    out += struct.pack("<IBBiiHHHiiBBBBiH", ZOO_TAG, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0) + b"\0" * 13
    with open(path, "wb") as f:
        f.write(out)


# ----------------------------------------------------------------------------
# Descriptions.

def line_text(rng):
    kind = rng.random()
    words = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(2, 9))).encode()
    if kind < 0.08:
        words = bytes(rng.choice(b"\xb0\xb1\xb2\xdb\xdc\xdf\xc9\xcd\xbb\xba\x80\x8e\x9a") for _ in range(12)) + b" " + words
    elif kind < 0.12:
        words = b"\x1b[1;33m" + words + b"\x1b[0m"
    elif kind < 0.15:
        words = words + b"\tTAB\there"
    elif kind < 0.22:
        words = (words + b" ") * 6  # longer than 50
    elif kind < 0.28:
        words = b"   " + words + b"  \t "
    elif kind < 0.31:
        words = b""
    elif kind < 0.33:
        words = b"      "
    return words


def description(rng):
    """A description file's bytes: 1-12 lines, mostly CR LF, sometimes LF or
    CR alone, sometimes a trailing end-of-file mark and text after it."""
    r = rng.random()
    if r < 0.01:
        return b""
    if r < 0.015:
        return b"\x1a"
    lines = [line_text(rng) for _ in range(rng.randrange(1, 13))]
    if not lines[0].strip():
        lines[0] = b"First line " + rng.choice(WORDS).encode()
    end = rng.choice([b"\r\n"] * 6 + [b"\n", b"\r"])
    mixed = rng.random() < 0.1
    out = b""
    for i, line in enumerate(lines):
        out += line
        if i + 1 < len(lines) or rng.random() < 0.8:
            out += rng.choice([b"\r\n", b"\n", b"\r"]) if mixed else end
    t = rng.random()
    if t < 0.1:
        out += b"\x1a"
    elif t < 0.15:
        out += b"\x1aAFTER THE END MARK\r\n"
    return out


# ----------------------------------------------------------------------------

class Area:
    def __init__(self, area, trap, count):
        self.area = area
        self.trap = trap
        self.count = count
        self.records = []
        self.stage_root = tempfile.mkdtemp(prefix="stage", dir=os.path.dirname(os.path.abspath(area)))

    def record(self, host, case, dos=None, want=None, comment=None, listed=True, fmt=None):
        """host: the host name (str or bytes). dos: the DOS name (bytes)
        when listed. want: the description file's bytes that must be used
        (None: the placeholder). comment: True when the comment must be set
        and removed, False when the file must stay byte for byte, None when
        either is fine."""
        hb = host if isinstance(host, bytes) else os.fsencode(host)
        self.records.append({
            "host": hb.hex(),
            "case": case,
            "listed": listed,
            "dos": dos.hex() if dos is not None else None,
            "want": None if want is None else want.hex(),
            "comment": comment,
            "format": fmt,
        })

    def path(self, host):
        return os.fsdecode(os.path.join(os.fsencode(self.area), host if isinstance(host, bytes) else os.fsencode(host)))

    def stage(self):
        return tempfile.mkdtemp(dir=self.stage_root)


def write_tar(path, members, mode="w"):
    with tarfile.open(path, mode, format=tarfile.USTAR_FORMAT) as t:
        for name, data in members:
            ti = tarfile.TarInfo(name)
            ti.size = len(data)
            ti.mtime = int(STAMP)
            ti.mode = 0o644
            t.addfile(ti, io.BytesIO(data))


def zip_py(path, members, method=zipfile.ZIP_DEFLATED, comment=b""):
    with zipfile.ZipFile(path, "w", method) as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, date_time=(1994, 6, 1, 12, 0, 0))
            info.compress_type = method
            info.external_attr = (stat.S_IFREG | 0o644) << 16
            z.writestr(info, data)
        z.comment = comment


def run_tool(argv, cwd):
    subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL)


def stage_files(stage, members):
    names = []
    for name, data in members:
        with open(os.path.join(stage, name), "wb") as f:
            f.write(data)
        os.utime(os.path.join(stage, name), (STAMP, STAMP))
        names.append(name)
    return names


def tool_archive(a, fmt, dest, members):
    """The archive made by the real tool in a stage folder of its own (arj
    keeps its temporary file beside the archive, so two at once in the area
    would meet), then moved into place."""
    dest = os.path.abspath(dest)
    stage = a.stage()
    try:
        names = stage_files(stage, members)
        pick = zlib.crc32(dest.encode("utf-8", "surrogateescape"))
        made = os.path.join(stage, "OUT." + {"infozip": "ZIP", "arj": "ARJ", "jlha": "LZH"}[fmt])
        if fmt == "infozip":
            run_tool(["zip", "-q", "-X", "-9" if pick % 3 else "-0", made] + names, stage)
        elif fmt == "arj":
            run_tool(["arj", "a", "-y", "-i", "-m%d" % (pick % 5), made] + names,
                     stage)
        else:
            run_tool(["jlha", "a", made] + names, stage)
        shutil.move(made, dest)
    finally:
        shutil.rmtree(stage)


def pick_members(rng, n):
    """The members of a bulk archive and the description that must win."""
    doc = bytes(rng.randrange(256) for _ in range(rng.randrange(50, 3000)))
    members = [("README.DOC", doc)]
    r = rng.random()
    want = None
    if r < 0.08:
        pass  # no description at all
    elif r < 0.16:
        sdi = description(rng)
        members.append(("DESC.SDI", sdi))
        want = sdi
    elif r < 0.24:
        diz, sdi = description(rng), description(rng)
        members += [("DESC.SDI", sdi), ("FILE_ID.DIZ", diz)]
        want = diz
    else:
        diz = description(rng)
        members.append(("FILE_ID.DIZ", diz))
        want = diz
    if rng.random() < 0.1:
        members.append(("PROG%d.EXE" % (n % 10), os.urandom(rng.randrange(100, 8000))))
    rng.shuffle(members)
    if rng.random() < 0.1:  # member names in lower case: matched without regard to case
        members = [(name.lower(), data) for name, data in members]
    return members, want


BULK = [  # format, extension, share
    ("zipfile", "ZIP", 0.44),
    ("infozip", "ZIP", 0.10),
    ("arj", "ARJ", 0.10),
    ("lzh", "LZH", 0.09),
    ("arc", "ARC", 0.06),
    ("pak", "PAK", 0.05),
    ("zoo", "ZOO", 0.06),
    ("tar", "TAR", 0.015),
    ("tgz", "TGZ", 0.015),
    ("plain", None, 0.07),
]
JLHA_COUNT = 60


def make_bulk(a, bulk_count):
    rng = random.Random(20000)
    jobs = []
    first = time.mktime((1985, 1, 1, 0, 0, 0, 0, 0, -1))
    last = time.mktime((2025, 12, 31, 0, 0, 0, 0, 0, -1))
    plain_ext = ["TXT", "EXE", "GIF", "DOC", "NFO", "", "COM", "BAT"]
    shares = []
    for fmt, ext, share in BULK:
        shares.append((fmt, ext, int(round(share * bulk_count))))
    shares[0] = (shares[0][0], shares[0][1], bulk_count - sum(s[2] for s in shares[1:]))
    n = 0
    jlha_left = JLHA_COUNT if shutil.which("jlha") else 0
    for fmt, ext, howmany in shares:
        for _ in range(howmany):
            n += 1
            if fmt == "plain":
                e = plain_ext[n % len(plain_ext)]
                name = "P%07d" % n + ("." + e if e else "")
            else:
                name = "%s%06d.%s" % (fmt[0].upper() + fmt[1].upper(), n, ext)
            stamp = rng.uniform(first, last)
            if fmt == "plain":
                jobs.append(("plain", name, bytes(rng.randrange(256) for _ in range(rng.randrange(0, 5000))), None,
                             stamp))
                continue
            members, want = pick_members(rng, n)
            if fmt == "lzh" and jlha_left > 0:
                fmt_used = "jlha"
                jlha_left -= 1
            else:
                fmt_used = fmt
            jobs.append((fmt_used, name, members, want, stamp))
    rng.shuffle(jobs)

    def make(job):
        fmt, name, members, want, stamp = job
        dest = os.path.join(a.area, name)
        if fmt == "plain":
            with open(dest, "wb") as f:
                f.write(members)
        elif fmt == "zipfile":
            zip_py(dest, members, zipfile.ZIP_DEFLATED if len(name) % 3 else zipfile.ZIP_STORED,
                   comment=b"old comment\r\n" if len(members) % 4 == 0 else b"")
        elif fmt in ("infozip", "arj", "jlha"):
            tool_archive(a, fmt, dest, members)
        elif fmt == "lzh":
            write_lzh(dest, [(m[0], m[1], {"level": 2}) if len(m[1]) & 1 else m for m in members])
        elif fmt in ("arc", "pak"):
            write_arc(dest, members)
        elif fmt == "zoo":
            write_zoo(dest, members)
        elif fmt in ("tar", "tgz"):
            write_tar(dest, members, "w:gz" if fmt == "tgz" else "w")
        os.utime(dest, (stamp, stamp))
        return job

    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        for fmt, name, members, want, stamp in pool.map(make, jobs):
            comment = True if fmt in ("zipfile", "infozip", "arj") else False
            a.record(name, "bulk-" + fmt, dos=name.encode(), want=want, comment=comment, fmt=fmt)


def make_special(a):
    """The hostile names, hostile members, damaged archives and edge files.
    Returns the number of names made."""
    rng = random.Random(1)
    diz = lambda text: text.encode("latin-1") if isinstance(text, str) else text
    made = 0

    def zipped(host, members, case, want, dos=None, comment=True, listed=True, method=zipfile.ZIP_DEFLATED):
        nonlocal made
        zip_py(a.path(host), members, method)
        a.record(host, case, dos=dos if dos is not None else (host.encode() if isinstance(host, str) else host),
                 want=want, comment=comment, listed=listed, fmt="zipfile")
        made += 1

    def raw(host, data, case, want=None, comment=False, listed=True, dos=None, fmt=None):
        nonlocal made
        with open(a.path(host), "wb") as f:
            f.write(data)
        a.record(host, case, dos=dos if dos is not None else (host.encode() if isinstance(host, str) else host),
                 want=want, comment=comment, listed=listed, fmt=fmt)
        made += 1

    def tooled(host, fmt, members, case, want, comment, dos=None):
        nonlocal made
        tool_archive(a, fmt, os.fsdecode(a.path(host)), members)
        a.record(host, case, dos=dos if dos is not None else host.encode(), want=want, comment=comment, fmt=fmt)
        made += 1

    d = diz("Hostile name, description found\r\nsecond line\r\n")
    # Names a shell would take apart; every one must reach its archiver whole.
    zipped("$&'()^~!.ZIP", [("FILE_ID.DIZ", d)], "name-shell-zip", d)
    tooled("A$B&C'D.ARJ", "arj", [("FILE_ID.DIZ", d)], "name-shell-arj", d, True)
    lz = os.fsdecode(a.path("(O'K)^~.LZH"))
    write_lzh(lz, [("FILE_ID.DIZ", d)])
    a.record("(O'K)^~.LZH", "name-shell-lzh", dos=b"(O'K)^~.LZH", want=d, comment=False, fmt="lzh")
    write_arc(os.fsdecode(a.path("!`%@#{}-.ARC")), [("FILE_ID.DIZ", d)])
    a.record("!`%@#{}-.ARC", "name-shell-arc", dos=b"!`%@#{}-.ARC", want=d, comment=False, fmt="arc")
    write_zoo(os.fsdecode(a.path("~$X&Y.ZOO")), [("FILE_ID.DIZ", d)])
    a.record("~$X&Y.ZOO", "name-shell-zoo", dos=b"~$X&Y.ZOO", want=d, comment=False, fmt="zoo")
    write_arc(os.fsdecode(a.path("^'$.PAK")), [("FILE_ID.DIZ", d)])
    a.record("^'$.PAK", "name-shell-pak", dos=b"^'$.PAK", want=d, comment=False, fmt="pak")
    made += 5
    # High bytes: UTF-8 names are listed in CP437, bytes that are not UTF-8 as they are.
    zipped("CAFÉ.ZIP", [("FILE_ID.DIZ", d)], "name-utf8", d, dos="CAFÉ.ZIP".encode("cp437"))
    zipped("ÄÖÜÉÄÖÜÉ.ZIP", [("FILE_ID.DIZ", d)], "name-utf8-8chars", d, dos="ÄÖÜÉÄÖÜÉ.ZIP".encode("cp437"))
    zipped(b"\x8eRAW\x99.ZIP", [("FILE_ID.DIZ", d)], "name-raw-highbytes", d, dos=b"\x8eRAW\x99.ZIP")
    # Lower case among upper case: listed upper-cased, in its upper-case place.
    zipped("lower.zip", [("FILE_ID.DIZ", d)], "name-lower", d, dos=b"LOWER.ZIP")
    tooled("MiXeD.Arj", "arj", [("FILE_ID.DIZ", d)], "name-mixed-arj", d, True, dos=b"MIXED.ARJ")
    raw("lowtext.txt", b"plain\r\n", "name-lower-plain", dos=b"LOWTEXT.TXT")
    # Names that are not DOS 8.3 names: never listed, never touched.
    for host in ["LONGNAME1.ZIP", "A.B.ZIP", "SP ACE.ZIP", "PLUS+.ZIP", "BAD[1].ZIP", "X;Y.ZIP", "TOOLONG.ZIPX",
                 ".HIDDEN.ZIP", ".ZIP", "COMMA,.ZIP", "EQ=.ZIP", "Q?.ZIP", 'QU"OTE.ZIP', "PIPE|.ZIP", "STAR*.ZIP",
                 "LT<.ZIP", "TAB\t.ZIP", "€URO.ZIP", "ÄÄÄÄÄÄÄÄÄ.ZIP", "COLON:.ZIP", "BACK\\.ZIP", "NINECHARS.ZI"]:
        zip_py(a.path(host), [("FILE_ID.DIZ", d)])
        a.record(host, "name-not-dos", listed=False, comment=False, fmt="zipfile")
        made += 1
    # Things that are not regular files, and links.
    os.mkdir(a.path("SUBDIR"))
    zip_py(os.path.join(a.path("SUBDIR"), "INNER.ZIP"), [("FILE_ID.DIZ", d)])
    a.record("SUBDIR", "not-file-dir", listed=False, comment=False)
    os.mkdir(a.path("DIR.ZIP"))
    a.record("DIR.ZIP", "not-file-dir-zip", listed=False, comment=False)
    os.mkfifo(a.path("FIFO.ZIP"))
    a.record("FIFO.ZIP", "not-file-fifo", listed=False, comment=False)
    raw("README.TXT", b"The file area of the soak run.\r\n", "plain-text")
    os.symlink("README.TXT", a.path("LINK.TXT"))
    a.record("LINK.TXT", "symlink-to-file", dos=b"LINK.TXT", comment=False)
    os.symlink("NOWHERE.ZIP", a.path("DANGLE.ZIP"))
    a.record("DANGLE.ZIP", "symlink-dangling", listed=False, comment=False)
    os.symlink("SUBDIR", a.path("LDIR.ZIP"))
    a.record("LDIR.ZIP", "symlink-to-dir", listed=False, comment=False)
    made += 6
    # Zero bytes, plain files with archive names, dates and sizes at the edges.
    raw("ZERO.ZIP", b"", "zero-zip")
    raw("ZERO.ARJ", b"", "zero-arj")
    raw("ZERO.LZH", b"", "zero-lzh")
    raw("ZERO.TXT", b"", "zero-plain")
    raw("NOEXT", b"no extension\r\n", "plain-noext")
    raw("TEXT.ZIP", b"This is not a ZIP archive at all.\r\n" * 20, "text-as-zip")
    raw("TEXT.ARJ", b"This is not an ARJ archive either.\r\n" * 20, "text-as-arj")
    raw("HEADER.ZIP", b"PK\x03\x04" + os.urandom(300), "zip-header-only")
    for ext in ["ZIP", "ARJ", "LZH", "ARC", "PAK", "ZOO"]:
        raw("GARBAGE." + ext, random.Random(ext).randbytes(5000), "garbage-" + ext.lower())
    raw("OLD.TXT", b"older than 1980\r\n", "date-before-1980")
    os.utime(a.path("OLD.TXT"), (time.mktime((1975, 5, 5, 12, 0, 0, 0, 0, -1)),) * 2)
    raw("FUTURE.TXT", b"after 2107\r\n", "date-after-2107")
    os.utime(a.path("FUTURE.TXT"), (time.mktime((2110, 5, 5, 12, 0, 0, 0, 0, -1)),) * 2)
    with open(a.path("NINEDIG.TXT"), "wb") as f:
        f.truncate(999_999_999)  # sparse: the widest size that fits the column
    a.record("NINEDIG.TXT", "size-nine-digits", dos=b"NINEDIG.TXT", comment=False)
    made += 1
    # Damaged archives: truncated before the description member or inside it.
    long_diz = ("".join(rng.choice(WORDS) + " " for _ in range(4000))).encode()
    buf = io.BytesIO()
    zip_py(buf, [("FILE_ID.DIZ", long_diz)])
    whole = buf.getvalue()
    raw("TRUNC1.ZIP", whole[:len(whole) // 2], "truncated-zip-in-diz")
    buf = io.BytesIO()
    zip_py(buf, [("README.DOC", os.urandom(4000)), ("FILE_ID.DIZ", d)])
    whole = buf.getvalue()
    raw("TRUNC2.ZIP", whole[:2000], "truncated-zip-before-diz")
    buf = io.BytesIO()
    zip_py(buf, [("FILE_ID.DIZ", b"stored description\r\n" * 10)], method=zipfile.ZIP_STORED)
    whole = bytearray(buf.getvalue())
    whole[30 + len("FILE_ID.DIZ") + 5] ^= 0x55  # a byte of the data: the CRC no longer fits
    raw("BADCRC.ZIP", bytes(whole), "bad-crc-zip", comment=None)
    tmp = os.path.join(a.stage_root, "T.ARJ")
    tool_archive(a, "arj", tmp, [("README.DOC", os.urandom(3000)), ("FILE_ID.DIZ", long_diz)])
    with open(tmp, "rb") as f:
        whole = f.read()
    os.remove(tmp)
    raw("TRUNC.ARJ", whole[:len(whole) - len(long_diz) // 3], "truncated-arj-in-diz")
    arc_members = [("README.DOC", os.urandom(3000)), ("FILE_ID.DIZ", d)]
    buf_path = os.path.join(a.stage_root, "T.ARC")
    write_arc(buf_path, arc_members)
    with open(buf_path, "rb") as f:
        whole = f.read()
    os.remove(buf_path)
    raw("TRUNC.ARC", whole[:1500], "truncated-arc-before-diz")
    raw("TRUNC.PAK", whole[:len(whole) - 20], "truncated-pak-in-diz")
    write_lzh(buf_path, arc_members)
    with open(buf_path, "rb") as f:
        whole = f.read()
    os.remove(buf_path)
    raw("TRUNC.LZH", whole[:1500], "truncated-lzh-before-diz")
    write_zoo(buf_path, arc_members)
    with open(buf_path, "rb") as f:
        whole = f.read()
    os.remove(buf_path)
    raw("TRUNC.ZOO", whole[:1500], "truncated-zoo-before-diz")
    # Hostile members.
    secret = os.path.join(a.trap, "SECRET.TXT")
    with open(secret, "wb") as f:
        f.write(b"SECRET HOST FILE: never a description\r\n")
    with zipfile.ZipFile(a.path("SYMDIZ.ZIP"), "w") as z:
        info = zipfile.ZipInfo("FILE_ID.DIZ", date_time=(1994, 6, 1, 12, 0, 0))
        info.create_system = 3
        info.external_attr = (stat.S_IFLNK | 0o777) << 16
        z.writestr(info, secret)
        z.writestr("README.DOC", b"doc")
    a.record("SYMDIZ.ZIP", "member-symlink-zip", dos=b"SYMDIZ.ZIP", comment=True, fmt="zipfile")
    stage = a.stage()
    try:
        sdi = b"The DESC.SDI beside a symlink FILE_ID.DIZ\r\n"
        stage_files(stage, [("README.DOC", b"doc\r\n"), ("DESC.SDI", sdi)])
        os.symlink(secret, os.path.join(stage, "FILE_ID.DIZ"))
        run_tool(["zip", "-q", "-y", "-X", os.fsdecode(a.path("SYMDIZ2.ZIP")), "FILE_ID.DIZ", "README.DOC", "DESC.SDI"],
                 stage)
    finally:
        shutil.rmtree(stage)
    a.record("SYMDIZ2.ZIP", "member-symlink-infozip-with-sdi", dos=b"SYMDIZ2.ZIP", want=sdi, comment=True,
             fmt="infozip")
    write_lzh(os.fsdecode(a.path("SYMDIZ.LZH")), [("FILE_ID.DIZ|" + secret, b"", {"level": 2, "mode": 0o120777}),
                                                   ("README.DOC", b"doc")])
    a.record("SYMDIZ.LZH", "member-symlink-lzh", dos=b"SYMDIZ.LZH", comment=False, fmt="lzh")
    for host, target, case in [("HARDDIZ.ZIP", "README.DOC", "member-hardlink-tar-as-zip"),
                               ("HARDABS.ZIP", secret, "member-hardlink-absolute-tar-as-zip")]:
        with tarfile.open(os.fsdecode(a.path(host)), "w", format=tarfile.USTAR_FORMAT) as t:
            data = b"a document\r\n"
            ti = tarfile.TarInfo("README.DOC")
            ti.size = len(data)
            t.addfile(ti, io.BytesIO(data))
            ti = tarfile.TarInfo("FILE_ID.DIZ")
            ti.type = tarfile.LNKTYPE
            ti.linkname = target
            t.addfile(ti)
        a.record(host, case, dos=host.encode(), comment=False)
    for host, mode in [("HARDDIZ.TAR", "w"), ("SYMDIZ.TGZ", "w:gz"), ("DOTDOT.TAR", "w"), ("SUBDIZ.TGZ", "w:gz")]:
        with tarfile.open(os.fsdecode(a.path(host)), mode, format=tarfile.USTAR_FORMAT) as t:
            data = b"a document\r\n"
            ti = tarfile.TarInfo("README.DOC")
            ti.size = len(data)
            t.addfile(ti, io.BytesIO(data))
            if host.startswith("HARD"):
                ti = tarfile.TarInfo("FILE_ID.DIZ")
                ti.type, ti.linkname = tarfile.LNKTYPE, "README.DOC"
                t.addfile(ti)
            elif host.startswith("SYM"):
                ti = tarfile.TarInfo("FILE_ID.DIZ")
                ti.type, ti.linkname = tarfile.SYMTYPE, secret
                t.addfile(ti)
            else:
                ti = tarfile.TarInfo("../FILE_ID.DIZ" if host.startswith("DOTDOT") else "SUB/FILE_ID.DIZ")
                ti.size = len(d)
                t.addfile(ti, io.BytesIO(d))
        # A hard link, a symlink or a climbing name is never taken; a
        # description in a folder is.
        a.record(host, "member-hostile-" + host.lower(), dos=host.encode(), comment=False, fmt="tar",
                 want=d if host.startswith("SUB") else None)
    with tarfile.open(os.fsdecode(a.path("DEVDIZ.ZIP")), "w", format=tarfile.USTAR_FORMAT) as t:
        ti = tarfile.TarInfo("FILE_ID.DIZ")
        ti.type = tarfile.CHRTYPE
        ti.devmajor, ti.devminor = 1, 3
        t.addfile(ti)
    a.record("DEVDIZ.ZIP", "member-device-tar-as-zip", dos=b"DEVDIZ.ZIP", comment=False)
    for host, mode, case in [("CHRDIZ.ZIP", stat.S_IFCHR | 0o644, "member-chardev-zip"),
                             ("FIFODIZ.ZIP", stat.S_IFIFO | 0o644, "member-fifo-zip")]:
        with zipfile.ZipFile(a.path(host), "w") as z:
            info = zipfile.ZipInfo("FILE_ID.DIZ", date_time=(1994, 6, 1, 12, 0, 0))
            info.create_system = 3
            info.external_attr = mode << 16
            z.writestr(info, b"")
        a.record(host, case, dos=host.encode(), comment=True, fmt="zipfile")
    zipped("DOTDOT.ZIP", [("../FILE_ID.DIZ", d), ("README.DOC", b"doc")], "member-traversal", None)
    zipped("DOTDOT2.ZIP", [("../../FILE_ID.DIZ", d)], "member-traversal-2", None)
    zipped("DOTDOT3.ZIP", [("..\\FILE_ID.DIZ", d)], "member-traversal-backslash", None)
    zipped("ABSDIZ.ZIP", [("/tmp/FILE_ID.DIZ", d)], "member-absolute-tmp", None)
    zipped("ABSDIZ2.ZIP", [(os.path.join(a.trap, "FILE_ID.DIZ"), d)], "member-absolute-trap", None)
    write_lzh(os.fsdecode(a.path("DOTDOT.LZH")), [("FILE_ID.DIZ", d, {"level": 2, "dirname": ".."})])
    a.record("DOTDOT.LZH", "member-traversal-lzh", dos=b"DOTDOT.LZH", comment=False, fmt="lzh")
    made += 2
    # A description in a folder is found (and written flat); FILE_ID.DIZ in a
    # folder still comes before DESC.SDI at the root.
    zipped("SUBDIZ.ZIP", [("SUB/FILE_ID.DIZ", d)], "member-subfolder", d)
    sdi = b"DESC.SDI at the root, FILE_ID.DIZ in a subfolder\r\n"
    zipped("SUBDIZ2.ZIP", [("SUB/FILE_ID.DIZ", d), ("DESC.SDI", sdi)], "member-subfolder-with-sdi", d)
    zipped("DIRDIZ.ZIP", [("FILE_ID.DIZ/", b""), ("FILE_ID.DIZ/X", d)], "member-directory", None)
    zipped("CASEDIZ.ZIP", [("fIlE_iD.dIz", d)], "member-mixed-case", d)
    # Encrypted members: never asked for a password, never delivered.
    stage = a.stage()
    try:
        stage_files(stage, [("FILE_ID.DIZ", d), ("README.DOC", b"doc\r\n")])
        run_tool(["zip", "-q", "-X", "-P", "secret", os.fsdecode(a.path("ENCDIZ.ZIP")), "FILE_ID.DIZ", "README.DOC"],
                 stage)
        sdi = b"Plain DESC.SDI beside an encrypted FILE_ID.DIZ\r\n"
        stage_files(stage, [("DESC.SDI", sdi)])
        run_tool(["zip", "-q", "-X", "-P", "secret", os.fsdecode(a.path("ENCDIZ2.ZIP")), "FILE_ID.DIZ"], stage)
        run_tool(["zip", "-q", "-X", os.fsdecode(a.path("ENCDIZ2.ZIP")), "DESC.SDI"], stage)
        run_tool(["arj", "a", "-y", "-gsecret", os.fsdecode(a.path("ENCDIZ.ARJ")), "FILE_ID.DIZ", "README.DOC"], stage)
    finally:
        shutil.rmtree(stage)
    a.record("ENCDIZ.ZIP", "member-encrypted-zip", dos=b"ENCDIZ.ZIP", comment=True, fmt="infozip")
    a.record("ENCDIZ2.ZIP", "member-encrypted-zip-with-sdi", dos=b"ENCDIZ2.ZIP", want=sdi, comment=True, fmt="infozip")
    a.record("ENCDIZ.ARJ", "member-encrypted-arj", dos=b"ENCDIZ.ARJ", comment=None, fmt="arj")
    made += 3
    # A text upload that libarchive would read as an mtree description of host files.
    raw("MTREE.ZIP", ("#mtree\nfile_id.diz type=file contents=%s\n" % secret).encode(), "mtree-as-zip")
    # 100 MB of one byte, deflated: the import reads at most 1 MiB of it.
    with zipfile.ZipFile(a.path("BIGDIZ.ZIP"), "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo("FILE_ID.DIZ", date_time=(1994, 6, 1, 12, 0, 0))
        info.external_attr = (stat.S_IFREG | 0o644) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        with z.open(info, "w", force_zip64=False) as w:
            chunk = b"A" * (1 << 20)
            for _ in range(100):
                w.write(chunk)
    a.record("BIGDIZ.ZIP", "member-100mb-diz", dos=b"BIGDIZ.ZIP", want=b"A" * 100 * (1 << 20), comment=True,
             fmt="zipfile")
    made += 1
    # Real LZH archives from jlha with a lower-case member name, and the
    # formats' description rules on the edge.
    edge = [
        ("EDGE01.ZIP", b""),
        ("EDGE02.ZIP", b"\x1a"),
        ("EDGE03.ZIP", b"only line"),
        ("EDGE04.ZIP", b"a\r\n\r\n"),
        ("EDGE05.ZIP", b"cr\rlf\ncrlf\r\nend"),
        ("EDGE06.ZIP", b" " * 10 + b"X" * 70 + b"\r\nnext\r\n"),
        ("EDGE07.ZIP", b"\x00\x01 \tcontrol ends\x1f \x07\r\n"),
        ("EDGE08.ZIP", b"before\x1aafter\r\n"),
        ("EDGE09.ZIP", b"\r\n\r\n\r\n"),
        ("EDGE10.ZIP", b"\n\n"),
        ("EDGE11.ZIP", b"x" * 49 + b" y\r\n"),
        ("EDGE12.ZIP", b"\xc9\xcd\xcd\xbb \x1b[5mblink\x1b[0m \xb0\xb1\xb2\r\n"),
    ]
    for host, text in edge:
        zipped(host, [("FILE_ID.DIZ", text)], "edge-text", text)


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    area, trap, manifest = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
    count = int(sys.argv[4]) if len(sys.argv) == 5 else 20000
    os.makedirs(area)
    os.makedirs(trap, exist_ok=True)
    a = Area(area, trap, count)
    try:
        make_special(a)
        special = len(a.records)
        make_bulk(a, max(count - special, 100))
    finally:
        shutil.rmtree(a.stage_root, ignore_errors=True)
    with open(manifest, "w") as f:
        json.dump({"area": area, "trap": trap, "records": a.records}, f)
    listed = sum(1 for r in a.records if r["listed"])
    print("soak area: %d names, %d of them DOS files to list, %d hostile or edge cases"
          % (len(a.records), listed, special))


if __name__ == "__main__":
    main()
