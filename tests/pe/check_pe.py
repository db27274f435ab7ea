#!/usr/bin/python3
"""Checks of the shipped PE32: header fields, imports, the resources whose bytes are fixed,
and what a stripped image leaves out (symbols, debug sections, TLS callbacks).

Usage: check_pe.py [--game GAME.toml] EXE CHECK...
       check_pe.py [--game GAME.toml] --list      (names the checks, for CMake)

The symbols are read from the file beside EXE with the suffix .debug in place of .exe. The
game's texts, pack list, versions and icon are those of the default game (harness/texts.py),
or of the game file given, for a program built from it; so is its seal, which only a game file
with packs_folder gives, computed from the packs in that folder.

Each check is a function registered with @check. It reads the parsed image and returns the
problems it found, each saying what was found; no problems means the check passed. Runs with
a Python that has pefile (Debian's python3-pefile), and harness on PYTHONPATH.
"""

import hashlib
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
import xml.parsers.expat

try:
    from harness import cases, game, texts
except ModuleNotFoundError as missing:
    if missing.name != "harness":
        raise
    sys.exit("%s: put tests/ of the source tree on PYTHONPATH, as ctest does" % missing)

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

PACK_LIST_ID = 2005
SEAL_ID = 2006
SEAL_CHUNK = 1 << 20

# What Windows itself provides, and each of them is used. msvcrt.dll is the mingw-w64 runtime's
# own import; anything else (libstdc++, libgcc, libwinpthread) would have to be shipped beside
# the .exe. Lower case: the loader does not care about the case of a DLL's name.
SYSTEM_DLLS = {
    "kernel32.dll",
    "user32.dll",
    "advapi32.dll",
    "shell32.dll",
    "ole32.dll",
    "shlwapi.dll",
    "msvcrt.dll",
}

# Our own calls all take the ANSI forms. These wide ones come from the toolchain's libraries that
# -static links in, not from us: libgcc's win32 thread support makes its semaphores with
# CreateSemaphoreW, and the rand_s shim of the mingw-w64 CRT (pulled in by libstdc++'s
# random_device) finds advapi32 with GetModuleHandleW and LoadLibraryW.
RUNTIME_WIDE_IMPORTS = {
    ("kernel32.dll", "CreateSemaphoreW"),
    ("kernel32.dll", "GetModuleHandleW"),
    ("kernel32.dll", "LoadLibraryW"),
}

# Every resource of the image as (type, id or name, language), but the seal, which only a
# program built with packs_folder has (RESOURCE_TABLE).
UNSEALED_RESOURCE_TABLE = {
    *((RT_ICON, icon_id, LANG_JAPANESE) for icon_id in range(1, 8)),
    (RT_DIALOG, "PATCH", LANG_JAPANESE),
    (RT_STRING, 126, LANG_JAPANESE),  # strings 2001 to 2004
    (RT_RCDATA, PACK_LIST_ID, LANG_JAPANESE),
    (RT_GROUP_ICON, 101, LANG_JAPANESE),
    (RT_VERSION, 1, LANG_JAPANESE),
    (RT_MANIFEST, 1, LANG_ENGLISH_US),
}

# The confirmation dialog "PATCH". Its title and group box text are replaced at run time, but
# the template keeps its own.
DIALOG_NAME = "PATCH"
DIALOG_STYLE = 0x80C808C8  # WS_POPUP WS_CAPTION WS_SYSMENU DS_CENTER DS_MODALFRAME DS_SETFONT
#                            DS_FIXEDSYS, and hidden until initialised
DIALOG_RECT = (0, 0, 316, 75)
DIALOG_TITLE = texts.TEMPLATE_TITLE
DIALOG_FONT = (8, 400, 0, 1, "MS Shell Dlg")  # points, weight, italic, charset, face
DS_SETFONT = 0x40
BUTTON = 0x0080
EDIT = 0x0081
# (id, class atom, text, x y cx cy, style), in tab order.
DIALOG_ITEMS = [
    (1, BUTTON, texts.OK_BUTTON, (78, 48, 50, 14), 0x50010001),
    (2, BUTTON, texts.CANCEL_BUTTON, (180, 48, 50, 14), 0x50010000),
    (1001, EDIT, "", (12, 18, 294, 14), 0x50810880),
    (0xFFFFFFFF, BUTTON, texts.TEMPLATE_GROUP, (6, 6, 306, 36), 0x50000007),
]

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY_V1 = "urn:schemas-microsoft-com:compatibility.v1"
# The whole manifest as (namespace, tag, attributes, children): administrator rights, the
# Windows versions from 10 down to Vista, and nothing else (no common controls 6, no DPI setting).
MANIFEST_TREE = (ASM_V1, "assembly", {"manifestVersion": "1.0"}, [
    (ASM_V3, "trustInfo", {}, [
        (ASM_V3, "security", {}, [
            (ASM_V3, "requestedPrivileges", {}, [
                (ASM_V3, "requestedExecutionLevel",
                 {"level": "requireAdministrator", "uiAccess": "false"}, []),
            ]),
        ]),
    ]),
    (COMPATIBILITY_V1, "compatibility", {}, [
        (COMPATIBILITY_V1, "application", {}, [
            (COMPATIBILITY_V1, "supportedOS", {"Id": os_id}, []) for os_id in (
                "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10
                "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
                "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
                "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
                "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
            )
        ]),
    ]),
])
UTF8_BOM = b"\xef\xbb\xbf"

VS_FFI_SIGNATURE = 0xFEEF04BD
VERSION_STRING_TABLE = "041104b0"  # Japanese, UTF-16
VERSION_TRANSLATION = (LANG_JAPANESE, 1200)


def use_game(expected):
    """Sets what the checks expect of the game's own resources: its texts, its pack list, its
    version record, its icon and its seal, those of `expected` (a harness.game.Game)."""
    global GAME, PROGRAM_TEXTS, PACK_LIST_BYTES, VERSION_FIXED, VERSION_STRINGS, RESOURCE_TABLE
    GAME = expected
    RESOURCE_TABLE = set(UNSEALED_RESOURCE_TABLE)
    if expected.packs_folder is not None:
        RESOURCE_TABLE.add((RT_RCDATA, SEAL_ID, LANG_JAPANESE))
    PROGRAM_TEXTS = {
        2001: expected.caption,
        2002: expected.browse_prompt,
        2003: expected.brand,
        2004: expected.product,
    }
    # Each name ends in a NUL, and two more end the list.
    PACK_LIST_BYTES = b"".join(name.encode("cp932") + b"\0" for name in expected.packs) + b"\0\0"
    # VS_FIXEDFILEINFO after its signature, in order. File and product versions differ.
    VERSION_FIXED = [
        ("structure version", 0x00010000),
        ("file version", expected.file_version),
        ("product version", expected.product_version),
        ("flags mask", 0x3F),
        ("flags", 0),
        ("OS", 0x00040004),  # VOS_NT_WINDOWS32
        ("file type", 1),  # VFT_APP
        ("file subtype", 0),
        ("file date", 0),
    ]
    VERSION_STRINGS = [
        ("FileDescription", expected.caption),
        ("FileVersion", expected.file_version),
        ("InternalName", texts.INTERNAL_NAME),
        ("ProductName", expected.version_product_name),
        ("ProductVersion", expected.product_version),
    ]


use_game(game.DEFAULT)

ICON_GROUP_ID = 101
ICON_SIZES = (256, 128, 96, 48, 32, 24, 16)  # RT_ICON 1 to 7; 256 is PNG, the others DIBs
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

IMAGE_FILE_CHARACTERISTICS = 0x0102  # executable, 32-bit machine; not large-address aware
DLL_CHARACTERISTICS = 0x8140  # dynamic base, NX compatible, terminal-server aware
OS_VERSION = (5, 1)
IMAGE_DIRECTORY_ENTRY_EXPORT = 0
IMAGE_DIRECTORY_ENTRY_SECURITY = 4
IMAGE_DIRECTORY_ENTRY_BASERELOC = 5
IMAGE_DIRECTORY_ENTRY_TLS = 9
IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT = 13

ENTRY_SYMBOL = "_WinMainCRTStartup"  # the runtime's GUI start-up; it calls WinMain
WINMAIN_SYMBOL = "_WinMain@16"
# Where the symbols are: a file beside the image, named like it.
SYMBOLS_SUFFIX = ".debug"
# Section names that only debug information has: DWARF's, compressed or not.
DEBUG_SECTION_PREFIXES = (".debug", ".zdebug")

CHECKS = {}
# The checks that compare the icon with the game file's picture, for a game that has one.
PICTURE_CHECKS = set()


def check(name, picture=False):
    def register(function):
        if name in CHECKS:
            raise SystemExit("two checks named " + name)
        CHECKS[name] = function
        if picture:
            PICTURE_CHECKS.add(name)
        return function
    return register


def applicable_checks():
    """The names of the checks that apply to the game now expected."""
    return [name for name in CHECKS if GAME.icon or name not in PICTURE_CHECKS]


# --- Reading the image --------------------------------------------------------------------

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
                data = pe.get_data(data_entry.OffsetToData, data_entry.Size)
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


def expect(problems, what, found, expected, form=""):
    """Adds 'what found, expected expected' when they differ; form formats numbers."""
    if found != expected:
        if form and isinstance(found, int) and isinstance(expected, int):
            problems.append(f"{what} {found:{form}}, expected {expected:{form}}")
        else:
            problems.append(f"{what} {found!r}, expected {expected!r}")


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


def symbols_file_problems(pe):
    """What makes the symbols file beside the image unusable for it, as problems.

    pe.symbols is the parsed file, or None when there is none. It must have the image's
    sections at the image's addresses, since its symbols are given relative to them.
    """
    symbols_pe = getattr(pe, "symbols", None)
    if symbols_pe is None:
        return [f"no symbols file ({SYMBOLS_SUFFIX}) beside the image"]
    image = [(section_name(s), s.VirtualAddress, s.Misc_VirtualSize) for s in pe.sections]
    # The symbols file keeps a long name as an offset into its string table ("/4") where the
    # stripped image has the name cut to eight characters: such a name is not compared, and
    # the others only to eight characters.
    own = [(section_name(s), s.VirtualAddress, s.Misc_VirtualSize)
           for s in symbols_pe.sections[:len(image)]]
    problems = []
    if len(own) < len(image):
        problems.append(f"the symbols file has {len(own)} of the image's {len(image)} sections")
    for index, (found, expected) in enumerate(zip(own, image)):
        name_differs = not found[0].startswith("/") and found[0][:8] != expected[0]
        if name_differs or found[1:] != expected[1:]:
            problems.append(f"section {index + 1} of the symbols file is {found}, the image's is "
                            f"{expected}: the symbols are not of this image")
    if coff_symbols(symbols_pe) is None:
        problems.append("the symbols file has no COFF symbol table")
    return problems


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


# --- Checks --------------------------------------------------------------------------------

@check("format")
def check_format(pe):
    """A 32-bit x86 PE32 image for the GUI subsystem."""
    problems = []
    machine = pe.FILE_HEADER.Machine
    if machine != IMAGE_FILE_MACHINE_I386:
        problems.append(f"machine {machine:#06x}, expected {IMAGE_FILE_MACHINE_I386:#06x} (i386)")
    magic = pe.OPTIONAL_HEADER.Magic
    if magic != PE32_MAGIC:
        problems.append(f"optional header magic {magic:#06x}, expected {PE32_MAGIC:#06x} (PE32)")
    subsystem = pe.OPTIONAL_HEADER.Subsystem
    if subsystem != IMAGE_SUBSYSTEM_WINDOWS_GUI:
        problems.append(f"subsystem {subsystem}, expected {IMAGE_SUBSYSTEM_WINDOWS_GUI} "
                        f"(Windows GUI)")
    return problems


@check("strings")
def check_strings(pe):
    """The string table holds the four program texts in Japanese, and nothing else."""
    problems = []
    # {id: {language: text}} over every block in every language.
    found = {}
    for block in resources_of_type(pe, RT_STRING):
        strings, block_problems = string_table(block)
        problems += [f"{p} (language {block.lang:#06x})" for p in block_problems]
        for string_id, text in strings.items():
            found.setdefault(string_id, {})[block.lang] = text

    for string_id, expected in PROGRAM_TEXTS.items():
        languages = found.get(string_id, {})
        if not languages:
            problems.append(f"string {string_id} is missing")
            continue
        for lang, text in languages.items():
            if lang != LANG_JAPANESE:
                problems.append(f"string {string_id} in language {lang:#06x}: {text!r}")
        if LANG_JAPANESE not in languages:
            problems.append(f"string {string_id} is not in language {LANG_JAPANESE:#06x}")
        elif languages[LANG_JAPANESE] != expected:
            problems.append(f"string {string_id} is {languages[LANG_JAPANESE]!r}, "
                            f"expected {expected!r}")
    for string_id in sorted(set(found) - set(PROGRAM_TEXTS)):
        for lang, text in found[string_id].items():
            problems.append(f"unexpected string {string_id} in language {lang:#06x}: {text!r}")
    return problems


@check("pack_list")
def check_pack_list(pe):
    """RT_RCDATA 2005 in Japanese holds exactly the pack list bytes; there is no other RCDATA
    but the seal (2006, checked by "seal")."""
    problems = []
    rcdata = resources_of_type(pe, RT_RCDATA)
    lists = [r for r in rcdata if r.name == PACK_LIST_ID]
    if not lists:
        problems.append(f"no RT_RCDATA {PACK_LIST_ID}")
    for r in lists:
        if r.lang != LANG_JAPANESE:
            problems.append(f"RT_RCDATA {PACK_LIST_ID} in language {r.lang:#06x}, "
                            f"expected {LANG_JAPANESE:#06x}")
        elif r.data != PACK_LIST_BYTES:
            problems.append(f"RT_RCDATA {PACK_LIST_ID} holds {len(r.data)} bytes {r.data!r}, "
                            f"expected {len(PACK_LIST_BYTES)} bytes {PACK_LIST_BYTES!r}")
    for r in rcdata:
        if r.name not in (PACK_LIST_ID, SEAL_ID):
            problems.append(f"unexpected RT_RCDATA {r!r}")
    return problems


def expected_seal(game_):
    """(name, size, SHA-256) of each pack of the game's packs_folder, in list order, read from
    the files now."""
    entries = []
    for name in game_.packs:
        digest = hashlib.sha256()
        size = 0
        with open(os.path.join(game_.packs_folder, name), "rb") as stream:
            while chunk := stream.read(SEAL_CHUNK):
                digest.update(chunk)
                size += len(chunk)
        entries.append((name, size, digest.digest()))
    return entries


def _seal_problems(data, expected):
    """What differs between the seal resource's bytes and the seal of `expected`: the number
    of packs (32 bits), then for each its size (64 bits) and SHA-256, little-endian."""
    problems = []
    fields = Fields(data, f"RT_RCDATA {SEAL_ID}")
    try:
        count = fields.u32("the number of packs")
        expect(problems, "the seal's number of packs", count, len(expected))
        for index in range(count):
            what = f"pack {index + 1}"
            size = fields.u64(f"the size of {what}")
            sha256 = fields.take(32, f"the SHA-256 of {what}")
            if index >= len(expected):
                problems.append(f"unexpected seal entry {index + 1}: {size} bytes, SHA-256 "
                                f"{sha256.hex()}")
                continue
            name, want_size, want_sha256 = expected[index]
            what = f"the seal of {name} (pack {index + 1})"
            expect(problems, f"{what}: size", size, want_size)
            expect(problems, f"{what}: SHA-256", sha256.hex(), want_sha256.hex())
        if fields.rest():
            problems.append(f"RT_RCDATA {SEAL_ID} has {len(fields.rest())} bytes behind its "
                            f"{count} entries: {fields.rest()[:16].hex()}")
    except Truncated as error:
        problems.append(str(error))
    return problems


@check("seal")
def check_seal(pe):
    """For a game file with packs_folder, RT_RCDATA 2006 in Japanese holds exactly the seal of
    the packs there, computed here from the files: their number, then each one's size and
    SHA-256, in list order. Without packs_folder, there is no resource 2006."""
    seals = [r for r in resources_of_type(pe, RT_RCDATA) if r.name == SEAL_ID]
    if GAME.packs_folder is None:
        return [f"RT_RCDATA {SEAL_ID} in language {r.lang:#06x} of {len(r.data)} bytes, but the "
                f"game file names no packs_folder: expected no seal" for r in seals]
    try:
        expected = expected_seal(GAME)
    except OSError as error:
        return [f"the packs of {GAME.packs_folder} cannot be read: {error}"]
    if not seals:
        return [f"no RT_RCDATA {SEAL_ID}, expected the seal of the {len(expected)} packs of "
                f"{GAME.packs_folder}"]
    problems = []
    for r in seals:
        if r.lang != LANG_JAPANESE:
            problems.append(f"RT_RCDATA {SEAL_ID} in language {r.lang:#06x}, "
                            f"expected {LANG_JAPANESE:#06x}")
        else:
            problems += _seal_problems(r.data, expected)
    return problems


def _resource_label(type_, name, lang):
    type_text = TYPE_NAMES.get(type_, f"type {type_!r}")
    return f"{type_text} {name!r} in language {lang:#06x}"


def resource_table_problems(found):
    """What differs between the (type, name, language) triples found and RESOURCE_TABLE."""
    problems = []
    seen = set()
    for key in found:
        if key in seen:
            problems.append(f"{_resource_label(*key)} appears twice")
        seen.add(key)
    for key in sorted(RESOURCE_TABLE - seen, key=repr):
        problems.append(f"{_resource_label(*key)} is missing")
    for key in sorted(seen - RESOURCE_TABLE, key=repr):
        neutral = " (language-neutral)" if key[2] & 0x3FF == 0 else ""
        problems.append(f"unexpected {_resource_label(*key)}{neutral}")
    return problems


@check("resources")
def check_resources(pe):
    """The resource table holds exactly the program's resources, each in its one language."""
    return resource_table_problems([(r.type, r.name, r.lang) for r in resources(pe)])


def _dialog_template_problems(data):
    problems = []
    fields = Fields(data, f"dialog {DIALOG_NAME}")
    expect(problems, "dialog version", fields.u16("dlgVer"), 1)
    expect(problems, "dialog signature", fields.u16("signature"), 0xFFFF, "#06x")
    expect(problems, "dialog help id", fields.u32("helpID"), 0)
    expect(problems, "dialog extended style", fields.u32("exStyle"), 0, "#010x")
    style = fields.u32("style")
    expect(problems, "dialog style", style, DIALOG_STYLE, "#010x")
    count = fields.u16("cDlgItems")
    expect(problems, "dialog item count", count, len(DIALOG_ITEMS))
    rect = tuple(fields.i16(f) for f in ("x", "y", "cx", "cy"))
    expect(problems, "dialog x y cx cy", rect, DIALOG_RECT)
    expect(problems, "dialog menu", fields.sz_or_ord("menu"), "")
    expect(problems, "dialog class", fields.sz_or_ord("windowClass"), "")
    expect(problems, "dialog title", fields.sz_or_ord("title"), DIALOG_TITLE)
    if not style & DS_SETFONT:
        # Without DS_SETFONT the template has no font fields and the items follow at once.
        problems.append("dialog has no font (DS_SETFONT not set)")
    else:
        font = (fields.u16("pointsize"), fields.u16("weight"), fields.u8("italic"),
                fields.u8("charset"), fields.sz("typeface"))
        expect(problems, "dialog font (points, weight, italic, charset, face)", font, DIALOG_FONT)

    for index in range(count):
        fields.align(4)
        expected = DIALOG_ITEMS[index] if index < len(DIALOG_ITEMS) else None
        what = f"item {index + 1}"
        help_id, ex_style, item_style = (fields.u32(f"{what} helpID"),
                                         fields.u32(f"{what} exStyle"),
                                         fields.u32(f"{what} style"))
        item_rect = tuple(fields.i16(f"{what} {f}") for f in ("x", "y", "cx", "cy"))
        item_id = fields.u32(f"{what} id")
        item_class = fields.sz_or_ord(f"{what} windowClass")
        text = fields.sz_or_ord(f"{what} title")
        extra = fields.u16(f"{what} extraCount")
        fields.take(extra, f"{what} creation data")
        if expected is None:
            problems.append(f"unexpected {what}: id {item_id:#x}, text {text!r}")
            continue
        want_id, want_class, want_text, want_rect, want_style = expected
        what = f"{what} (id {want_id:#x})"
        expect(problems, f"{what} id", item_id, want_id, "#x")
        expect(problems, f"{what} help id", help_id, 0)
        expect(problems, f"{what} extended style", ex_style, 0, "#010x")
        expect(problems, f"{what} style", item_style, want_style, "#010x")
        expect(problems, f"{what} x y cx cy", item_rect, want_rect)
        expect(problems, f"{what} class", item_class, want_class, "#06x")
        expect(problems, f"{what} text", text, want_text)
        expect(problems, f"{what} creation data bytes", extra, 0)
    if fields.rest().strip(b"\0") or len(fields.rest()) >= 4:  # at most padding to 32 bits
        problems.append(f"dialog has bytes behind its last item: {fields.rest().hex()}")
    return problems


@check("dialog")
def check_dialog(pe):
    """The confirmation dialog "PATCH", field by field, as an extended template in Japanese."""
    problems = []
    dialogs = [r for r in resources_of_type(pe, RT_DIALOG) if r.name == DIALOG_NAME]
    if not dialogs:
        return [f"no RT_DIALOG {DIALOG_NAME!r}"]
    for r in dialogs:
        if r.lang != LANG_JAPANESE:
            problems.append(f"RT_DIALOG {DIALOG_NAME!r} in language {r.lang:#06x}, "
                            f"expected {LANG_JAPANESE:#06x}")
    japanese = [r for r in dialogs if r.lang == LANG_JAPANESE]
    if len(japanese) > 1:
        problems.append(f"RT_DIALOG {DIALOG_NAME!r} appears {len(japanese)} times")
    for r in japanese[:1]:
        try:
            problems += _dialog_template_problems(r.data)
        except Truncated as error:
            problems.append(str(error))
    return problems


def _tree_problems(element, expected, path):
    namespace, tag, attributes, children = expected
    problems = []
    want = f"{{{namespace}}}{tag}"
    if element.tag != want:
        return [f"{path} is {element.tag}, expected {want}"]
    for name in sorted(set(element.attrib) | set(attributes)):
        if name not in attributes:
            problems.append(f"{path} has an unexpected attribute {name}="
                            f"{element.attrib[name]!r}")
        elif name not in element.attrib:
            problems.append(f"{path} lacks its attribute {name}={attributes[name]!r}")
        else:
            expect(problems, f"{path} attribute {name}", element.attrib[name], attributes[name])
    if (element.text or "").strip():
        problems.append(f"{path} holds text {element.text.strip()!r}")
    found = list(element)
    for index, child in enumerate(found):
        if (child.tail or "").strip():
            problems.append(f"{path} holds text {child.tail.strip()!r}")
        if index >= len(children):
            problems.append(f"{path} has an unexpected child {child.tag}")
            continue
        kind = children[index][:2]
        label = kind[1]
        if sum(1 for c in children if c[:2] == kind) > 1:
            label += f"[{sum(1 for c in children[:index + 1] if c[:2] == kind)}]"
        problems += _tree_problems(child, children[index], f"{path}/{label}")
    for missing in children[len(found):]:
        problems.append(f"{path} lacks its child {{{missing[0]}}}{missing[1]}")
    return problems


@check("manifest")
def check_manifest(pe):
    """Manifest 1 in US English only: administrator rights and the supported Windows versions,
    as UTF-8 with a byte-order mark, and nothing else."""
    problems = []
    manifests = resources_of_type(pe, RT_MANIFEST)
    for r in manifests:
        if (r.name, r.lang) != (1, LANG_ENGLISH_US):
            problems.append(f"RT_MANIFEST {r.name!r} in language {r.lang:#06x}, expected only "
                            f"1 in {LANG_ENGLISH_US:#06x}")
    ours = [r for r in manifests if (r.name, r.lang) == (1, LANG_ENGLISH_US)]
    if not ours:
        return problems + [f"no RT_MANIFEST 1 in language {LANG_ENGLISH_US:#06x}"]
    data = ours[0].data
    if not data.startswith(UTF8_BOM):
        problems.append(f"manifest has no UTF-8 byte-order mark: starts {data[:8].hex()}")
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as error:
        problems.append(f"manifest is no UTF-8: {error}")

    # ElementTree drops the XML declaration, so expat reports it.
    declaration = []
    parser = xml.parsers.expat.ParserCreate()
    parser.XmlDeclHandler = lambda *fields: declaration.append(fields)
    try:
        parser.Parse(data, True)
        root = ElementTree.fromstring(data)
    except (xml.parsers.expat.ExpatError, ElementTree.ParseError) as error:
        return problems + [f"manifest is no well-formed XML: {error}"]
    if not declaration:
        problems.append("manifest has no XML declaration")
    else:
        version, encoding, standalone = declaration[0]
        expect(problems, "manifest XML version", version, "1.0")
        expect(problems, "manifest XML encoding", encoding, "UTF-8")
        # expat: 1 for "yes", 0 for "no", -1 when not given.
        expect(problems, "manifest standalone", {1: "yes", 0: "no"}.get(standalone), "yes")
    problems += _tree_problems(root, MANIFEST_TREE, MANIFEST_TREE[1])
    return problems


def _dotted_version(ms, ls):
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"


def _version_record_problems(data):
    problems = []
    root = VersionBlock(data, 0, "version record")
    expect(problems, "version record key", root.key, "VS_VERSION_INFO")
    expect(problems, "version record wType", root.type, 0)
    expect(problems, "version record length", root.length, len(data))
    expect(problems, "version record fixed part size", len(root.value), 52)
    if len(root.value) == 52:
        dwords = struct.unpack("<13I", root.value)
        expect(problems, "fixed part signature", dwords[0], VS_FFI_SIGNATURE, "#010x")
        found = [dwords[1], _dotted_version(*dwords[2:4]), _dotted_version(*dwords[4:6]),
                 *dwords[6:11], dwords[11] << 32 | dwords[12]]
        for (name, expected), value in zip(VERSION_FIXED, found):
            if isinstance(expected, int):
                expect(problems, f"fixed part {name}", value, expected, "#x")
            else:
                expect(problems, f"fixed part {name}", value, expected)

    keys = [child.key for child in root.children]
    expect(problems, "version record blocks", keys, ["StringFileInfo", "VarFileInfo"])
    for block in root.children:
        expect(problems, f"{block.key} wType", block.type, 1)
        expect(problems, f"{block.key} wValueLength", block.value_length, 0)
        if block.key == "StringFileInfo":
            tables = [table.key for table in block.children]
            expect(problems, "string tables", tables, [VERSION_STRING_TABLE])
            for table in block.children[:1]:
                expect(problems, f"string table {table.key} wType", table.type, 1)
                expect(problems, f"string table {table.key} wValueLength",
                       table.value_length, 0)
                entries = []
                for entry in table.children:
                    what = f"version string {entry.key}"
                    expect(problems, f"{what} wType", entry.type, 1)
                    if not entry.value.endswith("\0"):
                        problems.append(f"{what} {entry.value!r} lacks its NUL")
                    entries.append((entry.key, entry.value.rstrip("\0")))
                for index, (found, expected) in enumerate(zip(entries, VERSION_STRINGS)):
                    if found[0] != expected[0]:
                        problems.append(f"version string {index + 1} is {found[0]}, "
                                        f"expected {expected[0]}")
                    else:
                        expect(problems, f"version string {found[0]}", found[1], expected[1])
                for key, value in entries[len(VERSION_STRINGS):]:
                    problems.append(f"unexpected version string {key} {value!r}")
                for key, _ in VERSION_STRINGS[len(entries):]:
                    problems.append(f"version string {key} is missing")
        elif block.key == "VarFileInfo":
            variables = []
            for var in block.children:
                words = len(var.value) // 2
                variables.append((var.key, var.type,
                                  struct.unpack(f"<{words}H", var.value[:2 * words])))
            expect(problems, "VarFileInfo", variables, [("Translation", 0, VERSION_TRANSLATION)])
    return problems


@check("version")
def check_version(pe):
    """Version record 1 in Japanese: the game's file version and product version (1.2.0.0 and
    1.0.1.0), and the five strings of table 041104b0."""
    problems = []
    records = resources_of_type(pe, RT_VERSION)
    for r in records:
        if (r.name, r.lang) != (1, LANG_JAPANESE):
            problems.append(f"RT_VERSION {r.name!r} in language {r.lang:#06x}, expected only "
                            f"1 in {LANG_JAPANESE:#06x}")
    ours = [r for r in records if (r.name, r.lang) == (1, LANG_JAPANESE)]
    if not ours:
        return problems + [f"no RT_VERSION 1 in language {LANG_JAPANESE:#06x}"]
    try:
        problems += _version_record_problems(ours[0].data)
    except Truncated as error:
        problems.append(str(error))
    return problems


def _icon_image_problems(size, data):
    what = f"the {size} px image"
    if size == 256:
        header = png_header(data)
        if isinstance(header, str):
            return [f"{what}: {header}"]
        problems = []
        expect(problems, f"{what} PNG width height bit depth colour type", header,
               (size, size, 8, 6))  # 6: RGBA
        return problems
    problems = []
    fields = Fields(data, what)
    try:
        header = [fields.u32("biSize"), fields.u32("biWidth"), fields.u32("biHeight"),
                  fields.u16("biPlanes"), fields.u16("biBitCount"), fields.u32("biCompression")]
    except Truncated as error:
        return [str(error)]
    expect(problems, f"{what} bitmap header (size, width, height, planes, bits, compression)",
           header, [40, size, 2 * size, 1, 32, 0])
    # Colour rows of 4 bytes a pixel, then the AND mask's rows of 1 bit a pixel padded to
    # 32 bits.
    expected_size = 40 + 4 * size * size + (size + 31) // 32 * 4 * size
    expect(problems, f"{what} size", len(data), expected_size)
    return problems


@check("icon")
def check_icon(pe):
    """Icon group 101, the only one: seven 32-bit images, 256 px as PNG, the rest as DIBs."""
    problems = []
    groups = resources_of_type(pe, RT_GROUP_ICON)
    for r in groups:
        if (r.name, r.lang) != (ICON_GROUP_ID, LANG_JAPANESE):
            problems.append(f"unexpected RT_GROUP_ICON {r.name!r} in language {r.lang:#06x}")
    icons = {}
    for r in resources_of_type(pe, RT_ICON):
        if r.lang != LANG_JAPANESE or r.name not in range(1, len(ICON_SIZES) + 1):
            problems.append(f"unexpected RT_ICON {r.name!r} in language {r.lang:#06x}")
        else:
            icons[r.name] = r.data
    ours = [r for r in groups if (r.name, r.lang) == (ICON_GROUP_ID, LANG_JAPANESE)]
    if not ours:
        return problems + [f"no RT_GROUP_ICON {ICON_GROUP_ID} in language {LANG_JAPANESE:#06x}"]
    fields = Fields(ours[0].data, f"icon group {ICON_GROUP_ID}")
    try:
        expect(problems, "icon group reserved word", fields.u16("idReserved"), 0)
        expect(problems, "icon group type", fields.u16("idType"), 1)
        count = fields.u16("idCount")
        expect(problems, "icon group entry count", count, len(ICON_SIZES))
        for index in range(count):
            what = f"icon group entry {index + 1}"
            entry = (fields.u8("bWidth"), fields.u8("bHeight"), fields.u8("bColorCount"),
                     fields.u8("bReserved"), fields.u16("wPlanes"), fields.u16("wBitCount"))
            size_in_group = fields.u32("dwBytesInRes")
            icon_id = fields.u16("nId")
            if index >= len(ICON_SIZES):
                problems.append(f"unexpected {what}: RT_ICON {icon_id}")
                continue
            size = ICON_SIZES[index]
            recorded = size % 256  # 256 is recorded as 0
            for name, found, expected in zip(
                    ("width", "height", "colour count", "reserved byte", "planes", "bit count"),
                    entry, (recorded, recorded, 0, 0, 1, 32)):
                expect(problems, f"{what} {name}", found, expected)
            expect(problems, f"{what} RT_ICON id", icon_id, index + 1)
            if icon_id not in icons:
                problems.append(f"{what} names RT_ICON {icon_id}, which is missing")
                continue
            if size_in_group != len(icons[icon_id]):
                problems.append(f"{what} byte count {size_in_group}, but RT_ICON {icon_id} "
                                f"holds {len(icons[icon_id])} bytes")
            problems += _icon_image_problems(size, icons[icon_id])
        if fields.rest().strip(b"\0") or len(fields.rest()) >= 4:  # at most padding
            problems.append(f"icon group has bytes behind its entries: {fields.rest().hex()}")
    except Truncated as error:
        problems.append(str(error))
    return problems


def rgba_of_png(data, what):
    """The pixels of a PNG as rows of (r, g, b, a), read by ImageMagick, which has nothing in
    common with the build's own reader."""
    try:
        result = subprocess.run(["convert", "png:-", "-depth", "8", "rgba:-"], input=data,
                                capture_output=True, check=True)
    except (OSError, subprocess.CalledProcessError) as error:
        raise Truncated(f"ImageMagick's convert cannot read {what}: {error}") from None
    size = round((len(result.stdout) // 4) ** 0.5)
    raw = result.stdout
    return [[tuple(raw[4 * (y * size + x):4 * (y * size + x) + 4]) for x in range(size)]
            for y in range(size)]


def rgba_of_dib(data, size):
    """The pixels of an icon's 32-bit bitmap as rows of (r, g, b, a), top row first, and its
    AND mask as rows of booleans (True: transparent)."""
    colours = data[40:40 + 4 * size * size]
    rows = []
    for y in range(size - 1, -1, -1):
        line = colours[4 * size * y:4 * size * (y + 1)]
        rows.append([(line[4 * x + 2], line[4 * x + 1], line[4 * x], line[4 * x + 3])
                     for x in range(size)])
    stride = (size + 31) // 32 * 4
    mask_bytes = data[40 + 4 * size * size:]
    mask = []
    for y in range(size - 1, -1, -1):
        line = mask_bytes[stride * y:stride * (y + 1)]
        mask.append([bool(line[x // 8] & 0x80 >> x % 8) for x in range(size)])
    return rows, mask


def block_means(picture, size):
    """The picture reduced to `size` by the mean of each square block of pixels, colours
    weighted by their alpha; the picture's side must be a whole multiple of `size`."""
    block = len(picture) // size
    result = []
    for by in range(size):
        line = []
        for bx in range(size):
            pixels = [picture[y][x] for y in range(by * block, (by + 1) * block)
                      for x in range(bx * block, (bx + 1) * block)]
            alpha = sum(p[3] for p in pixels)
            colour = tuple(round(sum(p[c] * p[3] for p in pixels) / alpha) if alpha else 0
                           for c in range(3))
            line.append(colour + (round(alpha / len(pixels)),))
        result.append(line)
    return result


def picture_problems(what, found, expected):
    """Where two images differ by more than one step in a channel; colour is not compared
    where both are wholly transparent."""
    problems = []
    for y, (found_row, expected_row) in enumerate(zip(found, expected)):
        for x, (f, e) in enumerate(zip(found_row, expected_row)):
            if (f[3] or e[3]) and max(abs(a - b) for a, b in zip(f, e)) > 1:
                problems.append(f"{what}: pixel ({x}, {y}) is {f}, the picture gives {e}")
    if len(problems) > 4:
        problems = problems[:4] + [f"{what}: and {len(problems) - 4} pixels more"]
    return problems


@check("icon_picture", picture=True)
def check_icon_picture(pe):
    """Every image of the icon is the game file's picture scaled down: where the picture's side
    is a whole multiple of the image's, each pixel is the mean of its block of the picture
    (colours weighted by alpha) within one step, and a bitmap's AND mask marks exactly its
    transparent pixels."""
    with open(GAME.icon, "rb") as stream:
        picture = rgba_of_png(stream.read(), GAME.icon)
    icons = {r.name: r.data for r in resources_of_type(pe, RT_ICON) if r.lang == LANG_JAPANESE}
    problems = []
    compared = 0
    for icon_id, size in enumerate(ICON_SIZES, start=1):
        data = icons.get(icon_id)
        if data is None:
            problems.append(f"RT_ICON {icon_id} is missing")
            continue
        what = f"the {size} px image"
        try:
            if size == 256:
                rows, mask = rgba_of_png(data, what), None
            else:
                rows, mask = rgba_of_dib(data, size)
        except Truncated as error:
            problems.append(str(error))
            continue
        if len(rows) != size:
            problems.append(f"{what} is {len(rows)} px")
            continue
        if mask is not None:
            for y in range(size):
                for x in range(size):
                    if mask[y][x] != (rows[y][x][3] == 0):
                        problems.append(f"{what}: the AND mask at ({x}, {y}) is {mask[y][x]}, "
                                        f"its alpha {rows[y][x][3]}")
                        break
                else:
                    continue
                break
        if len(picture) % size == 0:
            compared += 1
            problems += picture_problems(what, rows, block_means(picture, size))
    if not compared:
        problems.append(f"the picture's side, {len(picture)} px, is a multiple of no icon size, "
                        f"so nothing could be compared")
    return problems


def directory_present(pe, index, what):
    """A problem for a data directory that the image must not have."""
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[index]
    if directory.VirtualAddress or directory.Size:
        return [f"{what} directory at {directory.VirtualAddress:#x} of {directory.Size} bytes, "
                f"expected none"]
    return []


@check("header")
def check_header(pe):
    """The header fields that the program declares, stated explicitly because linker defaults
    change between releases."""
    problems = []
    header, optional = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    expect(problems, "machine", header.Machine, IMAGE_FILE_MACHINE_I386, "#06x")
    expect(problems, "file characteristics", header.Characteristics,
           IMAGE_FILE_CHARACTERISTICS, "#06x")
    expect(problems, "optional header magic", optional.Magic, PE32_MAGIC, "#06x")
    expect(problems, "OS version",
           (optional.MajorOperatingSystemVersion, optional.MinorOperatingSystemVersion),
           OS_VERSION)
    expect(problems, "subsystem version",
           (optional.MajorSubsystemVersion, optional.MinorSubsystemVersion), OS_VERSION)
    expect(problems, "DLL characteristics", optional.DllCharacteristics,
           DLL_CHARACTERISTICS, "#06x")
    expect(problems, "header checksum", optional.CheckSum, 0, "#010x")
    # Stamped with the time of the build, two builds of the same sources would differ.
    expect(problems, "time stamp", header.TimeDateStamp, 0, "#010x")

    directories = optional.DATA_DIRECTORY
    relocations = directories[IMAGE_DIRECTORY_ENTRY_BASERELOC]
    # A dynamic base is no use without relocations to apply.
    if not relocations.VirtualAddress or not relocations.Size:
        problems.append(f"base relocation directory at {relocations.VirtualAddress:#x} "
                        f"of {relocations.Size} bytes, expected a non-empty one")
    for index, what in ((IMAGE_DIRECTORY_ENTRY_EXPORT, "export"),
                        (IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT, "delay-import"),
                        (IMAGE_DIRECTORY_ENTRY_SECURITY, "certificate (signature)")):
        problems += directory_present(pe, index, what)
    return problems


@check("entry")
def check_entry(pe):
    """The process starts in the runtime's GUI start-up, which calls our WinMain. Named by the
    symbols file beside the image."""
    problems = symbols_file_problems(pe)
    if problems:
        return [f"the entry point cannot be named: {p}" for p in problems]
    symbols = coff_symbols(pe.symbols)
    entry = pe.OPTIONAL_HEADER.AddressOfEntryPoint
    names = symbols_at(symbols, entry)
    if ENTRY_SYMBOL not in names:
        problems.append(f"entry point {entry:#x} is {', '.join(names) or 'no symbol'}, "
                        f"expected {ENTRY_SYMBOL}")
    if not any(s.name == WINMAIN_SYMBOL and s.rva is not None for s in symbols):
        problems.append(f"no {WINMAIN_SYMBOL} among the symbols")
    return problems


@check("tls")
def check_tls(pe):
    """No TLS directory, so no TLS callbacks: the program leaves the runtime's TLS support out
    (update_patch/app/win32_runtime.cpp)."""
    return directory_present(pe, IMAGE_DIRECTORY_ENTRY_TLS, "TLS")


@check("no_symbols")
def check_no_symbols(pe):
    """No COFF symbol table: the symbols are in the file beside the image."""
    header = pe.FILE_HEADER
    problems = []
    if header.PointerToSymbolTable or header.NumberOfSymbols:
        problems.append(f"symbol table at {header.PointerToSymbolTable:#x} with "
                        f"{header.NumberOfSymbols} symbols, expected none")
    return problems


@check("no_debug_sections")
def check_no_debug_sections(pe):
    """No debug sections and no long section names, which need the string table that
    stripping removes."""
    problems = []
    for section in pe.sections:
        name = section_name(section)
        if name.startswith(DEBUG_SECTION_PREFIXES):
            problems.append(f"debug section {name} of {section.SizeOfRawData} bytes")
        elif name.startswith("/"):
            problems.append(f"section {name} of {section.SizeOfRawData} bytes has a long name")
    return problems


@check("symbols_file")
def check_symbols_file(pe):
    """The symbols file beside the image is of this image: its sections at the same
    addresses, and a symbol table."""
    return symbols_file_problems(pe)


def _is_wide_form(name):
    """A name ending in W after a lower-case letter or digit, as the Win32 wide forms do."""
    return len(name) > 2 and name.endswith("W") and (name[-2].islower() or name[-2].isdigit())


@check("imports")
def check_imports(pe):
    """Exactly the system DLLs that the program uses, and only the ANSI forms of the functions
    with ANSI and wide forms; the .exe runs without anything beside it."""
    problems = []
    for directory in ("DIRECTORY_ENTRY_IMPORT", "DIRECTORY_ENTRY_DELAY_IMPORT"):
        for entry in getattr(pe, directory, []):
            dll = entry.dll.decode("ascii", "replace")
            if dll.lower() not in SYSTEM_DLLS:
                functions = [i.name.decode("ascii", "replace") if i.name else f"#{i.ordinal}"
                             for i in entry.imports]
                problems.append(f"imports {dll} ({', '.join(functions[:8])}"
                                f"{', ...' if len(functions) > 8 else ''}), "
                                f"which is no system DLL")
    if not hasattr(pe, "DIRECTORY_ENTRY_IMPORT"):
        return problems + ["no import directory at all"]

    dlls = [entry.dll.decode("ascii", "replace").lower() for entry in pe.DIRECTORY_ENTRY_IMPORT]
    for dll in sorted(SYSTEM_DLLS - set(dlls)):
        problems.append(f"does not import {dll}")
    for dll in sorted({d for d in dlls if dlls.count(d) > 1}):
        problems.append(f"imports {dll} in {dlls.count(dll)} descriptors")
    for entry in pe.DIRECTORY_ENTRY_IMPORT:
        dll = entry.dll.decode("ascii", "replace")
        for function in entry.imports:
            if not function.name:
                continue
            name = function.name.decode("ascii", "replace")
            if _is_wide_form(name) and (dll.lower(), name) not in RUNTIME_WIDE_IMPORTS:
                problems.append(f"imports the wide form {dll}!{name}")
    return problems


# --- Running -------------------------------------------------------------------------------

def load_symbols(pefile, image_path):
    """The symbols file beside the image, parsed, or None when there is none."""
    try:
        return pefile.PE(symbols_path(image_path))
    except FileNotFoundError:
        return None


def run(pe, names):
    """Runs the named checks; returns {name: problems}."""
    return {name: CHECKS[name](pe) for name in names}


def main(argv):
    argv = list(argv)
    if argv[1:2] == ["--game"] and len(argv) > 2:
        use_game(game.Game.from_file(argv[2]))
        del argv[1:3]
    if argv[1:] == ["--list"]:
        cases.print_names(applicable_checks())
        return 0
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path, names = argv[1], argv[2:]
    unknown = [n for n in names if n not in applicable_checks()]
    if unknown:
        print(f"unknown checks: {', '.join(unknown)}; known: {', '.join(applicable_checks())}",
              file=sys.stderr)
        return 2

    import pefile
    try:
        pe = pefile.PE(path)
    except (OSError, pefile.PEFormatError) as error:
        print(f"{path}: cannot be read as a PE image: {error}")
        return 1
    pe.symbols = load_symbols(pefile, path)

    failed = False
    for name, problems in run(pe, names).items():
        if problems:
            failed = True
            print(f"{name}: FAILED for {path}")
            for problem in problems:
                print(f"  {problem}")
        else:
            print(f"{name}: ok")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
