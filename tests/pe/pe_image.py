"""The parts of a PE image that the checks read: its resources, the fields of resource bytes,
its COFF symbols and the symbols file beside it, version records and PNG headers."""

import struct

IMAGE_FILE_MACHINE_I386 = 0x014C
PE32_MAGIC = 0x010B
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2

RT_ICON = 3
RT_DIALOG = 5
RT_STRING = 6
RT_RCDATA = 10
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24
TYPE_NAMES = {RT_ICON: "RT_ICON", RT_DIALOG: "RT_DIALOG", RT_STRING: "RT_STRING",
              RT_RCDATA: "RT_RCDATA", RT_GROUP_ICON: "RT_GROUP_ICON", RT_VERSION: "RT_VERSION",
              RT_MANIFEST: "RT_MANIFEST"}

LANG_JAPANESE = 0x0411
LANG_ENGLISH_US = 0x0409

IMAGE_DIRECTORY_ENTRY_EXPORT = 0
IMAGE_DIRECTORY_ENTRY_SECURITY = 4
IMAGE_DIRECTORY_ENTRY_BASERELOC = 5
IMAGE_DIRECTORY_ENTRY_TLS = 9
IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT = 13

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

# Where the symbols are: a file beside the image, named like it.
SYMBOLS_SUFFIX = ".debug"


class Resource:
    """One leaf of the resource tree. Type and name are ints, or strings for named entries."""

    def __init__(self, type_, name, lang, data):
        self.type = type_
        self.name = name
        self.lang = lang
        self.data = data

    def __repr__(self):
        return (f"(type {self.type!r}, name {self.name!r}, language {self.lang:#06x}, "
                f"{len(self.data)} bytes)")


def _entry_key(entry):
    return str(entry.name) if entry.name is not None else entry.id


def resources(pe):
    """Every resource of the image, in directory order."""
    found = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name_entry in type_entry.directory.entries:
            for lang_entry in name_entry.directory.entries:
                data_entry = lang_entry.data.struct
                # bytes, as pefile gives a bytearray where the image it read was one.
                data = bytes(pe.get_data(data_entry.OffsetToData, data_entry.Size))
                found.append(Resource(_entry_key(type_entry), _entry_key(name_entry),
                                      lang_entry.id, data))
    return found


def resources_of_type(pe, type_):
    return [r for r in resources(pe) if r.type == type_]


class Truncated(Exception):
    pass


class Fields:
    """Little-endian fields of resource bytes, read one after another, as the templates, the
    version record and the icon group lay them out. A read past the end raises Truncated."""

    def __init__(self, data, what):
        self.data = data
        self.what = what
        self.offset = 0

    def take(self, size, field):
        if self.offset + size > len(self.data):
            raise Truncated(f"{self.what} ends at byte {len(self.data)}, inside {field} "
                            f"(bytes {self.offset} to {self.offset + size})")
        raw = self.data[self.offset:self.offset + size]
        self.offset += size
        return raw

    def u8(self, field):
        return self.take(1, field)[0]

    def u16(self, field):
        return struct.unpack("<H", self.take(2, field))[0]

    def i16(self, field):
        return struct.unpack("<h", self.take(2, field))[0]

    def u32(self, field):
        return struct.unpack("<I", self.take(4, field))[0]

    def u64(self, field):
        return struct.unpack("<Q", self.take(8, field))[0]

    def utf16(self, count, field):
        """`count` UTF-16 code units, as text; undecodable units show as escapes."""
        return self.take(2 * count, field).decode("utf-16-le", "backslashreplace")

    def sz(self, field):
        """A NUL-terminated UTF-16 string, without its NUL."""
        units = []
        while (unit := self.take(2, field)) != b"\0\0":
            units.append(unit)
        return b"".join(units).decode("utf-16-le", "backslashreplace")

    def sz_or_ord(self, field):
        """A template's name or ordinal: 0xFFFF and an ordinal (as int), else a string."""
        if self.data[self.offset:self.offset + 2] == b"\xff\xff":
            self.offset += 2
            return self.u16(field)
        return self.sz(field)

    def align(self, boundary):
        self.offset += -self.offset % boundary

    def rest(self):
        return self.data[self.offset:]


def string_table(block):
    """The strings of one RT_STRING block as {id: text}, and the problems met while reading it.

    A block holds 16 counted UTF-16 strings; block n holds the ids (n-1)*16 to (n-1)*16+15.
    """
    strings = {}
    if not isinstance(block.name, int):
        return strings, [f"string block with a name instead of an id: {block!r}"]
    fields = Fields(block.data, f"string block {block.name}")
    try:
        for index in range(16):
            string_id = (block.name - 1) * 16 + index
            count = fields.u16(f"the count of string {string_id}")
            text = fields.utf16(count, f"string {string_id} of {count} units")
            if count:
                strings[string_id] = text
    except Truncated as error:
        return strings, [str(error)]
    if fields.rest().strip(b"\0"):
        return strings, [f"string block {block.name} has bytes behind its 16 strings: "
                         f"{fields.rest().hex()}"]
    return strings, []

IMAGE_SYM_CLASS_STATIC = 3


class Symbol:
    def __init__(self, name, rva):
        self.name = name
        self.rva = rva  # None for absolute, undefined and debugging symbols, and sections


def coff_symbols(pe):
    """The image's COFF symbol table as a list of Symbols, or None when it has none.

    Records are 18 bytes (name or string-table offset, value, section number, type, storage
    class, count of auxiliary records); the string table follows them. GNU ld gives a value
    relative to the start of its section.
    """
    header = pe.FILE_HEADER
    start, count = header.PointerToSymbolTable, header.NumberOfSymbols
    data = pe.__data__
    strings_at = start + 18 * count
    if not start or not count or strings_at + 4 > len(data):
        return None
    strings_end = min(strings_at + struct.unpack_from("<I", data, strings_at)[0], len(data))
    sections = pe.sections
    symbols = []
    index = 0
    while index < count:
        raw, value, section, _, storage_class, aux = struct.unpack_from(
            "<8sIhHBB", data, start + 18 * index)
        if raw[:4] == b"\0\0\0\0":
            at = strings_at + struct.unpack_from("<I", raw, 4)[0]
            end = at
            while end < strings_end and data[end] != 0:
                end += 1
            name = bytes(data[at:end])
        else:
            name = raw.rstrip(b"\0")
        rva = None
        # A static symbol named after a section (one per object file's part of it) stands for
        # that part, not for the function that happens to start it.
        section_definition = storage_class == IMAGE_SYM_CLASS_STATIC and name.startswith(b".")
        if 0 < section <= len(sections) and not section_definition:
            rva = sections[section - 1].VirtualAddress + value
        symbols.append(Symbol(name.decode("ascii", "replace"), rva))
        index += 1 + aux
    return symbols


def symbols_at(symbols, rva):
    return sorted({s.name for s in symbols if s.rva == rva})


def symbols_path(image_path):
    stem = image_path[:-4] if image_path.lower().endswith(".exe") else image_path
    return stem + SYMBOLS_SUFFIX


def section_name(section):
    return section.Name.rstrip(b"\0").decode("ascii", "replace")


class VersionBlock:
    """One node of a version record: wLength, wValueLength, wType, szKey, the value (text for
    wType 1, bytes for wType 0) and the children, each starting on a 32-bit boundary."""

    def __init__(self, data, start, what):
        if start % 4:
            raise Truncated(f"{what} starts at byte {start}, not on a 32-bit boundary")
        head = Fields(data[start:start + 6], what)
        self.length = head.u16("wLength")
        if self.length < 6 or start + self.length > len(data):
            raise Truncated(f"{what} has wLength {self.length} at byte {start} of {len(data)}")
        fields = Fields(data[start:start + self.length], what)
        fields.offset = 2
        self.value_length = fields.u16("wValueLength")
        self.type = fields.u16("wType")
        self.key = fields.sz("szKey")
        what = f"{what} {self.key!r}"
        fields.align(4)
        if self.type == 1:
            self.value = fields.take(2 * self.value_length, "the value").decode(
                "utf-16-le", "backslashreplace")
        else:
            self.value = fields.take(self.value_length, "the value")
        fields.align(4)
        self.children = []
        while fields.offset < self.length:
            child = VersionBlock(data, start + fields.offset, f"child of {what}")
            if fields.offset + child.length > self.length:
                raise Truncated(f"{child.key!r} runs past the end of {what}")
            self.children.append(child)
            fields.offset += child.length
            fields.align(4)


def png_header(data):
    """(width, height, bit depth, colour type) from a PNG's IHDR, or a problem as text."""
    if data[:8] != PNG_SIGNATURE:
        return f"no PNG signature: starts {data[:8].hex()}"
    if len(data) < 33 or data[12:16] != b"IHDR" or struct.unpack(">I", data[8:12])[0] != 13:
        return f"the PNG does not start with a 13-byte IHDR: {data[8:33].hex()}"
    if data[-12:] != b"\0\0\0\0IEND\xaeB`\x82":
        return f"the PNG does not end with IEND: ends {data[-12:].hex()}"
    return struct.unpack(">IIBB", data[16:26])


def load_symbols(pefile, image_path, path=None):
    """The symbols file beside the image, or at `path`, parsed, or None when there is
    none."""
    try:
        return pefile.PE(path or symbols_path(image_path))
    except FileNotFoundError:
        return None
