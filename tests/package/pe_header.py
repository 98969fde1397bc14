#!/usr/bin/env python3
"""The Windows programs' PE headers: 32-bit x86; large-address-aware, so
that a 64-bit Windows gives them 4 GiB of address space (without the flag a
line of about 600 MiB runs out of memory); hardened as far as a 32-bit
program can be (address space layout randomization with the relocations it
needs, no code run from data pages); and no build time in the header (or,
once stripped, the sources' time), so that two builds are the same bytes.

Reads the COFF file header that follows the "PE\\0\\0" signature, whose place
the DOS header gives at offset 0x3C, and the PE32 optional header after it.
With --symbols (for programs not yet stripped) the COFF symbol table must
also hold the canaries' failure handler and the checked calls' one, the
signs of -fstack-protector-strong and _FORTIFY_SOURCE."""
import argparse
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


def symbols(path):
    """The names in a PE file's COFF symbol table (empty once stripped)."""
    with open(path, "rb") as f:
        data = f.read()
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    table, count = struct.unpack_from("<II", data, pe + 12)
    if table == 0 or count == 0:
        return set()
    strings = table + 18 * count
    names = set()
    i = 0
    while i < count:
        raw = data[table + 18 * i:table + 18 * i + 8]
        if raw[:4] == b"\0\0\0\0":
            (offset,) = struct.unpack_from("<I", raw, 4)
            end = data.index(b"\0", strings + offset)
            names.add(data[strings + offset:end].decode("latin-1"))
        else:
            names.add(raw.rstrip(b"\0").decode("latin-1"))
        i += 1 + data[table + 18 * i + 17]  # auxiliary records follow their symbol
    return names


def problems(path, stamps=(0,), need_symbols=False):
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
    if need_symbols:
        names = symbols(path)
        if "___stack_chk_fail" not in names:
            found.append("no stack protector (___stack_chk_fail)" if names else "no symbols to look at")
        elif "___chk_fail" not in names:
            found.append("no checked calls (___chk_fail)")
    return h, found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--symbols", action="store_true", help="require the hardening's symbols")
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    failed = 0
    for path in args.programs:
        h, found = problems(path, need_symbols=args.symbols)
        print(f"{path}: characteristics 0x{h['characteristics']:04X}, DllCharacteristics 0x{h['dll']:04X}"
              + (": " + "; ".join(found) if found else ""))
        failed += bool(found)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
