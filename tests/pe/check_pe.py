#!/usr/bin/python3
"""Checks of the shipped PE32: header fields, imports and the resources whose bytes are fixed.

Usage: check_pe.py EXE CHECK...   (check_pe.py --list names the checks)

Each check is a function registered with @check. It reads the parsed image and returns the
problems it found, each saying what was found; no problems means the check passed. Runs with
Debian's /usr/bin/python3, which has python3-pefile.
"""

import struct
import sys

IMAGE_FILE_MACHINE_I386 = 0x014C
PE32_MAGIC = 0x010B
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2

RT_STRING = 6
RT_RCDATA = 10

LANG_JAPANESE = 0x0411

PROGRAM_TEXTS = {
    2001: "ルナフェリオ 更新プログラム",
    2002: "ルナフェリオ のフォルダーを選択して下さい。",
    2003: "Quenlith",
    2004: "larkvane",
}
PACK_LIST_ID = 2005
PACK_LIST_BYTES = b"csv.pac\0data.pac\0patch.pac\0\0\0"

# What Windows itself provides. msvcrt.dll is the mingw-w64 runtime's own import; anything else
# (libstdc++, libgcc, libwinpthread) would have to be shipped beside the .exe.
SYSTEM_DLLS = {
    "kernel32.dll",
    "user32.dll",
    "advapi32.dll",
    "shell32.dll",
    "ole32.dll",
    "shlwapi.dll",
    "msvcrt.dll",
}

CHECKS = {}


def check(name):
    def register(function):
        CHECKS[name] = function
        return function
    return register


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

    def u16(self, field):
        return struct.unpack("<H", self.take(2, field))[0]

    def u32(self, field):
        return struct.unpack("<I", self.take(4, field))[0]

    def utf16(self, count, field):
        """`count` UTF-16 code units, as text; undecodable units show as escapes."""
        return self.take(2 * count, field).decode("utf-16-le", "backslashreplace")

    def sz(self, field):
        """A NUL-terminated UTF-16 string, without its NUL."""
        units = []
        while (unit := self.take(2, field)) != b"\0\0":
            units.append(unit)
        return b"".join(units).decode("utf-16-le", "backslashreplace")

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
    """RT_RCDATA 2005 in Japanese holds exactly the pack list bytes; there is no other RCDATA."""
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
        if r.name != PACK_LIST_ID:
            problems.append(f"unexpected RT_RCDATA {r!r}")
    return problems


@check("imports")
def check_imports(pe):
    """Only system DLLs are imported, so the .exe runs without anything beside it."""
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
        problems.append("no import directory at all")
    return problems


# --- Running -------------------------------------------------------------------------------

def run(pe, names):
    """Runs the named checks; returns {name: problems}."""
    return {name: CHECKS[name](pe) for name in names}


def main(argv):
    if argv[1:] == ["--list"]:
        print("\n".join(CHECKS))
        return 0
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path, names = argv[1], argv[2:]
    unknown = [n for n in names if n not in CHECKS]
    if unknown:
        print(f"unknown checks: {', '.join(unknown)}; known: {', '.join(CHECKS)}", file=sys.stderr)
        return 2

    import pefile
    try:
        pe = pefile.PE(path)
    except (OSError, pefile.PEFormatError) as error:
        print(f"{path}: cannot be read as a PE image: {error}")
        return 1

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
