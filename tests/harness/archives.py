"""The archives of the release folders as the tests see them, apart from the build's own code:
what unzip, bsdtar and 7-Zip extract from them, and the names as their headers hold them,
read with Python's zipfile."""

import dataclasses
import os
import struct
import subprocess
import zipfile
import zlib

UNICODE_PATH_EXTRA = 0x7075
UTF8_FLAG = 0x0800


@dataclasses.dataclass(frozen=True)
class Extractor:
    name: str
    command: tuple  # the command line, "{archive}" standing for the archive; run in the folder


# Debian's unzip, libarchive-tools and p7zip-full; in a UTF-8 locale, as a Linux user's.
EXTRACTORS = (
    Extractor("unzip", ("unzip", "-q", "{archive}")),
    Extractor("bsdtar", ("bsdtar", "-xf", "{archive}")),
    Extractor("7z", ("7z", "x", "-bd", "-y", "{archive}")),
)


def extracted(extractor, archive, folder):
    """{name: bytes} of what `extractor` extracts from `archive` into the new `folder`, or
    raises AssertionError with its output when it fails."""
    os.makedirs(folder)
    command = [part.replace("{archive}", os.path.abspath(archive)) for part in extractor.command]
    done = subprocess.run(command, cwd=folder, capture_output=True, timeout=300,
                          env=dict(os.environ, LC_ALL="C.UTF-8"))
    if done.returncode != 0:
        raise AssertionError(f"{extractor.name} fails on {archive}: {done.stdout + done.stderr}")
    found = {}
    for place, folders, names in os.walk(folder):
        for name in names:
            path = os.path.join(place, name)
            with open(path, "rb") as stream:
                found[os.path.relpath(path, folder)] = stream.read()
    return found


def extra_fields(data):
    """{tag: body} of an extra field's bytes."""
    fields = {}
    at = 0
    while at + 4 <= len(data):
        tag, size = struct.unpack_from("<HH", data, at)
        fields[tag] = data[at + 4:at + 4 + size]
        at += 4 + size
    return fields


def name_problems(archive):
    """What is wrong with how each name stands in the archive's central directory: it must be
    code page 932 without the UTF-8 flag, and a name that is not ASCII must carry its UTF-8
    form in an Info-ZIP Unicode Path field (version 1, the CRC-32 of the header's name)."""
    problems = []
    with zipfile.ZipFile(archive) as opened:
        for info in opened.infolist():
            # zipfile reads a name without the flag as code page 437, which gives the bytes back.
            raw = info.filename.encode("cp437") if not info.flag_bits & UTF8_FLAG else None
            if raw is None:
                problems.append(f"{info.filename!r} has the UTF-8 flag")
                continue
            try:
                name = raw.decode("cp932")
            except UnicodeError:
                problems.append(f"{raw!r} is no code page 932 name")
                continue
            unicode_path = extra_fields(info.extra).get(UNICODE_PATH_EXTRA)
            if name.isascii():
                if unicode_path is not None:
                    problems.append(f"{name!r} is ASCII, but has a Unicode Path field")
                continue
            expected = struct.pack("<BI", 1, zlib.crc32(raw)) + name.encode("utf-8")
            if unicode_path != expected:
                problems.append(f"{name!r} has the Unicode Path field {unicode_path!r}, expected "
                                f"{expected!r}")
    return problems
