#!/usr/bin/env python3
"""Packs one folder into a zip that depends on nothing but the files' names
and bytes: entries sorted by name, every entry dated SOURCE_DATE_EPOCH (or,
without it, the newest file's time), fixed modes, no owner and no extra
fields. Two builds of the same sources thus give the same zip.

    make_zip.py --root STAGE --top vendrel-0.12-win32 --out x.zip
packs STAGE/vendrel-0.12-win32/ with that folder as the zip's one top entry."""
import argparse
import os
import sys
import time
import zipfile


def entry(name, stamp, mode):
    info = zipfile.ZipInfo(name, date_time=time.gmtime(stamp)[:6])
    info.create_system = 3  # Unix, so that the modes below mean what they say
    info.external_attr = mode << 16
    if name.endswith("/"):
        info.external_attr |= 0x10  # MS-DOS directory bit
    else:
        info.compress_type = zipfile.ZIP_DEFLATED
    return info


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--top", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    base = os.path.join(args.root, args.top)
    names = []
    for folder, dirs, files in os.walk(base):
        rel = os.path.relpath(folder, args.root).replace(os.sep, "/")
        names.append(rel + "/")
        names.extend(rel + "/" + f for f in files)
    names.sort()
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch:
        stamp = int(epoch)
    else:
        stamp = max(os.stat(os.path.join(args.root, n)).st_mtime for n in names)
    stamp = max(stamp, 315532800)  # a zip cannot date anything before 1980
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with zipfile.ZipFile(args.out + ".part", "w") as z:
        for name in names:
            if name.endswith("/"):
                z.writestr(entry(name, stamp, 0o40755), b"")
            else:
                with open(os.path.join(args.root, name), "rb") as f:
                    data = f.read()
                z.writestr(entry(name, stamp, 0o100644), data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    os.replace(args.out + ".part", args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
