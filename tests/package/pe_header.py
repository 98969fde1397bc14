#!/usr/bin/env python3
"""The Windows programs' PE headers: 32-bit x86; large-address-aware, so
that a 64-bit Windows gives them 4 GiB of address space (without the flag a
line of about 600 MiB runs out of memory); hardened as far as a 32-bit
program can be (address space layout randomization with the relocations it
needs, no code run from data pages); and no build time in the header (or,
once stripped, the sources' time), so that two builds are the same bytes.

Reads the COFF file header that follows the "PE\\0\\0" signature, whose place
the DOS header gives at offset 0x3C, and the PE32 optional header after it."""
import struct
import sys

MACHINE_I386 = 0x014C
EXECUTABLE_IMAGE = 0x0002
LARGE_ADDRESS_AWARE = 0x0020
PE32 = 0x010B
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
BASE_RELOCATION_TABLE = 5


def headers(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    if data[:2] != b"MZ":
        raise ValueError("no MZ header")
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    machine, _sections, stamp, _symbols, _count, _optional, characteristics = struct.unpack_from("<HHIIIHH", data, pe + 4)
    optional = pe + 24
    (magic,) = struct.unpack_from("<H", data, optional)
    dll = relocations = 0
    if magic == PE32:
        (dll,) = struct.unpack_from("<H", data, optional + 70)
        (directories,) = struct.unpack_from("<I", data, optional + 92)
        if directories > BASE_RELOCATION_TABLE:
            _rva, relocations = struct.unpack_from("<II", data, optional + 96 + 8 * BASE_RELOCATION_TABLE)
    return dict(machine=machine, stamp=stamp, characteristics=characteristics, magic=magic,
                dll=dll, relocations=relocations)


def problems(path, stamps=(0,)):
    """What is wrong with one program; `stamps` are the build times allowed
    in its header (0, or the sources' time that a strip after linking sets
    from SOURCE_DATE_EPOCH)."""
    h = headers(path)
    found = []
    if h["machine"] != MACHINE_I386 or h["magic"] != PE32:
        found.append(f"machine 0x{h['machine']:04X} with optional header 0x{h['magic']:04X}, not i386 PE32")
    if not h["characteristics"] & EXECUTABLE_IMAGE:
        found.append("not an executable image")
    if not h["characteristics"] & LARGE_ADDRESS_AWARE:
        found.append("not large-address-aware")
    if not h["dll"] & DYNAMIC_BASE:
        found.append("no DYNAMIC_BASE (ASLR)")
    if not h["dll"] & NX_COMPAT:
        found.append("no NX_COMPAT (DEP)")
    if h["relocations"] == 0:
        found.append("no base relocations, so the image cannot move")
    if h["stamp"] not in stamps:
        found.append(f"build time 0x{h['stamp']:08X} in the header")
    return h, found


def main():
    failed = 0
    for path in sys.argv[1:]:
        h, found = problems(path)
        print(f"{path}: characteristics 0x{h['characteristics']:04X}, DllCharacteristics 0x{h['dll']:04X}"
              + (": " + "; ".join(found) if found else ""))
        failed += bool(found)
    return 1 if failed or len(sys.argv) < 2 else 0


if __name__ == "__main__":
    sys.exit(main())
