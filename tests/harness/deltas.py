"""The deltas of a game with previous_packs as the tests see them, apart from the build's own
code: their names, and what Debian's xdelta3 makes of them, with the options docs/seal.md
gives."""

import hashlib
import os
import struct
import subprocess
import tempfile

XDELTA3 = "xdelta3"
# xdelta3's least and largest source window (-B).
WINDOWS = (1 << 19, 1 << 31)


def delta_name(pack, base):
    """The file name of the delta of `pack` from the bytes `base`."""
    return f"{pack}.{hashlib.sha256(base).hexdigest()[:16]}.vcdiff"


def release_delta_folder(program):
    """The folder for the players of earlier releases that the build makes beside the tree's
    update_patch/ folder, which holds `program`."""
    return os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(program))),
                        "release-delta")


def decoded(base_path, delta_path):
    """The bytes that the delta at `delta_path` gives from the base at `base_path`, or None
    when xdelta3 cannot decode it."""
    result = subprocess.run([XDELTA3, "-d", "-c", "-s", base_path, delta_path],
                            capture_output=True, timeout=120)
    return result.stdout if result.returncode == 0 else None


def encoded_size(base_path, pack_path):
    """The size of the delta that xdelta3 makes from the base to the pack."""
    window = min(max(os.path.getsize(base_path), WINDOWS[0]), WINDOWS[1])
    with tempfile.TemporaryDirectory(prefix="update_patch-delta.") as folder:
        delta = os.path.join(folder, "delta")
        subprocess.run([XDELTA3, "-e", "-f", "-S", "none", "-A", "-B", str(window), "-s",
                        base_path, pack_path, delta], check=True, capture_output=True,
                       timeout=120)
        return os.path.getsize(delta)


def dropped(base_path, pack_path):
    """Whether the delta from the base to the pack is left out: not smaller than half of
    the pack."""
    return 2 * encoded_size(base_path, pack_path) >= os.path.getsize(pack_path)


def seal(packs, deltas=()):
    """The seal of `packs`, their bytes in list order, and of `deltas`, (pack index, base's
    bytes, delta's bytes, name) in seal order, as docs/seal.md lays it out."""
    def digests(data):
        return struct.pack("<Q", len(data)) + hashlib.sha256(data).digest()

    data = struct.pack("<I", len(packs)) + b"".join(
        digests(pack) + hashlib.sha1(pack).digest() for pack in packs)
    data += struct.pack("<I", len(deltas))
    for index, base, delta, name in deltas:
        data += struct.pack("<I", index) + digests(base) + digests(delta)
        for encoding in ("cp932", "utf-8"):
            data += struct.pack("<H", len(name.encode(encoding))) + name.encode(encoding)
    return data
