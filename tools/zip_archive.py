"""A ZIP archive of files, the same bytes for the same files, with names that extract right on
a Japanese Windows and on Linux.

Each name is stored in code page 932 without the UTF-8 flag (bit 11), as Japanese archivers
store names, since Explorer and 7-Zip on a Japanese Windows read such a name in that code
page; a name that is not plain ASCII also carries its UTF-8 form in an Info-ZIP Unicode Path
extra field (0x7075), which unzip, bsdtar and 7-Zip read in its place. Every entry bears the
same time, 1980-01-01 00:00, the first the format holds, and the entries are in the order
given. A file is deflated where that makes it smaller, else stored. A file, an offset or an
archive of 4 GiB or more takes the ZIP64 fields. Only the standard library is used, so the
cross builds need nothing else.
"""

import os
import stat
import struct
import zlib

CHUNK = 1 << 20
# The largest number the 32-bit and 16-bit fields hold; at and past it, ZIP64's fields.
ZIP64_LIMIT = 0xFFFFFFFF
ZIP64_COUNT_LIMIT = 0xFFFF

LOCAL_HEADER = b"PK\x03\x04"
CENTRAL_HEADER = b"PK\x01\x02"
END_OF_CENTRAL_DIRECTORY = b"PK\x05\x06"
ZIP64_END_OF_CENTRAL_DIRECTORY = b"PK\x06\x06"
ZIP64_LOCATOR = b"PK\x06\x07"
ZIP64_EXTRA = 0x0001
UNICODE_PATH_EXTRA = 0x7075

STORED = 0
DEFLATED = 8
# The versions needed to extract: 1.0 stored, 2.0 deflated, 4.5 with ZIP64's fields.
VERSION_STORED, VERSION_DEFLATED, VERSION_ZIP64 = 10, 20, 45
# Hosts of "version made by": MS-DOS, whose names Japanese archivers write in code page 932,
# and Unix, whose file mode the extractors on Linux give back.
HOST_MS_DOS, HOST_UNIX = 0, 3
# 1980-01-01 00:00:00 in MS-DOS form: the year from 1980, the month, the day.
DOS_DATE = (0 << 9) | (1 << 5) | 1
DOS_TIME = 0


class ArchiveProblem(Exception):
    """What keeps a file out of the archive: the line to show."""


def _extra(tag, body):
    return struct.pack("<HH", tag, len(body)) + body


def stored_name(name):
    """The name's bytes in the header, code page 932, and its extra field with the UTF-8 form,
    none for a plain ASCII name."""
    try:
        encoded = name.encode("cp932")
    except UnicodeError:
        raise ArchiveProblem(f"{name!r} has no form in code page 932, which names the files "
                             f"of the archive") from None
    if name.isascii():
        return encoded, b""
    unicode_path = struct.pack("<BI", 1, zlib.crc32(encoded)) + name.encode("utf-8")
    return encoded, _extra(UNICODE_PATH_EXTRA, unicode_path)


def _copy(source, out, deflate):
    """Writes the file `source` to `out`, deflated or as it is; its CRC-32 and the bytes
    written."""
    crc = 0
    written = 0
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15) if deflate else None
    with open(source, "rb") as stream:
        while chunk := stream.read(CHUNK):
            crc = zlib.crc32(chunk, crc)
            if compressor:
                chunk = compressor.compress(chunk)
            out.write(chunk)
            written += len(chunk)
    if compressor:
        tail = compressor.flush()
        out.write(tail)
        written += len(tail)
    return crc, written


class _Entry:
    def __init__(self, name, path, zip64_from):
        self.name, self.unicode_path = stored_name(name)
        self.path = path
        found = os.stat(path)
        self.size = found.st_size
        mode = stat.S_IMODE(found.st_mode)
        # An executable (the Linux program) keeps its mode; the rest is written as Windows
        # archivers write it.
        self.executable = bool(mode & 0o111)
        self.attributes = (stat.S_IFREG | mode) << 16 if self.executable else 0
        self.zip64 = self.size >= zip64_from
        self.method = DEFLATED
        self.crc = 0
        self.compressed = 0
        self.offset = 0

    def version(self, zip64):
        """The version needed to extract it, with ZIP64's fields or without."""
        if zip64:
            return VERSION_ZIP64
        return VERSION_DEFLATED if self.method == DEFLATED else VERSION_STORED

    def local_header(self):
        extra = self.unicode_path
        sizes = (self.compressed, self.size)
        if self.zip64:
            # Past 4 GiB a local header holds both sizes in the ZIP64 field, none in its own.
            extra = _extra(ZIP64_EXTRA, struct.pack("<QQ", self.size, self.compressed)) + extra
            sizes = (ZIP64_LIMIT, ZIP64_LIMIT)
        # Its own fields take no offset, so only the sizes need ZIP64 here.
        version = self.version(self.zip64)
        return (LOCAL_HEADER +
                struct.pack("<HHHHHIIIHH", version, 0, self.method, DOS_TIME, DOS_DATE,
                            self.crc, *sizes, len(self.name), len(extra)) +
                self.name + extra)

    def central_header(self):
        large = []
        size, compressed, offset = self.size, self.compressed, self.offset
        if self.zip64:
            large += [self.size, self.compressed]
            size = compressed = ZIP64_LIMIT
        if self.offset_zip64:
            large.append(self.offset)
            offset = ZIP64_LIMIT
        extra = self.unicode_path
        if large:
            extra = _extra(ZIP64_EXTRA, struct.pack("<%dQ" % len(large), *large)) + extra
        version = self.version(bool(large))
        made_by = ((HOST_UNIX if self.executable else HOST_MS_DOS) << 8) | version
        return (CENTRAL_HEADER +
                struct.pack("<HHHHHHIIIHHHHHII", made_by, version, 0, self.method, DOS_TIME,
                            DOS_DATE, self.crc, compressed, size, len(self.name), len(extra), 0,
                            0, 0, self.attributes, offset) +
                self.name + extra)


def write(target, files, zip64_from=ZIP64_LIMIT):
    """Writes the archive `target` of `files`, (name in the archive, path) in order. ZIP64's
    fields are taken for a size or offset of `zip64_from` or more (a test gives a small one);
    raises ArchiveProblem for a name outside code page 932, OSError for a file that cannot be
    read."""
    entries = [_Entry(name, path, zip64_from) for name, path in files]
    with open(target, "wb") as out:
        for entry in entries:
            entry.offset = out.tell()
            entry.offset_zip64 = entry.offset >= zip64_from
            header = entry.local_header()
            out.write(header)
            entry.crc, entry.compressed = _copy(entry.path, out, deflate=True)
            if entry.compressed >= entry.size:
                # Deflating made it no smaller, so it is stored as it is.
                out.seek(entry.offset + len(header))
                out.truncate()
                entry.method = STORED
                entry.crc, entry.compressed = _copy(entry.path, out, deflate=False)
            end = out.tell()
            # The header again, with the CRC and the size now known; its length stays.
            out.seek(entry.offset)
            out.write(entry.local_header())
            out.seek(end)
        start = out.tell()
        for entry in entries:
            out.write(entry.central_header())
        end = out.tell()
        count, size = len(entries), end - start
        if count >= ZIP64_COUNT_LIMIT or size >= zip64_from or start >= zip64_from:
            out.write(ZIP64_END_OF_CENTRAL_DIRECTORY +
                      struct.pack("<QHHIIQQQQ", 44, VERSION_ZIP64, VERSION_ZIP64, 0, 0, count,
                                  count, size, start))
            out.write(ZIP64_LOCATOR + struct.pack("<IQI", 0, end, 1))
            count, size, start = ZIP64_COUNT_LIMIT, ZIP64_LIMIT, ZIP64_LIMIT
        out.write(END_OF_CENTRAL_DIRECTORY +
                  struct.pack("<HHHHIIH", 0, 0, count, count, size, start, 0))
