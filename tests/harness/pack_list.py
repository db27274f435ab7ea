"""A copy of a built program with another pack list, for cases whose list the program's own does
not give, such as a name given twice.

Both programs hold the list as the bytes of its resource (texts.PACK_LIST_BYTES), in code page
932: the Windows image as RCDATA 2005, the Linux one in the array its console embeds, where the
same list in UTF-8, as it names the files, follows at once (the default list is ASCII, so both
forms are the same bytes). Those bytes occur once in either file, twice running in the Linux
one; the copy has another list in their place, of at most as many bytes in each form, padded
with NULs, which the program never reads behind the empty name that ends a list.
"""

import shutil

from harness import texts


def copy_with_pack_list(program, copy, names):
    """Writes `program` to `copy` (its mode too) with the pack list `names`."""
    own = texts.PACK_LIST_BYTES
    with open(program, "rb") as stream:
        data = stream.read()
    encodings = ["cp932"] if data.startswith(b"MZ") else ["cp932", "utf-8"]
    lists = b""
    for encoding in encodings:
        packed = b"".join(name.encode(encoding) + b"\0" for name in names) + b"\0"
        if len(packed) > len(own):
            raise ValueError("a pack list of %d bytes in %s does not fit the %d of the "
                             "program's own" % (len(packed), encoding, len(own)))
        lists += packed.ljust(len(own), b"\0")
    found = data.count(own * len(encodings))
    if found != 1:
        raise AssertionError("%s holds its pack lists %d times, not once" % (program, found))
    if copy != program:
        shutil.copy2(program, copy)
    with open(copy, "wb") as stream:
        stream.write(data.replace(own * len(encodings), lists))
