#!/usr/bin/env python3
"""Sets the header fields of a linked and stripped PE that no linker option sets.

Usage: pe_finish.py PROGRAM.exe

GNU ld always marks the image "line numbers stripped" (0x0004 of the file characteristics)
and always writes a header checksum; stripping adds "local symbols stripped" (0x0008) and
"debug information stripped" (0x0200). The program declares none of them. Only the standard
library is used, so the cross builds need nothing else.
"""

import struct
import sys

LINE_NUMS_STRIPPED = 0x0004
LOCAL_SYMS_STRIPPED = 0x0008
DEBUG_STRIPPED = 0x0200
CLEARED = LINE_NUMS_STRIPPED | LOCAL_SYMS_STRIPPED | DEBUG_STRIPPED


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "r+b") as image:
        image.seek(0x3C)
        (pe_offset,) = struct.unpack("<I", image.read(4))
        image.seek(pe_offset)
        if image.read(4) != b"PE\0\0":
            sys.stderr.write("%s: not a PE image\n" % argv[1])
            return 1
        characteristics_at = pe_offset + 4 + 18
        image.seek(characteristics_at)
        (characteristics,) = struct.unpack("<H", image.read(2))
        image.seek(characteristics_at)
        image.write(struct.pack("<H", characteristics & ~CLEARED))
        # The checksum lies 64 bytes into the optional header, for PE32 and PE32+ alike.
        image.seek(pe_offset + 24 + 64)
        image.write(struct.pack("<I", 0))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
