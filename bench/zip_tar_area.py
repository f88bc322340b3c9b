"""zip_tar_area.py AREA N: N archives in AREA, ZIPs and TARs in turn.

A0000001.ZIP, A0000002.TAR, ...: each holds a FILE_ID.DIZ of two lines that
names its number (a ZIP also a small document). The ZIPs take a comment
change under /c at their turn; the TARs' commands run ahead.
"""
import io
import os
import sys
import tarfile
import zipfile


def main():
    area, count = sys.argv[1], int(sys.argv[2])
    os.makedirs(area)
    for n in range(1, count + 1):
        diz = ("Archive number %d\r\nsecond line\r\n" % n).encode()
        if n % 2:
            with zipfile.ZipFile(os.path.join(area, "A%07d.ZIP" % n), "w", zipfile.ZIP_DEFLATED) as z:
                z.writestr("FILE_ID.DIZ", diz)
                z.writestr("README.DOC", os.urandom(300))
        else:
            with tarfile.open(os.path.join(area, "A%07d.TAR" % n), "w") as t:
                info = tarfile.TarInfo("FILE_ID.DIZ")
                info.size = len(diz)
                t.addfile(info, io.BytesIO(diz))


if __name__ == "__main__":
    main()
