"""A copy of a built program with another pack list, for cases whose list the program's own does
not give, such as a name given twice.

Both programs hold the list as the bytes of its resource (texts.PACK_LIST_BYTES): the Windows
image as RCDATA 2005, the Linux one in the array its console embeds, and again in UTF-8, as it
names the files. Those bytes occur once in the Windows image and twice in the Linux program,
since the default list is ASCII and so the same in both encodings; the copy has another list in
their place, of at most as many bytes, padded with NULs, which the program never reads behind
the empty name that ends the list. So only names of plain ASCII can be given.
"""

import shutil

from harness import texts


def copy_with_pack_list(program, copy, names):
    """Writes `program` to `copy` (its mode too) with the pack list `names`."""
    own = texts.PACK_LIST_BYTES
    packed = b"".join(name.encode("ascii") + b"\0" for name in names) + b"\0"
    if len(packed) > len(own):
        raise ValueError("a pack list of %d bytes does not fit the %d of the program's own"
                         % (len(packed), len(own)))
    with open(program, "rb") as stream:
        data = stream.read()
    found = data.count(own)
    expected = 1 if data.startswith(b"MZ") else 2
    if found != expected:
        raise AssertionError("%s holds its pack list %d times, not %d" % (program, found,
                                                                         expected))
    if copy != program:
        shutil.copy2(program, copy)
    with open(copy, "wb") as stream:
        stream.write(data.replace(own, packed.ljust(len(own), b"\0")))
