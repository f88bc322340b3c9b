#!/usr/bin/env python3
"""soak_check.py: the independent checker of the soak run.

  soak_check.py expect MANIFEST AREA OUT       what every entry must say
  soak_check.py snapshot AREA OUT              sizes, dates, bytes of the area
  soak_check.py check [options]                one run's results (see --help)
  soak_check.py entries AREA OUT               the entries a listing must hold now
  soak_check.py partial --entries E --listing F   an interrupted listing: whole entries only
  soak_check.py procs ROOT                     processes left under ROOT
  soak_check.py log --log L --listing F --area A   the run log of a finished run

`expect` reads every file of the area on its own: the DOS name from the host
name (UTF-8 to CP437, the 8.3 rule, no leading "."), the archive type from
the extension, and the description from the archive, with python's zipfile
for ZIP, tarfile for TAR and TGZ, and this file's own readers of the ARJ,
LZH, ARC/PAK and ZOO layouts
(host arj and lhasa only unpack compressed members by their exact name). It
never runs dwvcmd. Where its reading and the generator's intent part, that
is reported: the area itself would then be wrong.

The rules it applies: each name is looked for on its own, without regard to
case: a member at the root wins, else the one in the shallowest folder, the
first in archive order among equals; regular files only (no symlink, hard
link, device, fifo, directory, traversal or absolute name), no encrypted
member, and a member whose data does not check out (CRC, truncation) is
passed over for the next; FILE_ID.DIZ before DESC.SDI; a file of more than
1 MiB is cut after its last line end within 1 MiB (at 1 MiB when it has
none); CR LF, CR and LF each end a line, and so do LF CR and LF CR LF;
character 26 ends the text; each line cut to 50 characters and trimmed of
codes 0-32; continuation lines of 31 blanks and "| ".
"""

import argparse
import errno
import hashlib
import json
import os
import pickle
import stat
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

PLACEHOLDER = b"Description is unknown at this time."
CAP = 1 << 20
ARCHIVE_TYPES = ("ARC", "ARJ", "LZH", "PAK", "TAR", "TGZ", "ZIP", "ZOO")
FORBIDDEN = set(b'"*+,/:;<=>?[\\]|')
DESC_NAMES = (b"FILE_ID.DIZ", b"DESC.SDI")


# ----------------------------------------------------------------------------
# Names and columns.

def dos_name(host):
    """The DOS name a host name is listed under, or None."""
    try:
        text = host.decode("utf-8")
        if all(b < 128 for b in host):
            name = host
        else:
            try:
                name = text.encode("cp437")
            except UnicodeEncodeError:
                return None
    except UnicodeDecodeError:
        name = host
    if not name or name[:1] == b".":
        return None
    parts = name.split(b".")
    if len(parts) > 2:
        return None
    base, ext = parts[0], (parts[1] if len(parts) == 2 else b"")
    if not 1 <= len(base) <= 8 or len(ext) > 3:
        return None
    if any(c <= 32 or c in FORBIDDEN for c in base + ext):
        return None
    return bytes(c - 32 if 97 <= c <= 122 else c for c in name)


def dos_date(mtime):
    lt = time.localtime(mtime)
    if lt.tm_year < 1980:
        return b"01-01-80"
    if lt.tm_year > 2107:
        return b"12-31-07"
    return b"%02d-%02d-%02d" % (lt.tm_mon, lt.tm_mday, lt.tm_year % 100)


def trim(line):
    start, end = 0, len(line)
    while start < end and line[start] <= 32:
        start += 1
    while end > start and line[end - 1] <= 32:
        end -= 1
    return line[start:end]


def description_lines(data):
    """The description lines a description file gives."""
    if len(data) > CAP:
        head = data[:CAP]
        end = max(head.rfind(b"\r"), head.rfind(b"\n"))
        data = head[:end + 1] if end >= 0 else head
    mark = data.find(b"\x1a")
    if mark >= 0:
        data = data[:mark]
    lines, pos, n = [], 0, len(data)
    while True:
        j = pos
        while j < n and data[j] not in (10, 13):
            j += 1
        lines.append(trim(data[pos:j][:50]))
        if j < n:
            if data[j] == 10 and j + 1 < n and data[j + 1] == 13:
                j += 1  # LF CR (LF): the LF belongs to the CR's line end
            j += 2 if data[j] == 13 and j + 1 < n and data[j + 1] == 10 else 1
        pos = j
        if pos >= n:
            return lines


def entry_lines(name, size, date, desc):
    first = name.ljust(12) + b"%9d" % size + b"  " + date + b"  "
    if desc is None:
        return [first + PLACEHOLDER]
    return [first + desc[0]] + [b" " * 31 + b"| " + line for line in desc[1:]]


# ----------------------------------------------------------------------------
# CRC-16 of ARC, LZH and ZOO.

_T = []
for _n in range(256):
    _c = _n
    for _ in range(8):
        _c = (_c >> 1) ^ 0xA001 if _c & 1 else _c >> 1
    _T.append(_c)


def crc16(data):
    c = 0
    for b in data:
        c = (c >> 8) ^ _T[(c ^ b) & 0xFF]
    return c


class Damaged(Exception):
    pass


# A member as the readers see it: its full name as stored, whether it is a
# root regular file that may be delivered, and a way to get its data.
class Member:
    def __init__(self, name, deliverable, data=None, fetch=None):
        self.name, self.deliverable, self._data, self._fetch = name, deliverable, data, fetch

    def data(self):
        if self._fetch is not None:
            return self._fetch()
        return self._data


def member_depth(name):
    """How many folders deep a stored member name lies (0: at the root), or
    None for a name that is never taken: absolute, with a drive or "..", or
    the name of a folder."""
    if not name or name[:1] in (b"/", b"\\"):
        return None
    parts = name.replace(b"\\", b"/").split(b"/")
    if any(p == b".." or b":" in p or b"\0" in p for p in parts):
        return None
    if parts[-1] in (b"", b"."):
        return None
    return len([p for p in parts if p not in (b"", b".")]) - 1


def root_plain(name):
    """A member name that may be taken, at the root or in a folder."""
    return member_depth(name) is not None


def choose(members):
    """The description data the rules deliver from a member list, or None."""
    for wanted in DESC_NAMES:
        ranked = []
        for order, m in enumerate(members):
            if not m.deliverable:
                continue
            if m.name.replace(b"\\", b"/").rsplit(b"/", 1)[-1].upper() == wanted:
                ranked.append((member_depth(m.name), order, m))
        for _, _, m in sorted(ranked, key=lambda r: (r[0], r[1])):
            try:
                data = m.data()
            except Damaged:
                data = None
            if data is not None:
                return data
    return None


# ZIP: python's zipfile.

def zip_members(path):
    try:
        z = zipfile.ZipFile(path)
    except (zipfile.BadZipFile, OSError, ValueError, NotImplementedError):
        return None
    members = []
    for info in z.infolist():
        raw = info.orig_filename.encode("cp437" if not info.flag_bits & 0x800 else "utf-8", "replace")
        mode = info.external_attr >> 16
        regular = not info.is_dir() and (info.create_system != 3 or stat.S_IFMT(mode) in (0, stat.S_IFREG))
        ok = root_plain(raw) and regular and not info.flag_bits & 1

        def fetch(info=info):
            try:
                with z.open(info) as f:
                    head = f.read(CAP + 1)
                    while f.read(1 << 22):  # the rest, so that the CRC is checked
                        pass
                return head
            except (zipfile.BadZipFile, OSError, RuntimeError, ValueError, EOFError, NotImplementedError) as e:
                raise Damaged(str(e))

        members.append(Member(raw, ok, fetch=fetch))
    return members


# ARJ: the header layout; compressed members unpacked by the host arj.

def arj_headers(data):
    """(main header dict, [member dicts]) or raise Damaged."""
    def basic(pos):
        if data[pos:pos + 2] != b"\x60\xea":
            raise Damaged("no ARJ header at %d" % pos)
        size = struct.unpack_from("<H", data, pos + 2)[0]
        if size == 0:
            return None, pos + 4
        hdr = data[pos + 4:pos + 4 + size]
        if len(hdr) != size or len(data) < pos + 4 + size + 4:
            raise Damaged("short header")
        crc = struct.unpack_from("<I", data, pos + 4 + size)[0]
        import zlib
        if zlib.crc32(hdr) != crc:
            raise Damaged("header CRC")
        p = pos + 8 + size
        while True:  # extended headers
            ext = struct.unpack_from("<H", data, p)[0]
            p += 2
            if ext == 0:
                break
            p += ext + 4
        first = hdr[0]
        rest = hdr[first:]
        name, _, rest = rest.partition(b"\0")
        comment, _, _ = rest.partition(b"\0")
        return dict(raw=hdr, first=first, flags=hdr[4], method=hdr[5], type=hdr[6],
                    packed=struct.unpack_from("<I", hdr, 12)[0], size=struct.unpack_from("<I", hdr, 16)[0],
                    crc=struct.unpack_from("<I", hdr, 20)[0], name=name, comment=comment), p

    start = data.find(b"\x60\xea")
    if start != 0:
        raise Damaged("no ARJ main header")
    main, pos = basic(0)
    if main is None:
        raise Damaged("empty main header")
    files = []
    while True:
        if pos + 4 > len(data):
            raise Damaged("no end of archive")
        h, pos2 = basic(pos)
        if h is None:
            break
        h["data_at"] = pos2
        if pos2 + h["packed"] > len(data):
            raise Damaged("truncated member data")
        pos = pos2 + h["packed"]
        files.append(h)
    return main, files


def arj_members(path):
    with open(path, "rb") as f:
        data = f.read()
    try:
        main, files = arj_headers(data)
    except (Damaged, struct.error, IndexError):
        return None
    members = []
    for h in files:
        ok = root_plain(h["name"]) and h["type"] in (0, 1) and not h["flags"] & 0x01

        def fetch(h=h):
            if h["method"] == 0:
                import zlib
                body = data[h["data_at"]:h["data_at"] + h["packed"]]
                if zlib.crc32(body) != h["crc"]:
                    raise Damaged("CRC")
                return body[:CAP + 1]
            return unpack_with(["arj", "e", "-y", "-i", os.path.abspath(path), os.fsdecode(h["name"])], h["name"])

        members.append(Member(h["name"], ok, fetch=fetch))
    return members


def unpack_with(argv, name):
    """Runs a host unpacker in a fresh nested folder; the member's data when it
    exits 0 and left that file, a regular one, else Damaged."""
    with tempfile.TemporaryDirectory() as top:
        inner = os.path.join(top, "a", "b")
        os.makedirs(inner)
        r = subprocess.run(argv, cwd=inner, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
        target = os.path.join(os.fsencode(inner), name)
        if r.returncode != 0 or not os.path.isfile(target) or os.path.islink(target):
            raise Damaged("unpacker failed")
        with open(target, "rb") as f:
            return f.read(CAP + 1)


# LZH: header levels 0, 1 and 2; compressed members unpacked by lhasa.

def lzh_members(path):
    with open(path, "rb") as f:
        data = f.read()
    members, pos = [], 0
    try:
        while True:
            if pos >= len(data):
                raise Damaged("no end mark")
            if data[pos] == 0:
                break
            level = data[pos + 20]
            method = data[pos + 2:pos + 7]
            packed, size = struct.unpack_from("<II", data, pos + 7)
            mode, dirname, name = None, b"", b""
            if level in (0, 1):
                hsize = data[pos]
                namelen = data[pos + 21]
                name = data[pos + 22:pos + 22 + namelen]
                crc = struct.unpack_from("<H", data, pos + 22 + namelen)[0]
                p = pos + 2 + hsize
                if level == 1:
                    nxt = struct.unpack_from("<H", data, p - 2)[0]
                    ext_total = 0
                    while nxt:
                        ext = data[p:p + nxt]
                        ext_total += nxt
                        t, body = ext[0], ext[1:-2]
                        if t == 1:
                            name = body
                        elif t == 2:
                            dirname = body
                        elif t == 0x50:
                            mode = struct.unpack_from("<H", body)[0]
                        p += nxt
                        nxt = struct.unpack_from("<H", ext, len(ext) - 2)[0]
                    packed -= ext_total
                data_at = p
            elif level == 2:
                total = struct.unpack_from("<H", data, pos)[0]
                crc = struct.unpack_from("<H", data, pos + 21)[0]
                nxt = struct.unpack_from("<H", data, pos + 24)[0]
                p = pos + 26
                while nxt:
                    ext = data[p:p + nxt]
                    if len(ext) != nxt:
                        raise Damaged("short extended header")
                    t, body = ext[0], ext[1:-2]
                    if t == 1:
                        name = body
                    elif t == 2:
                        dirname = body
                    elif t == 0x50:
                        mode = struct.unpack_from("<H", body)[0]
                    p += nxt
                    nxt = struct.unpack_from("<H", ext, len(ext) - 2)[0]
                data_at = pos + total
            else:
                raise Damaged("header level %d" % level)
            if data_at + packed > len(data):
                raise Damaged("truncated member")
            full = dirname.replace(b"\xff", b"/") + name
            link = b"|" in name or (mode is not None and stat.S_IFMT(mode) not in (0, stat.S_IFREG))
            ok = root_plain(full) and not link and method not in (b"-lhd-",)

            def fetch(method=method, at=data_at, packed=packed, crc=crc, full=full):
                if method == b"-lh0-":
                    body = data[at:at + packed]
                    if crc16(body) != crc:
                        raise Damaged("CRC")
                    return body[:CAP + 1]
                return unpack_with(["lhasa", "eqf", os.path.abspath(path), os.fsdecode(full.lower())], full.lower())

            members.append(Member(full, ok, fetch=fetch))
            pos = data_at + packed
    except (struct.error, IndexError, Damaged):
        return None
    return members


# ARC and PAK: marker 26, method, 13-byte name, sizes, date, CRC-16.

def arc_members(path):
    with open(path, "rb") as f:
        data = f.read()
    members, pos = [], 0
    try:
        while True:
            if data[pos] != 26:
                raise Damaged("no marker")
            method = data[pos + 1]
            if method == 0:
                break
            name = data[pos + 2:pos + 15].split(b"\0")[0]
            packed, _date, _time, crc = struct.unpack_from("<IHHH", data, pos + 15)
            hsize = 29 if method != 1 else 25
            at = pos + hsize
            if at + packed > len(data):
                raise Damaged("truncated")

            def fetch(method=method, at=at, packed=packed, crc=crc):
                if method not in (1, 2):
                    raise Damaged("only stored members are read here")
                body = data[at:at + packed]
                if crc16(body) != crc:
                    raise Damaged("CRC")
                return body[:CAP + 1]

            members.append(Member(name, root_plain(name), fetch=fetch))
            pos = at + packed
    except (struct.error, IndexError, Damaged):
        return None
    return members


# ZOO: the archive header, then directory entries chained by `next`.

def zoo_members(path):
    with open(path, "rb") as f:
        data = f.read()
    members = []
    try:
        if struct.unpack_from("<I", data, 20)[0] != 0xFDC4A7DC:
            raise Damaged("no ZOO tag")
        pos = struct.unpack_from("<i", data, 24)[0]
        seen = set()
        while True:
            if pos in seen or pos + 51 > len(data):
                raise Damaged("bad chain")
            seen.add(pos)
            (tag, typ, method, nxt, offset, _d, _t, crc, size, packed, _maj, _min, deleted, _struc, _cmt,
             _cmtlen) = struct.unpack_from("<IBBiiHHHiiBBBBiH", data, pos)
            if tag != 0xFDC4A7DC:
                raise Damaged("no entry tag")
            if nxt == 0:
                break
            name = data[pos + 38:pos + 51].split(b"\0")[0]
            dirname = b""
            if typ == 2:
                varlen = struct.unpack_from("<H", data, pos + 51)[0]
                var = data[pos + 56:pos + 56 + varlen]
                if varlen >= 2:
                    nl, dl = var[0], var[1]
                    if nl:
                        name = var[2:2 + nl]
                    dirname = var[2 + nl:2 + nl + dl]
            if offset + packed > len(data):
                raise Damaged("truncated")

            def fetch(method=method, offset=offset, packed=packed, crc=crc):
                if method != 0:
                    raise Damaged("only stored members are read here")
                body = data[offset:offset + packed]
                if crc16(body) != crc:
                    raise Damaged("CRC")
                return body[:CAP + 1]

            full = (dirname + b"/" if dirname else b"") + name
            if not deleted:
                members.append(Member(full, root_plain(full), fetch=fetch))
            pos = nxt
    except (struct.error, IndexError, Damaged):
        return None
    return members


# TAR and TGZ: python's tarfile.

def tar_members(path):
    import tarfile
    try:
        t = tarfile.open(path, "r:*")
        infos = t.getmembers()
    except (tarfile.TarError, OSError, EOFError, ValueError):
        return None
    members = []
    for info in infos:
        raw = info.name.encode("utf-8", "surrogateescape")
        if raw.startswith(b"./"):
            raw = raw[2:]

        def fetch(info=info):
            try:
                f = t.extractfile(info)
                return f.read(CAP + 1)
            except (tarfile.TarError, OSError, EOFError) as e:
                raise Damaged(str(e))

        members.append(Member(raw, root_plain(raw) and info.isreg(), fetch=fetch))
    return members


READERS = {"TAR": tar_members, "TGZ": tar_members, "ZIP": zip_members, "ARJ": arj_members, "LZH": lzh_members, "ARC": arc_members, "PAK": arc_members,
           "ZOO": zoo_members}


def read_description(path, ext):
    reader = READERS.get(ext.decode())
    if reader is None:
        return None
    members = reader(os.fsdecode(path))
    if members is None:
        return None
    data = choose(members)
    return None if data is None else description_lines(data)


# ----------------------------------------------------------------------------
# The area: what is listed, what each entry says, and the state of the files.

def area_names(area):
    return sorted(os.listdir(os.fsencode(area)))


def listed_files(area):
    """[(dos name, host name)] in listing order."""
    out = []
    for host in area_names(area):
        p = os.path.join(os.fsencode(area), host)
        try:
            st = os.stat(p)
        except OSError:
            continue
        if not stat.S_ISREG(st.st_mode):
            continue
        name = dos_name(host)
        if name is not None:
            out.append((name, host))
    out.sort()
    return out


def cmd_expect(args):
    with open(args.manifest) as f:
        manifest = json.load(f)
    intent = {bytes.fromhex(r["host"]): r for r in manifest["records"]}
    expected = {}
    problems = []
    listed = listed_files(args.area)
    listed_hosts = {h for _, h in listed}
    for name, host in listed:
        ext = name.rpartition(b".")[2] if b"." in name else b""
        desc = read_description(os.path.join(os.fsencode(args.area), host), ext)
        expected[host] = (name, desc)
        r = intent.get(host)
        if r is None:
            problems.append("%r: not made by the generator" % host)
            continue
        want = None if r["want"] is None else description_lines(bytes.fromhex(r["want"]))
        if not r["listed"] or bytes.fromhex(r["dos"]) != name:
            problems.append("%r (%s): listed as %r, the generator meant %r" % (host, r["case"], name, r["dos"]))
        elif want != desc:
            problems.append("%r (%s): the archive reads %r, the generator put in %r" % (host, r["case"], desc, want))
    for host, r in intent.items():
        if r["listed"] and host not in listed_hosts:
            problems.append("%r (%s): meant to be listed, is not a DOS file" % (host, r["case"]))
    with open(args.out, "wb") as f:
        pickle.dump({"order": [h for _, h in listed], "expected": expected, "intent": intent}, f)
    placeholder = sum(1 for n, d in expected.values() if d is None)
    print("expect: %d entries (%d with the placeholder), %d host names not listed"
          % (len(listed), placeholder, len(intent) - len(listed)))
    if problems:
        print("expect: the area is not what the generator meant:")
        for p in problems[:50]:
            print("  " + p)
        return 1
    return 0


def zip_layout(data):
    """(offset of the end record, comment) of a ZIP's bytes, or None."""
    at = data.rfind(b"PK\x05\x06", max(0, len(data) - 65557))
    if at < 0 or at + 22 > len(data):
        return None
    n = struct.unpack_from("<H", data, at + 20)[0]
    if at + 22 + n != len(data):
        return None
    return at, data[at + 22:]


def zip_state(path, data):
    """'ok' when zipfile reads it and every member it can check checks out,
    'damaged' when zipfile cannot read it, 'crc' when a member fails."""
    if zip_layout(data) is None:
        return "damaged"
    try:
        z = zipfile.ZipFile(path)
    except (zipfile.BadZipFile, OSError, ValueError, NotImplementedError, EOFError):
        return "damaged"
    with z:
        for info in z.infolist():
            if info.flag_bits & 1 or info.is_dir():
                continue
            try:
                with z.open(info) as f:
                    while f.read(1 << 22):
                        pass
            except (zipfile.BadZipFile, OSError, ValueError, NotImplementedError, EOFError, RuntimeError):
                return "crc"
    return "ok"


def snapshot(area):
    snap = {}
    for host in area_names(area):
        p = os.path.join(os.fsencode(area), host)
        st = os.lstat(p)
        item = {"lmode": st.st_mode}
        try:
            s2 = os.stat(p)
        except OSError:
            s2 = None
        if s2 is not None and stat.S_ISREG(s2.st_mode):
            item.update(size=s2.st_size, mtime=s2.st_mtime)
            if not stat.S_ISLNK(st.st_mode):
                if s2.st_size > 50_000_000 and s2.st_blocks == 0:
                    item["sha"] = "sparse"
                else:
                    with open(p, "rb") as f:
                        data = f.read()
                    item["sha"] = hashlib.sha256(data).hexdigest()
                    ext = (dos_name(host) or b"").rpartition(b".")[2]
                    if ext == b"ZIP":
                        item["zip"] = zip_state(os.fsdecode(p), data)
                        lay = zip_layout(data)
                        if lay:
                            item["zip_prefix"] = hashlib.sha256(data[:lay[0] + 20]).hexdigest()
                            item["zip_comment"] = lay[1]
                    elif ext == b"ARJ":
                        try:
                            main, files = arj_headers(data)
                            item["arj_members"] = [(h["name"], h["size"], h["crc"], h["method"], h["type"], h["flags"],
                                                    hashlib.sha256(data[h["data_at"]:h["data_at"] + h["packed"]])
                                                    .hexdigest()) for h in files]
                            item["arj_comment"] = main["comment"]
                            item["arj_garbled"] = any(h["flags"] & 1 for h in files)
                            item["arj_test"] = subprocess.run(["arj", "t", "-y", os.fsdecode(p)],
                                                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                                              stderr=subprocess.DEVNULL).returncode
                        except (Damaged, struct.error, IndexError):
                            item["arj_members"] = None
        elif stat.S_ISDIR(st.st_mode):
            item["dir"] = sorted(os.listdir(p))
        snap[host] = item
    return snap


def cmd_snapshot(args):
    snap = snapshot(args.area)
    with open(args.out, "wb") as f:
        pickle.dump(snap, f)
    return 0


# ----------------------------------------------------------------------------
# One run.

class Report:
    def __init__(self):
        self.failures = {}

    def fail(self, what, detail):
        self.failures.setdefault(what, []).append(detail)

    def done(self, label):
        if not self.failures:
            print("%s: PASS" % label)
            return 0
        print("%s: FAIL" % label)
        for what, details in self.failures.items():
            print("  %s: %d" % (what, len(details)))
            for d in details[:12]:
                print("    " + d)
            if len(details) > 12:
                print("    ... %d more" % (len(details) - 12))
        return 1


def show(b):
    return repr(b)[1:] if isinstance(b, bytes) else repr(b)


def parse_listing(data, report):
    """Splits the directory file into entries: [(first line, [continuations])]."""
    if data and not data.endswith(b"\r\n"):
        report.fail("directory file does not end with CR LF", show(data[-80:]))
    lines = data.split(b"\r\n")
    if lines and lines[-1] == b"":
        lines.pop()
    entries = []
    for i, line in enumerate(lines):
        if b"\r" in line or b"\n" in line:
            report.fail("bare CR or LF inside a line", "line %d: %s" % (i + 1, show(line[:100])))
        if line.startswith(b" " * 31 + b"| "):
            if not entries:
                report.fail("continuation line before any entry", show(line[:100]))
                continue
            entries[-1][1].append(line)
        else:
            entries.append((line, []))
    return entries


def check_listing(args, state, before, report):
    with open(args.listing, "rb") as f:
        data = f.read()
    prefix = b""
    if args.prefix:
        with open(args.prefix, "rb") as f:
            prefix = f.read()
        if not data.startswith(prefix):
            report.fail("earlier content of the directory file changed", "first %d bytes differ" % len(prefix))
        data = data[len(prefix):]
    want = []
    for host in state["order"]:
        name, desc = state["expected"][host]
        b = before[host]
        want.append((name, host, entry_lines(name, b["size"], dos_date(b["mtime"]), desc)))
    got = parse_listing(data, report)
    by_name = {}
    for i, (first, cont) in enumerate(got):
        by_name.setdefault(first[:12].rstrip(b" "), []).append(i)
    wanted_names = {name for name, _, _ in want}
    for name, idx in by_name.items():
        if name not in wanted_names:
            report.fail("entry for a file that must not be listed", show(got[idx[0]][0][:100]))
        elif len(idx) > 1:
            report.fail("entry listed more than once", "%s at entries %s" % (show(name), idx[:5]))
    order = [got[i][0][:12].rstrip(b" ") for i in range(len(got))]
    expected_order = [name for name, _, _ in want if name in by_name]
    if [n for n in order if n in wanted_names] != expected_order:
        pos = next(i for i, (a, b) in enumerate(zip([n for n in order if n in wanted_names], expected_order))
                   if a != b)
        report.fail("entries out of order", "at entry %d: %s where %s belongs" % (
            pos + 1, show([n for n in order if n in wanted_names][pos]), show(expected_order[pos])))
    intent = state["intent"]
    for name, host, lines in want:
        idx = by_name.get(name)
        case = intent.get(host, {}).get("case", "?")
        if not idx:
            report.fail("file missing from the listing", "%s (%s)" % (show(name), case))
            continue
        first, cont = got[idx[0]]
        actual = [first] + cont
        if actual[0][:33] != lines[0][:33]:
            report.fail("wrong columns (name, size, date)", "%s (%s): %s, want %s" % (
                show(name), case, show(actual[0][:33]), show(lines[0][:33])))
        elif actual != lines:
            report.fail("wrong description", "%s (%s): got %s, want %s" % (
                show(name), case, show([l[33:] if i == 0 else l[33:] for i, l in enumerate(actual)][:4]),
                show([l[33:] for l in lines][:4])))
    return len(got)


def check_area(args, state, before, after, comment, report):
    """Nothing made or lost in the area; archives as they must be after the
    comment change; everything else byte for byte."""
    unzip_test = []
    if set(before) != set(after):
        for host in sorted(set(after) - set(before)):
            report.fail("stray file in the area", show(host))
        for host in sorted(set(before) - set(after)):
            report.fail("file gone from the area", show(host))
    for host in sorted(set(before) & set(after)):
        b, a = before[host], after[host]
        if b.get("dir") != a.get("dir"):
            report.fail("folder in the area changed", "%s: %s -> %s" % (show(host), b.get("dir"), a.get("dir")))
        if b["lmode"] != a["lmode"]:
            report.fail("file kind or mode changed", show(host))
        if "sha" not in b:
            continue
        name = dos_name(host)
        ext = (name or b"").rpartition(b".")[2] if name else b""
        if name is not None and ext == b"ZIP" and "zip_prefix" in b and b.get("zip") in ("ok", "crc") \
                and not stat.S_ISLNK(b["lmode"]):
            must = b["zip"] == "ok"
            changed = a.get("sha") != b["sha"]
            if a.get("zip_prefix") != b["zip_prefix"]:
                report.fail("ZIP changed beyond its comment", show(host))
            elif must or changed:
                if a.get("zip_comment") != comment:
                    report.fail("ZIP comment not as it must be", "%s: %s, want %s" % (
                        show(host), show(a.get("zip_comment", b"")[:40]), show(comment[:40])))
            if must and a.get("zip") != "ok":
                report.fail("ZIP members no longer read back", show(host))
            if must:
                unzip_test.append(host)
        elif name is not None and ext == b"ARJ" and b.get("arj_members") and b.get("arj_test") == 0 \
                and not stat.S_ISLNK(b["lmode"]):
            if a.get("arj_members") != b["arj_members"]:
                report.fail("ARJ members changed", show(host))
            elif a.get("arj_comment") != args.arj_comment:
                report.fail("ARJ comment not as it must be", "%s: %s, want %s" % (
                    show(host), show((a.get("arj_comment") or b"")[:40]), show(args.arj_comment[:40])))
            if a.get("arj_test") != 0:
                report.fail("arj t fails after the comment change", show(host))
        elif name is not None and ext == b"ARJ" and b.get("arj_garbled"):
            if a.get("sha") != b["sha"] and a.get("arj_members") != b["arj_members"]:
                report.fail("encrypted ARJ members changed", show(host))
        elif a.get("sha") != b["sha"]:
            report.fail("file changed that must stay byte for byte", "%s (%s)" % (
                show(host), state["intent"].get(host, {}).get("case", "?")))
    # Info-ZIP's own test of every ZIP whose comment changed: a second reader
    # beside zipfile.
    import concurrent.futures

    def unzip_t(host):
        path = os.path.join(os.fsencode(args.area), host)
        with zipfile.ZipFile(os.fsdecode(path)) as z:
            if any(info.flag_bits & 1 for info in z.infolist()):
                return host, 0  # encrypted: tested through zipfile's reading of the rest and the intact prefix
        r = subprocess.run(["unzip", "-tqq", os.fsdecode(os.path.join(os.fsencode(args.area), host))],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return host, r.returncode

    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        for host, code in pool.map(unzip_t, unzip_test):
            if code != 0:
                report.fail("unzip -t fails after the comment change", "%s: exit %d" % (show(host), code))


def leftover_processes(root):
    """Processes whose current or executable path lies under root, or that run
    dwvcmd from this build."""
    found = []
    root = os.path.realpath(root)
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            cwd = os.readlink("/proc/%s/cwd" % pid)
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if cwd == root or cwd.startswith(root + "/") or root in cmd:
            found.append("%s %s (in %s)" % (pid, cmd[:120], cwd))
    return found


def cmd_check(args):
    report = Report()
    with open(args.expect, "rb") as f:
        state = pickle.load(f)
    with open(args.before, "rb") as f:
        before = pickle.load(f)
    if args.comment_none:
        comment = b""
        args.arj_comment = b""
    else:
        with open(args.comment_file, "rb") as f:
            comment = f.read()
        args.arj_comment = arj_comment_for(args.comment_file)
    if args.exit != 0:
        report.fail("exit code", "%d, want 0" % args.exit)
    entries = check_listing(args, state, before, report)
    after = snapshot(args.area)
    check_area(args, state, before, after, comment, report)
    run_names = sorted(os.listdir(args.run_dir))
    allowed = set(args.allow or [])
    for n in run_names:
        if n not in allowed:
            report.fail("stray file or DWVTEMP in the run folder", n)
    for n in sorted(os.listdir(args.work)):
        if n not in set(args.work_allow or []):
            report.fail("stray file in the work folder", n)
    if os.listdir(args.trap) != ["SECRET.TXT"]:
        report.fail("something was written into the trap folder", str(os.listdir(args.trap)))
    if os.path.exists("/tmp/FILE_ID.DIZ") and not args.tmp_diz_existed:
        report.fail("an absolute member was written", "/tmp/FILE_ID.DIZ")
    if args.screen:
        with open(args.screen, "rb") as f:
            screen = f.read().decode("utf-8", "replace")
        if "Done!" not in screen:
            report.fail("final screen without Done!", screen[-300:])
    for p in leftover_processes(args.work):
        report.fail("process left behind", p)
    with open(args.after_out, "wb") as f:
        pickle.dump(after, f)
    print("%s: %d entries in the directory file, %d expected" % (args.label, entries, len(state["order"])))
    return report.done(args.label)


def arj_comment_for(comment_file):
    """The comment the host arj itself stores from that file, read back by
    this file's own ARJ reader: what every ARJ must then hold."""
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "X.TXT"), "wb") as f:
            f.write(b"x\r\n")
        subprocess.run(["arj", "a", "-y", "X.ARJ", "X.TXT"], cwd=d, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["arj", "c", "X.ARJ", "-y", "-z" + os.path.abspath(comment_file)], cwd=d, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        with open(os.path.join(d, "X.ARJ"), "rb") as f:
            return arj_headers(f.read())[0]["comment"]


def cmd_entries(args):
    """The entries a listing of the area must hold now, in order."""
    skip = {e.upper().encode() for e in (args.placeholder_ext or [])}
    out = []
    for name, host in listed_files(args.area):
        p = os.path.join(os.fsencode(args.area), host)
        st = os.stat(p)
        ext = name.rpartition(b".")[2] if b"." in name else b""
        desc = None if ext in skip else read_description(p, ext)
        out.append((name, entry_lines(name, st.st_size, dos_date(st.st_mtime), desc)))
    with open(args.out, "wb") as f:
        pickle.dump(out, f)
    return 0


def cmd_partial(args):
    """The directory file is the earlier content followed by the first k
    entries, each complete: nothing cut, nothing joined, nothing else."""
    with open(args.entries, "rb") as f:
        entries = pickle.load(f)
    with open(args.listing, "rb") as f:
        data = f.read()
    prefix = b""
    if args.prefix:
        with open(args.prefix, "rb") as f:
            prefix = f.read()
    if not data.startswith(prefix):
        print("earlier content changed: %s" % show(data[:len(prefix)][:120]))
        return 1
    rest = data[len(prefix):]
    k, pos = 0, 0
    note = ""
    for name, lines in entries:
        block = b"".join(line + b"\r\n" for line in lines)
        if rest.startswith(block, pos):
            pos += len(block)
            k += 1
            continue
        # Ctrl-C ended this file's archiver and the run went on: the entry
        # has the placeholder instead of its description, once.
        placeholder = lines[0][:33] + PLACEHOLDER + b"\r\n"
        if args.allow_one_placeholder and not note and lines[0][33:] != PLACEHOLDER and rest.startswith(placeholder, pos):
            pos += len(placeholder)
            k += 1
            note = "; %s, whose archiver the key ended, with the placeholder" % name.decode("cp437")
            continue
        break
    if pos != len(rest) and args.allow_interrupted_last and k < len(entries):
        # The entry whose archiver the signal cut: completed with the
        # placeholder, and nothing after it.
        placeholder = entries[k][1][0][:33] + PLACEHOLDER + b"\r\n"
        if rest[pos:] == placeholder and entries[k][1][0][33:] != PLACEHOLDER:
            pos += len(placeholder)
            k += 1
            note = "; the last one, in progress at the signal, with the placeholder"
    if pos != len(rest):
        tail = rest[pos:]
        want = b"".join(line + b"\r\n" for line in entries[k][1]) if k < len(entries) else b""
        print("after %d complete entries: %s, want %s" % (k, show(tail[:160]), show(want[:160])))
        return 1
    if args.require_all and k != len(entries):
        print("%d of %d entries" % (k, len(entries)))
        return 1
    if args.require_some and k == 0:
        print("no entry at all")
        return 1
    print("%d of %d entries, each complete%s" % (k, len(entries), note))
    return 0


# ----------------------------------------------------------------------------
# The run log: one line per entry, then one per host file not listed, then
# the summary.

# The upper case DOS folds names with for codes 128-165 (the country case
# map of code page 437); other codes above 127 stay.
COUNTRY_UPPER = bytes([
    128, 154, 69, 65, 142, 65, 143, 128, 69, 69, 69, 73, 73, 73, 142, 143,
    144, 146, 146, 79, 153, 79, 85, 85, 89, 153, 154, 155, 156, 157, 158, 159,
    65, 73, 79, 85, 165, 165])


def fold(name):
    return bytes(c - 32 if 97 <= c <= 122 else (COUNTRY_UPPER[c - 128] if 128 <= c <= 165 else c) for c in name)


def cp437_form(host):
    """(the CP437 form of a host name, or None and why not)."""
    if host[:1] == b".":
        return None, "not a DOS 8.3 name"
    try:
        text = host.decode("utf-8")
        try:
            name = host if all(b < 128 for b in host) else text.encode("cp437")
        except UnicodeEncodeError:
            return None, "a character outside CP437"
    except UnicodeDecodeError:
        name = host
    parts = name.split(b".")
    base, ext = parts[0], (parts[1] if len(parts) == 2 else b"")
    if len(parts) > 2 or not 1 <= len(base) <= 8 or len(ext) > 3 or any(
            c <= 32 or c == 127 or c in FORBIDDEN for c in base + ext):
        return None, "not a DOS 8.3 name"
    return name, None


def log_host_name(host):
    """A host name as the run log writes it: control characters, "\\" and
    bytes of no UTF-8 character as \\xNN."""
    out = []
    for ch in host.decode("utf-8", "surrogateescape"):
        o = ord(ch)
        if 0xDC80 <= o <= 0xDCFF:
            out.append("\\x%02X" % (o - 0xDC00))
        elif o < 0x20 or 0x7F <= o < 0xA0 or ch == "\\":
            out.extend("\\x%02X" % b for b in ch.encode("utf-8"))
        else:
            out.append(ch)
    return "".join(out)


def unlisted_files(area):
    """{host name: why it is not listed} for every host file (no folder) of
    the area, by this checker's own reading of the folder."""
    root = os.fsencode(area)
    why = {}
    groups = {}
    for host in os.listdir(root):
        path = os.path.join(root, host)
        try:
            st, error = os.stat(path), None
        except OSError as e:
            st, error = None, e.errno
        is_dir = st is not None and stat.S_ISDIR(st.st_mode)
        name, reason = cp437_form(host)
        if name is None:
            if not is_dir:
                why[host] = reason
            continue
        key = fold(name)
        rank = 0 if host == key.decode("cp437").encode("utf-8") else (1 if host == key else 2)
        groups.setdefault(key, []).append((rank, host, st, error, is_dir))
    for key, members in groups.items():
        members.sort(key=lambda m: (m[0], m[1]))
        _, host, st, error, is_dir = members[0]
        if st is None:
            try:
                link = stat.S_ISLNK(os.lstat(os.path.join(root, host)).st_mode)
            except OSError:
                link = False
            dangling = link and error in (errno.ENOENT, errno.ENOTDIR, errno.ELOOP)
            why[host] = "a dangling link" if dangling else "unreadable"
        elif not is_dir and not stat.S_ISREG(st.st_mode):
            why[host] = "not a regular file"
        for _, twin, _, _, twin_is_dir in members[1:]:
            if not twin_is_dir:
                why[twin] = "a DOS-name twin of " + key.decode("cp437")
    return why


def cmd_log(args):
    """The run log names every entry of the listing once, in its order, by
    the name the entry shows, says for each how its description came about
    as the listing shows it, then names every host file of the area that is
    not listed, once, in byte order, with why, and sums up with the listing's
    own counts and the number of files not listed."""
    log = open(args.log, encoding="utf-8", errors="surrogateescape").read().split("\n")
    problems = []
    if log[-1] != "":
        problems.append("the log does not end with a line end")
    log = log[:-1]
    with open(args.listing, "rb") as f:
        entries = [l for l in f.read().split(b"\r\n")[:-1] if not l.startswith(b" ")]
    entry_lines = [l for l in log if not l.startswith("Not listed: ")][:-1]
    unlisted_lines = [l for l in log if l.startswith("Not listed: ")]
    if len(entry_lines) != len(entries):
        problems.append("%d entry lines in the log for %d entries" % (len(entry_lines), len(entries)))
    if log and log[len(entries):len(entries) + len(unlisted_lines)] != unlisted_lines:
        problems.append("the lines of files not listed do not stand between the entries and the summary")
    for line, entry in zip(entry_lines, entries):
        name = entry[:12].rstrip().decode("cp437")
        logged = line.split("  ", 1)[0]
        if logged != name:
            problems.append("log line %r for entry %r" % (line[:40], name))
            continue
        described = entry[33:] != PLACEHOLDER
        if described != (" description from " in line):
            problems.append("entry %s: log says %r" % (name, line))
    why = unlisted_files(args.area)
    want = ["Not listed: %s (%s)" % (log_host_name(h), why[h]) for h in sorted(why)]
    if unlisted_lines != want:
        got, meant = set(unlisted_lines), set(want)
        for l in sorted(meant - got)[:20]:
            problems.append("missing: %r" % l)
        for l in sorted(got - meant)[:20]:
            problems.append("not expected: %r" % l)
        if got == meant:
            problems.append("the lines of files not listed are out of order")
    described = sum(1 for e in entries if e[33:] != PLACEHOLDER)
    summary = "Listed %d files: %d with a description" % (len(entries), described)
    tail = " s, %d host files not listed" % len(want)
    last = log[-1] if log else ""
    if not last.startswith(summary) or not last.endswith(tail):
        problems.append("summary %r, expected %r...%r" % (last, summary, tail))
    for p in problems[:40]:
        print("%s: run log: %s" % (args.label, p))
    print("%s: run log %s (%d lines, %d host files not listed)"
          % (args.label, "FAILED" if problems else "checked", len(log), len(unlisted_lines)))
    return 1 if problems else 0


def cmd_procs(args):
    found = leftover_processes(args.root)
    for p in found:
        print("left behind: " + p)
    return 1 if found else 0


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    e = sub.add_parser("expect")
    e.add_argument("manifest")
    e.add_argument("area")
    e.add_argument("out")
    s = sub.add_parser("snapshot")
    s.add_argument("area")
    s.add_argument("out")
    c = sub.add_parser("check")
    c.add_argument("--label", default="run")
    c.add_argument("--expect", required=True)
    c.add_argument("--before", required=True, help="snapshot taken before the run")
    c.add_argument("--after-out", required=True, help="where the snapshot after the run goes")
    c.add_argument("--listing", required=True)
    c.add_argument("--prefix", help="earlier content the directory file must still start with")
    c.add_argument("--comment-file")
    c.add_argument("--comment-none", action="store_true")
    c.add_argument("--area", required=True)
    c.add_argument("--trap", required=True)
    c.add_argument("--run-dir", required=True)
    c.add_argument("--allow", action="append", help="a name the run folder may hold")
    c.add_argument("--work", required=True)
    c.add_argument("--work-allow", action="append", help="a name the work folder may hold")
    c.add_argument("--exit", type=int, required=True)
    c.add_argument("--screen")
    c.add_argument("--tmp-diz-existed", action="store_true")
    n = sub.add_parser("entries")
    n.add_argument("area")
    n.add_argument("out")
    n.add_argument("--placeholder-ext", action="append", help="an extension whose archives must get the placeholder")
    q = sub.add_parser("partial")
    q.add_argument("--entries", required=True)
    q.add_argument("--listing", required=True)
    q.add_argument("--prefix")
    q.add_argument("--require-some", action="store_true")
    q.add_argument("--require-all", action="store_true")
    q.add_argument("--allow-one-placeholder", action="store_true",
                   help="one entry may hold the placeholder instead of its description")
    q.add_argument("--allow-interrupted-last", action="store_true",
                   help="the last entry may hold the placeholder where its archive has a description")
    r = sub.add_parser("procs")
    r.add_argument("root")
    g = sub.add_parser("log")
    g.add_argument("--label", default="run")
    g.add_argument("--log", required=True)
    g.add_argument("--listing", required=True)
    g.add_argument("--area", required=True)
    args = p.parse_args()
    return {"expect": cmd_expect, "snapshot": cmd_snapshot, "check": cmd_check, "entries": cmd_entries,
            "partial": cmd_partial, "procs": cmd_procs, "log": cmd_log}[args.cmd](args)


if __name__ == "__main__":
    sys.exit(main())
