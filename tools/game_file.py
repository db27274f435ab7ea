#!/usr/bin/python3
"""The game file: everything that ties the updater to one game, checked, and made into what
the three builds compile.

Usage:
  game_file.py check GAME.toml TEXTS.toml
  game_file.py generate GAME.toml TEXTS.toml FOLDER
  game_file.py deltas XDELTA3 PACK FOLDER [COPY...]
  game_file.py seal GAME.toml TEXTS.toml FOLDER
  game_file.py release GAME.toml TEXTS.toml SEAL DELTAS PROGRAM FOLDER MANIFEST
  game_file.py release-check MANIFEST STATE

TEXTS.toml holds the program's own texts: the notices, and the two texts made from the title.

check prints each problem of the game file on standard error, a line each, "FILE: KEY: what
is wrong", and exits 1 when there is one; for a good file it prints on standard output the
files the build depends on, a line each: "icon PATH" for the picture the file names for the
icon, "pack PATH" for each pack to seal, "previous FOLDER" for each folder of previous_packs
and "base PATH" for each earlier copy of a pack that one of them holds; and "warning TEXT"
for what the publisher should know, which is no fault: a pack whose name is not ASCII.

generate checks the same, then writes into FOLDER the program's texts and the game's
resources: for the resource script in UTF-8, for the C++ sources as code page 932 bytes, so
that any compiler gives the same bytes. Nothing is written for a file with a problem.

deltas makes into FOLDER the deltas from each earlier copy COPY to the pack PACK with the
encoder XDELTA3 (Debian's xdelta3), and their manifest, <pack>.deltas. It reads no game file,
so that only a change of the pack or of a copy makes them again.

seal checks the same as check, then reads the packs in packs_folder and writes the seal of
them and of the deltas in FOLDER/deltas into FOLDER: game/seal.bin, the resource's bytes, and
game/seal.h, the same for C++. Without packs_folder both say that there is no seal: seal.bin
is empty and seal.h defines nothing.

release checks the same, then makes FOLDER anew, the folder a publisher uploads: the program
PROGRAM and the packs of packs_folder side by side, and SHA256SUMS over them, "<hex>  <name>"
a line in the format sha256sum -c reads; with previous_packs, FOLDER-delta too: the program,
the deltas of DELTAS, the packs that some earlier release reaches by no delta, and SHA256SUMS.
The files copied must be those of the seal SEAL (the seal.bin that seal wrote, which PROGRAM
carries). With UPDATE_PATCH_SIGN set, a Windows PROGRAM ships signed by its command and
checked (signing.py). Beside each folder its archive, <product>-<product_version>.zip and
<product>-<product_version>-delta.zip (zip_archive.py). The last step is sha256sum -c in each
folder; then MANIFEST records what was made. Without packs_folder it fails: there are no
sealed packs to ship.

release-check writes STATE anew, and says why, when a file of the folders or archives that
MANIFEST records was changed, removed or added, or UPDATE_PATCH_SIGN was set or unset since,
so that the build makes them again; it leaves STATE as it is when they are as made.

Runs with Python 3.11 or later (tomllib).
"""

import collections
import difflib
import hashlib
import json
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import tomllib
import unicodedata

import png_image
import signing
import zip_archive

KEYS = ("title", "brand", "product", "packs", "file_version", "product_version", "icon",
        "packs_folder", "previous_packs")
OPTIONAL_KEYS = ("icon", "packs_folder", "previous_packs")
KEY_LIST = ("title, brand, product, packs, file_version, product_version "
            "and, optionally, icon, packs_folder and previous_packs")


# The source tree, whose last commit gives the signing time.
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)


def _program_limits():
    """The limits and names the program itself keeps, as update_patch/base/paths.h states
    them, so that a game file is refused for what the program cannot do."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "update_patch",
                        "base", "paths.h")
    with open(path, encoding="utf-8") as stream:
        text = stream.read()
    found = {name: int(value) for name, value in
             re.findall(r"inline constexpr std::size_t (k\w+) = (\d+);", text)}
    found.update(re.findall(r'inline constexpr char (k\w+)\[\] = "([^"\\]*)";', text))
    for name in ("kMaxPath", "kTextBufferSize", "kRecordName", "kStagedSuffix", "kKeptSuffix"):
        if name not in found:
            raise SystemExit(f"{path}: no {name} in the form this check reads")
    return found


_LIMITS = _program_limits()
# LoadStringA delivers a text in the program's buffer, NUL included.
MAX_TEXT_BYTES = _LIMITS["kTextBufferSize"] - 1
# The program's path buffers, but the NUL.
MAX_PATH_BYTES = _LIMITS["kMaxPath"] - 1
# The longest folder a game or its settings are expected in, "C:\Program Files (x86)\..." or
# "C:\Users\...\AppData\Roaming" with room to spare: every path the program forms from the
# names must fit with a folder this long.
REASONABLE_FOLDER_BYTES = 100
# The install record, and the names the update gives a file beside it while it replaces it.
RECORD = _LIMITS["kRecordName"]
STAGED_SUFFIX = _LIMITS["kStagedSuffix"]
KEPT_SUFFIX = _LIMITS["kKeptSuffix"]
ICON_MIN_PIXELS = 256
# A delta's file name: the pack's, then the first digits of its base's SHA-256 (docs/seal.md).
DELTA_NAME = "{pack}.{digits}.vcdiff"
DELTA_DIGITS = 16

# Characters Windows refuses in a file or folder name, besides those below 0x20.
REFUSED_CHARACTERS = '<>:"|?*'
SEPARATORS = "/\\"
# Device names, which Windows takes for the device whatever extension follows.
DEVICE_NAMES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$",
                *("COM%d" % n for n in range(1, 10)), *("LPT%d" % n for n in range(1, 10))}
VERSION = re.compile(r"[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+")


class Game:
    """A checked game file: its values, and the texts made from them."""

    def __init__(self, values, folder):
        self.title = values["title"]
        self.brand = values["brand"]
        self.product = values["product"]
        self.packs = list(values["packs"])
        self.file_version = _version_numbers(values["file_version"])
        self.product_version = _version_numbers(values["product_version"])
        self.icon = os.path.join(folder, values["icon"]) if "icon" in values else None
        self.packs_folder = (os.path.join(folder, values["packs_folder"])
                             if "packs_folder" in values else None)
        self.previous_packs = [os.path.join(folder, given)
                               for given in values.get("previous_packs", [])]

    def pack_paths(self):
        """The shipped packs the build seals, in list order; none without packs_folder."""
        if self.packs_folder is None:
            return []
        return [os.path.join(self.packs_folder, name) for name in self.packs]

    def earlier_copies(self, name):
        """The copies of a pack that the folders of previous_packs hold, in their order."""
        return [os.path.join(previous, name) for previous in self.previous_packs
                if os.path.exists(os.path.join(previous, name))]


def _version_numbers(text):
    return tuple(int(part) for part in text.split("."))


def version_text(numbers):
    return ".".join(str(n) for n in numbers)


def _shown(text):
    """A name or text as a message shows it: quoted, with unprintable characters escaped."""
    return '"%s"' % "".join(c if c.isprintable() else "\\u%04x" % ord(c) for c in text)


def _character(character):
    return "'%s'" % _shown(character)[1:-1]


def _code_page_932(text):
    """The text's bytes in code page 932, or the first character it cannot hold, with the
    character the code page would turn it into, if any."""
    for character in text:
        try:
            back = character.encode("cp932").decode("cp932")
        except UnicodeError:
            return None, character, None
        if back != character:
            return None, character, back
    return text.encode("cp932"), None, None


def _stand_in(character):
    """A character or two of code page 932 that may stand for `character` in a text, or None:
    its compatibility form (full-width letters, ligatures), or its letter without the marks
    on it."""
    for form in (unicodedata.normalize("NFKC", character),
                 "".join(c for c in unicodedata.normalize("NFKD", character)
                         if not unicodedata.combining(c))):
        if form and form != character and _code_page_932(form)[0] is not None:
            return form
    return None


def _code_page_problems(text, context=""):
    """What keeps the text out of code page 932: a line for each character it cannot hold, in
    the order they come, each once, with what could take its place; `context` says why it
    matters."""
    problems = []
    seen = set()
    for character in text:
        if character in seen:
            continue
        seen.add(character)
        data, _, nearest = _code_page_932(character)
        if data is not None:
            continue
        name = unicodedata.name(character, "U+%04X" % ord(character))
        problem = f"{_character(character)} ({name}) is not in code page 932 (Shift-JIS){context}"
        if nearest is not None:
            problem += f"; it would become {_character(nearest)} ({unicodedata.name(nearest, '')})"
        elif (stand_in := _stand_in(character)) is not None:
            problem += f"; write {_shown(stand_in)} instead"
        problems.append(problem)
    return problems


def _name_problem(name, what):
    """What makes `name` no valid file or folder name on Windows, or None. `what` says what it
    names, for the message."""
    if not name:
        return f"is empty; it is {what}"
    for character in name:
        if character in SEPARATORS:
            return (f"{_shown(name)} holds a path separator, {_character(character)}; it is "
                    f"{what}")
    for character in name:
        if ord(character) < 0x20 or unicodedata.category(character) == "Cc":
            return (f"{_shown(name)} holds a control character, which Windows refuses in a "
                    f"file name")
        if character in REFUSED_CHARACTERS:
            return (f"{_shown(name)} holds {_character(character)}, which Windows refuses in a "
                    f"file name")
    if name[-1] in ". ":
        return (f"{_shown(name)} ends in {_character(name[-1])}, which Windows drops from a "
                f"file name, so it would name another file")
    if name.split(".")[0].rstrip(" ").upper() in DEVICE_NAMES:
        return f"{_shown(name)} is a device name on Windows, whatever extension follows"
    return None


def _ascii_name_problem(name, what):
    if not isinstance(name, str):
        return None
    for character in name:
        if not " " <= character <= "~":
            return (f"{_shown(name)} is not plain ASCII: {_character(character)} is outside "
                    f"the printable characters 0x20 to 0x7E")
    return _name_problem(name, what)


def _windows_folded(name):
    """The name as Windows compares file names: each character in upper case, one for one."""
    return "".join(c.upper() if len(c.upper()) == 1 else c for c in name)


def _path_problem(what, path, shown=None):
    """A problem when `path`, formed with a folder of REASONABLE_FOLDER_BYTES, does not fit;
    the message shows it as `shown`, if given."""
    length = REASONABLE_FOLDER_BYTES + len(path.encode("cp932"))
    if length <= MAX_PATH_BYTES:
        return None
    return (f"too long: with a folder of {REASONABLE_FOLDER_BYTES} bytes, {what} "
            f"\"<folder>{shown or path}\" takes {length} bytes, and the program's path buffers "
            f"hold {MAX_PATH_BYTES}")


def _type_problem(value, kind, example):
    names = {str: "a text", list: "a list", int: "a number", float: "a number",
             bool: "true or false", dict: "a table"}
    found = names.get(type(value), type(value).__name__)
    return f"is {found}; it must be {kind}, as {example}"


def check(values, folder, texts):
    """Every problem of the file's values as (key, text); none for a good file. `folder` is
    the file's own folder, where a relative icon path starts. `texts` are the templates of
    the texts made from the title, by string id, which must fit what LoadStringA delivers."""
    problems = []
    guessed = set()
    for key in values:
        if key not in KEYS:
            nearest = difflib.get_close_matches(key, [k for k in KEYS if k not in values], n=1)
            guessed.update(nearest)
            guess = f"did you mean {nearest[0]}? " if nearest else ""
            problems.append((key, f"unknown key; {guess}the keys are {KEY_LIST}"))
    # A key that a misspelled one stands for is told there.
    for key in KEYS:
        if key not in values and key not in OPTIONAL_KEYS and key not in guessed:
            problems.append((key, f"missing; the keys are {KEY_LIST}"))

    title = values.get("title")
    if "title" in values:
        if not isinstance(title, str):
            problems.append(("title", _type_problem(title, "a text", '"ルナフェリオ"')))
        elif not title:
            problems.append(("title", "is empty; it is the game's title"))
        elif any(unicodedata.category(c) == "Cc" for c in title):
            problems.append(("title", f"{_shown(title)} holds a control character; the title "
                                      f"is one line"))
        elif found := _code_page_problems(title, ", the code page of the program's texts"):
            problems += [("title", f"{_shown(title)}: {problem}") for problem in found]
        else:
            for text_id, template in sorted(texts.items()):
                text = template.replace("{title}", title)
                size = len(text.encode("cp932"))
                if size > MAX_TEXT_BYTES:
                    problems.append(("title", f"too long: text {text_id}, {_shown(text)}, takes "
                                              f"{size} bytes in code page 932, and LoadStringA "
                                              f"delivers at most {MAX_TEXT_BYTES}"))

    for key, what in (("brand", "the folder of the settings file"),
                      ("product", "the base name of the settings file and the game's "
                                  "executable")):
        if key not in values:
            continue
        if not isinstance(values[key], str):
            problems.append((key, _type_problem(values[key], "a text", '"Quenlith"')))
        elif problem := _ascii_name_problem(values[key], what):
            problems.append((key, problem))
    brand, product = values.get("brand"), values.get("product")
    names_good = not any(key in ("brand", "product") for key, _ in problems)
    if names_good and isinstance(product, str):
        if problem := _path_problem("the game's executable", f"\\{product}.exe"):
            problems.append(("product", problem))
        elif problem := _path_problem("the settings file", f"\\{brand}\\{product}.ini"):
            problems.append(("brand and product", problem))

    packs = values.get("packs")
    if "packs" in values:
        if not isinstance(packs, list):
            problems.append(("packs", _type_problem(packs, "a list of file names",
                                                    '["data.pac", "patch.pac"]')))
        elif not packs:
            problems.append(("packs", "is empty; it must name one pack or more"))
        else:
            problems += [("packs", p) for p in _packs_problems(packs)]

    for key in ("file_version", "product_version"):
        if key not in values:
            continue
        version = values[key]
        if not isinstance(version, str):
            problems.append((key, _type_problem(version, "four numbers in a text", '"1.2.0.0"')))
        elif (not VERSION.fullmatch(version) or
              any(int(part) > 65535 for part in version.split("."))):
            problems.append((key, f"{_shown(version)} is not four numbers of 0 to 65535 "
                                  f"separated by dots, as \"1.2.0.0\""))

    if "icon" in values:
        icon = values["icon"]
        if not isinstance(icon, str):
            problems.append(("icon", _type_problem(icon, "the path of a PNG file",
                                                   '"icon.png"')))
        elif problem := _icon_problem(os.path.join(folder, icon), icon):
            problems.append(("icon", problem))

    # The packs are looked for only under names that are good themselves.
    names = packs if not any(key == "packs" for key, _ in problems) else []
    if "packs_folder" in values:
        packs_folder = values["packs_folder"]
        if not isinstance(packs_folder, str):
            problems.append(("packs_folder", _type_problem(packs_folder, "the path of a folder",
                                                           '"packs"')))
        else:
            problems += [("packs_folder", p)
                         for p in _packs_folder_problems(folder, packs_folder, names)]

    if "previous_packs" in values:
        problems += [("previous_packs", p)
                     for p in _previous_packs_problems(values, folder, names)]
    return problems


def _packs_folder_problems(folder, given, names):
    """What keeps the packs of `names` in the folder `given` (relative to `folder`) from being
    sealed: the folder is none or cannot be read, or a pack is missing, no file or unreadable.
    Each pack is opened and read a byte of, so an unreadable one is told now, not by the
    build."""
    return _folder_problems(folder, given, names, "it must be the folder, relative to the game "
                            "file's, that holds the packs the updater ships", all_packs=True)


def _previous_packs_problems(values, folder, names):
    """What keeps the folders of previous_packs from being read for deltas: not a list of
    folders, or one that is packs_folder, is listed twice or cannot be read, or a pack in it
    that is no file or unreadable; a folder may lack packs. And a pack name too long for the
    names of its deltas."""
    previous = values["previous_packs"]
    if not isinstance(previous, list):
        return [_type_problem(previous, "a list of folders", '["releases/1.0", "releases/1.1"]')]
    if not previous:
        return ["is empty; it must name one folder or more, each holding the packs of an "
                "earlier release"]
    if "packs_folder" not in values:
        return ["needs packs_folder: the deltas are made to the packs that it holds"]
    problems = []
    packs_folder = values["packs_folder"]
    seen = {}
    if isinstance(packs_folder, str):
        seen[os.path.realpath(os.path.join(folder, packs_folder))] = None
    for given in previous:
        if not isinstance(given, str):
            problems.append(_type_problem(given, "the path of a folder in a text",
                                          '"releases/1.0"'))
            continue
        # The same folder by another spelling, or through a link, is the same release.
        where = os.path.realpath(os.path.join(folder, given))
        if where in seen:
            if seen[where] is None:
                problems.append(f"{_shown(given)} is packs_folder, the packs of this release; "
                                f"it must name folders of earlier ones")
            else:
                same = "repeats" if seen[where] == given else "is the same folder as"
                problems.append(f"{_shown(given)} {same} {_shown(seen[where])}; each earlier "
                                f"release is listed once")
            continue
        seen[where] = given
        problems += _folder_problems(folder, given, names, "it must be a folder, relative to "
                                     "the game file's, that holds the packs of an earlier "
                                     "release", all_packs=False)
    for name in names:
        delta = DELTA_NAME.format(pack=name, digits="0" * DELTA_DIGITS)
        shown = DELTA_NAME.format(pack=name, digits=f"<{DELTA_DIGITS} hex digits>")
        if problem := _path_problem("its delta", f"\\{delta}", f"\\{shown}"):
            problems.append(f"{_shown(name)} is {problem}; each delta of a pack is named with "
                            f"the first {DELTA_DIGITS} hexadecimal digits of its base's SHA-256")
    return problems


def _folder_problems(folder, given, names, rule, all_packs):
    """What keeps the packs of `names` in the folder `given` (relative to `folder`) from being
    read: the folder is none or cannot be read, or a pack is no file or unreadable, or, with
    `all_packs`, missing. `rule` says what the folder must be."""
    path = os.path.join(folder, given)
    try:
        found = os.stat(path)
    except FileNotFoundError:
        return [f"{_shown(given)} does not exist; {rule}"]
    except OSError as error:
        return [f"{_shown(given)} cannot be read: {error.strerror}"]
    if not stat.S_ISDIR(found.st_mode):
        return [f"{_shown(given)} is {_file_kind(found.st_mode)}, not a folder; {rule}"]
    try:
        os.listdir(path)
    except OSError as error:
        return [f"{_shown(given)} cannot be read: {error.strerror}"]
    problems = []
    for name in names:
        pack = os.path.join(given, name)
        try:
            mode = os.stat(os.path.join(folder, pack)).st_mode
        except FileNotFoundError:
            if all_packs:
                problems.append(f"{_shown(given)} lacks the pack {_shown(name)}; it must hold "
                                f"every pack listed in packs")
            continue
        except OSError as error:
            problems.append(f"the pack {_shown(pack)} cannot be read: {error.strerror}")
            continue
        if not stat.S_ISREG(mode):
            problems.append(f"the pack {_shown(pack)} is {_file_kind(mode)}; a pack is a file")
            continue
        try:
            with open(os.path.join(folder, pack), "rb") as stream:
                stream.read(1)
        except OSError as error:
            problems.append(f"the pack {_shown(pack)} cannot be read: {error.strerror}")
    return problems


def _file_kind(mode):
    """What a stat mode says a path is, as a message names it."""
    for test, kind in ((stat.S_ISREG, "a file"), (stat.S_ISDIR, "a folder"),
                       (stat.S_ISFIFO, "a pipe"), (stat.S_ISSOCK, "a socket"),
                       (stat.S_ISCHR, "a device"), (stat.S_ISBLK, "a device")):
        if test(mode):
            return kind
    return "no file"


def _packs_problems(packs):
    problems = []
    seen = {}
    for name in packs:
        if not isinstance(name, str):
            problems.append(_type_problem(name, "a file name in a text", '"data.pac"'))
            continue
        if problem := _name_problem(name, "a file name in the game folder"):
            problems.append(problem)
            continue
        if found := _code_page_problems(name, ", in which the program names its files"):
            problems += [f"{_shown(name)}: {problem}" for problem in found]
            continue
        folded = _windows_folded(name)
        if folded in seen and seen[folded] == name:
            problems.append(f"{_shown(name)} is listed twice; each pack is listed once")
            continue
        if folded in seen:
            problems.append(f"{_shown(name)} is the same file on Windows as "
                            f"{_shown(seen[folded])}; Windows compares file names without "
                            f"regard to case")
            continue
        seen[folded] = name
        if problem := _path_problem("the update's longest path,", f"\\{name}{KEPT_SUFFIX}"):
            problems.append(f"{_shown(name)} is {problem}")
    # Names that the update uses for files of its own.
    targets = {**seen, _windows_folded(RECORD): RECORD}
    for folded, name in seen.items():
        if folded == _windows_folded(RECORD):
            problems.append(f"{_shown(name)} is the install record, which the update writes "
                            f"itself")
            continue
        for suffix in (KEPT_SUFFIX, STAGED_SUFFIX):
            stem = folded[:-len(suffix)]
            if folded.endswith(suffix.upper()) and stem in targets:
                problems.append(f"{_shown(name)} is the name the update gives "
                                f"{_shown(targets[stem])} while it replaces it")
                break
    return problems


def _icon_problem(path, given):
    rule = (f"the icon must be a square PNG of at least {ICON_MIN_PIXELS} by "
            f"{ICON_MIN_PIXELS} pixels")
    try:
        with open(path, "rb") as picture:
            data = picture.read()
    except OSError as error:
        return f"{_shown(given)} cannot be read: {error.strerror}"
    try:
        width, height = png_image.header(data)[:2]
        if width != height or width < ICON_MIN_PIXELS:
            return f"{_shown(given)} is {width} by {height} pixels; {rule}"
        png_image.read(data)
    except png_image.PngError as error:
        return f"{_shown(given)}: {error}; {rule}"
    return None


BYTE_ORDER_MARK = b"\xef\xbb\xbf"
# A key at the start of a line, bare or quoted, as the game file's keys are given.
KEY_LINE = re.compile(r"""\s*([A-Za-z0-9_-]+|"[^"\\]*"|'[^']*')\s*=""")
# The place tomllib names in its messages.
AT_LINE = re.compile(r"\(at line (\d+), column \d+\)")
# What a key given twice, the second time under this name, is read as, so that the rest of
# the file is still read.
TWICE = "given twice, on line "


def _text_of(data):
    """The file's bytes as text, and its problems as (key, text): a byte-order mark, which is
    dropped; bytes that are not UTF-8, read as Shift-JIS where they are that, or else no text
    (None)."""
    problems = []
    if data.startswith(BYTE_ORDER_MARK):
        problems.append(("the file", "begins with a byte-order mark (U+FEFF), which TOML does "
                                     "not allow; save it without a byte-order mark"))
        data = data[len(BYTE_ORDER_MARK):]
    try:
        return data.decode("utf-8"), problems
    except UnicodeDecodeError as error:
        line = data.count(b"\n", 0, error.start) + 1
        column = error.start - (data.rfind(b"\n", 0, error.start) + 1) + 1
        where = f"byte 0x{data[error.start]:02x} at line {line}, column {column}"
        try:
            text = data.decode("cp932")
        except UnicodeDecodeError:
            problems.append(("the file", f"is not UTF-8 ({where}); save it as UTF-8"))
            return None, problems
        problems.append(("the file", f"is not UTF-8 but reads as Shift-JIS ({where}); save it "
                                     f"as UTF-8"))
        return text, problems


def _values_of(text):
    """The values of a TOML text, and its problems as (key, text): each key given twice is
    told and its later value left out. Raises tomllib.TOMLDecodeError for any other mistake."""
    problems = []
    lines = text.split("\n")
    while True:
        try:
            values = tomllib.loads("\n".join(lines))
            break
        except tomllib.TOMLDecodeError as error:
            at = AT_LINE.search(str(error))
            repeated = "Cannot overwrite a value" in str(error) or "twice" in str(error)
            if not repeated or at is None:
                raise
            # The place named is the value's end: its key starts the last statement before.
            index = next((n for n in range(int(at.group(1)) - 1, -1, -1)
                          if KEY_LINE.match(lines[n])), None)
            if index is None:
                raise
            given = KEY_LINE.match(lines[index])
            key = given.group(1).strip("\"'")
            first = next(n for n, line in enumerate(lines[:index], 1)
                         if (match := KEY_LINE.match(line)) and match.group(1).strip("\"'") == key)
            problems.append((key, f"is given twice, on lines {first} and {index + 1}; give it "
                                  f"once"))
            lines[index] = (lines[index][:given.start(1)] + f'"{TWICE}{index}"' +
                            lines[index][given.end(1):])
    return {key: value for key, value in values.items() if not key.startswith(TWICE)}, problems


def warnings(game, path):
    """What the publisher should know of a good file, a line each: each pack whose name is not
    ASCII, which the program finds only where the ANSI code page is 932."""
    return [f"{path}: packs: {_shown(name)} is not ASCII: the program opens its packs through "
            f"the ANSI calls, so a player finds it only on a Windows whose ANSI code page is "
            f"932 (Japanese)" for name in game.packs if not name.isascii()]


def load(path):
    """The values of a game file, and the problems found in reading it, as (key, text); raises
    ValueError with the line to show when it cannot be read as TOML at all."""
    try:
        with open(path, "rb") as stream:
            data = stream.read()
    except OSError as error:
        raise ValueError(f"{path}: cannot be read: {error.strerror}") from None
    text, problems = _text_of(data)
    if text is None:
        key, problem = problems[-1]
        raise ValueError(f"{path}: {key}: {problem}")
    try:
        values, repeated = _values_of(text)
    except tomllib.TOMLDecodeError as error:
        lines = [f"{path}: {key}: {problem}" for key, problem in problems]
        raise ValueError("\n".join(lines + [f"{path}: not a TOML file: {error}"])) from None
    return values, problems + repeated


def problems_of(path, texts):
    """The lines to show for the file's problems, and the Game when there are none."""
    try:
        values, found = load(path)
    except ValueError as error:
        return str(error).split("\n"), None
    found += check(values, os.path.dirname(path), texts)
    if found:
        return [f"{path}: {key}: {text}" for key, text in found], None
    return [], Game(values, os.path.dirname(path))


# ---- what the builds compile --------------------------------------------------------------------

def c_string(data):
    """Bytes as a C string literal: printable ASCII as it is, every other byte as a three-digit
    octal escape, which no following digit can lengthen."""
    out = []
    for byte in data:
        character = chr(byte)
        if character in '"\\?':
            out.append("\\" + character)
        elif 0x20 <= byte < 0x7F:
            out.append(character)
        else:
            out.append("\\%03o" % byte)
    return '"' + "".join(out) + '"'


def rc_string(text):
    """A text as a string of the UTF-8 resource script: a backslash escaped, a quote doubled,
    as windres reads them. The C preprocessor passes the doubled quote on as two strings that
    touch, which windres reads as one string with a quote in it."""
    return '"' + text.replace("\\", "\\\\").replace('"', '""') + '"'


def program_texts(game, templates):
    """The four string table texts by id: the two made from the title, the brand and the
    product."""
    return {
        "IDS_CAPTION": template_text(templates, "caption", game.title),
        "IDS_BROWSE_PROMPT": template_text(templates, "browse_prompt", game.title),
        "IDS_BRAND_NAME": game.brand,
        "IDS_PRODUCT_NAME": game.product,
    }


def template_text(templates, name, title):
    return templates["program"][name].replace("{title}", title)


def pack_list_bytes(game, encoding="cp932"):
    """The pack list resource: each name and its NUL, the empty name that ends the list, and
    one NUL more, which nothing reads (the resource script's string once added it). In UTF-8,
    the same list as a Linux file system names the files."""
    return b"".join(name.encode(encoding) + b"\0" for name in game.packs) + b"\0\0"


HEADER = "/* Made by tools/game_file.py from %s. */\n"

SEAL_CHUNK = 1 << 20


def _digests(path, copy_to=None):
    """The size, SHA-256 and SHA-1 of a file, read once; with `copy_to`, written to that
    stream as read, so that they are what the copy holds."""
    sha256, sha1 = hashlib.sha256(), hashlib.sha1()
    size = 0
    with open(path, "rb") as stream:
        while chunk := stream.read(SEAL_CHUNK):
            if copy_to is not None:
                copy_to.write(chunk)
            sha256.update(chunk)
            sha1.update(chunk)
            size += len(chunk)
    return size, sha256.digest(), sha1.digest()


def seal_entries(game):
    """(name, size, SHA-256, SHA-1) of each shipped pack, in list order, as read now."""
    return [(name, *_digests(path)) for name, path in zip(game.packs, game.pack_paths())]


# A delta of the seal: the index of the pack it makes, its base's size and SHA-256, its own,
# and its file name.
Delta = collections.namedtuple("Delta", "pack base_size base_sha256 size sha256 name")


def seal_bytes(entries, deltas):
    """The seal resource (docs/seal.md): the number of packs (32 bits), then for each its size
    (64 bits), SHA-256 and SHA-1; the number of deltas, then for each the index of its pack
    (32 bits), its base's size (64 bits) and SHA-256, its own size (64 bits) and SHA-256, and
    its name in code page 932 and in UTF-8, each after its length (16 bits); numbers
    little-endian."""
    data = struct.pack("<I", len(entries)) + b"".join(
        struct.pack("<Q", size) + sha256 + sha1 for _, size, sha256, sha1 in entries)
    data += struct.pack("<I", len(deltas))
    for delta in deltas:
        data += (struct.pack("<IQ", delta.pack, delta.base_size) + delta.base_sha256 +
                 struct.pack("<Q", delta.size) + delta.sha256)
        for encoding in ("cp932", "utf-8"):
            name = delta.name.encode(encoding)
            data += struct.pack("<H", len(name)) + name
    return data


def seal_files(game, game_path, deltas_folder):
    """{name: bytes} of the files that seal writes: no seal without packs_folder. The deltas
    are those that deltas made into `deltas_folder`."""
    made_from = HEADER % os.path.basename(game_path)
    if game.packs_folder is None:
        return {"game/seal.bin": b"",
                "game/seal.h": (made_from + "/* The game file names no packs_folder: the "
                                "program has no seal. */\n#pragma once\n").encode()}
    entries = seal_entries(game)
    deltas = []
    if game.previous_packs:
        for index, (name, size, sha256, _) in enumerate(entries):
            manifest = read_manifest(game, game_path, deltas_folder, name, size, sha256)
            deltas += [Delta(index, *delta) for delta in manifest_deltas(manifest)]
    data = seal_bytes(entries, deltas)
    listing = "".join(f"   {_comment(name)}: {size} bytes, SHA-256 {sha256.hex()}, SHA-1 "
                      f"{sha1.hex()}\n" for name, size, sha256, sha1 in entries)
    if deltas:
        listing += "   and the deltas, each from an earlier copy of its pack:\n" + "".join(
            f"   {_comment(delta.name)}: {delta.size} bytes, SHA-256 {delta.sha256.hex()}, from "
            f"{delta.base_size} bytes of SHA-256 {delta.base_sha256.hex()}\n" for delta in deltas)
    else:
        listing += "   and no deltas.\n"
    header = (made_from + "/* The seal of the shipped packs, resource 2006's bytes:\n" +
              listing + "   The last NUL is the one a C string literal adds. */\n"
              "#pragma once\n\n"
              f"#define SEAL_SIZE {len(data)}\n#define SEAL_BYTES {c_string(data)}\n")
    return {"game/seal.bin": data, "game/seal.h": header.encode()}


# ---- the deltas ---------------------------------------------------------------------------------

class BuildProblem(Exception):
    """What stops the build of the seal or the release folders: the line to show."""


# Where deltas writes, below the FOLDER of seal.
DELTAS = "deltas"
MANIFEST_SUFFIX = ".deltas"
# The source windows that xdelta3 takes (-B). A base no larger than its window is matched
# whole; a larger one still gives a correct delta, only a larger one.
XDELTA3_WINDOWS = (1 << 19, 1 << 31)


def delta_name(pack, base_sha256):
    return DELTA_NAME.format(pack=pack, digits=base_sha256.hex()[:DELTA_DIGITS])


def _last_line(output):
    lines = output.decode("utf-8", "replace").strip().splitlines()
    return lines[-1] if lines else "no message"


def _decode_problem(encoder, base, delta, pack):
    """What keeps `delta`, decoded from `base`, from giving the bytes of `pack`, or None."""
    with tempfile.TemporaryFile() as errors, open(pack, "rb") as expected:
        decoding = subprocess.Popen([encoder, "-d", "-c", "-s", base, delta],
                                    stdout=subprocess.PIPE, stderr=errors)
        offset = 0
        differs = False
        with decoding:
            while chunk := decoding.stdout.read(SEAL_CHUNK):
                if expected.read(len(chunk)) != chunk:
                    differs = True
                    decoding.kill()
                    break
                offset += len(chunk)
        if differs:
            return f"it gives other bytes than the pack's within bytes {offset} to " \
                   f"{offset + len(chunk)}"
        if decoding.returncode != 0:
            errors.seek(0)
            return f"xdelta3 cannot decode it: {_last_line(errors.read())}"
        if expected.read(1):
            return f"it gives {offset} bytes, fewer than the pack's"
    return None


def make_deltas(encoder, pack, folder, copies):
    """Makes in `folder` a delta from each copy of `copies` (earlier copies of the pack at
    `pack`) to the pack, with the encoder xdelta3 at `encoder`, and the manifest of them,
    <name>.deltas. A copy equal to the pack has no delta, copies of the same bytes have one,
    and a delta not smaller than half of the pack is dropped; each is decoded before it is
    kept and must give the pack. The deltas of the pack's earlier manifest that are not made
    again are removed. The lines of the problems."""
    name = os.path.basename(pack)
    manifest = os.path.join(folder, name + MANIFEST_SUFFIX)
    os.makedirs(folder, exist_ok=True)
    # A manifest left from an earlier build would stand for deltas made from other bytes.
    if os.path.exists(manifest):
        os.remove(manifest)
    size, sha256, _ = _digests(pack)
    found = []
    bases = {}
    for copy in copies:
        base_size, base_sha256, _ = _digests(copy)
        found.append({"path": os.path.abspath(copy), "size": base_size,
                      "sha256": base_sha256.hex()})
        if (base_size, base_sha256) != (size, sha256):
            bases.setdefault(base_sha256, (base_size, copy))
    names = {}
    for base_sha256, (_, copy) in bases.items():
        other = names.setdefault(delta_name(name, base_sha256), copy)
        if other != copy:
            return [f"deltas: the copies {_shown(other)} and {_shown(copy)} of "
                    f"{_shown(pack)} differ, but their SHA-256 begin with the same "
                    f"{DELTA_DIGITS} digits, which name a delta"]
    deltas = []
    outcomes = {}
    for base_sha256, (base_size, copy) in sorted(bases.items()):
        target = os.path.join(folder, delta_name(name, base_sha256))
        making = target + ".tmp"
        window = min(max(base_size, XDELTA3_WINDOWS[0]), XDELTA3_WINDOWS[1])
        made = subprocess.run([encoder, "-e", "-f", "-S", "none", "-A", "-B", str(window), "-s",
                               copy, pack, making], capture_output=True)
        problem = (f"xdelta3 cannot make it: {_last_line(made.stderr)}" if made.returncode
                   else _decode_problem(encoder, copy, making, pack))
        if problem:
            if os.path.exists(making):
                os.remove(making)
            return [f"deltas: the delta of {_shown(pack)} from {_shown(copy)}: {problem}"]
        delta_size, delta_sha256, _ = _digests(making)
        if 2 * delta_size >= size:
            os.remove(making)
            outcomes[base_sha256] = "dropped"
            continue
        os.replace(making, target)
        outcomes[base_sha256] = "delta"
        deltas.append({"name": os.path.basename(target), "base_size": base_size,
                       "base_sha256": base_sha256.hex(), "size": delta_size,
                       "sha256": delta_sha256.hex()})
    for copy in found:
        copy["outcome"] = outcomes.get(bytes.fromhex(copy["sha256"]), "current")
    made_now = {delta["name"] for delta in deltas}
    earlier = re.compile(re.escape(name) + r"\.[0-9a-f]{%d}\.vcdiff(\.tmp)?" % DELTA_DIGITS)
    for other in os.listdir(folder):
        if earlier.fullmatch(other) and other not in made_now:
            os.remove(os.path.join(folder, other))
    text = json.dumps({"pack": name, "size": size, "sha256": sha256.hex(), "copies": found,
                       "deltas": deltas}, ensure_ascii=False, indent=1)
    write(manifest + ".tmp", (text + "\n").encode())
    os.replace(manifest + ".tmp", manifest)
    return []


def read_manifest(game, game_path, folder, name, size, sha256):
    """The manifest that deltas wrote into `folder` for the pack `name`, which must have been
    made from the pack of that size and SHA-256 and from the copies that the folders of
    previous_packs hold now; or raises BuildProblem."""
    path = os.path.join(folder, name + MANIFEST_SUFFIX)
    try:
        with open(path, encoding="utf-8") as stream:
            manifest = json.load(stream)
    except (OSError, ValueError) as error:
        raise BuildProblem(f"{game_path}: previous_packs: the deltas of {_shown(name)} are not "
                           f"made: {path}: {getattr(error, 'strerror', None) or error}") from None
    copies = {os.path.abspath(copy) for copy in game.earlier_copies(name)}
    made_from = (manifest["pack"], manifest["size"], manifest["sha256"],
                 {copy["path"] for copy in manifest["copies"]})
    if made_from != (name, size, sha256.hex(), copies):
        raise BuildProblem(f"{game_path}: previous_packs: the deltas of {_shown(name)} were made "
                           f"from other packs than those there are now; build again")
    return manifest


def manifest_deltas(manifest):
    """(base size, base SHA-256, size, SHA-256, name) of each delta of a manifest."""
    return [(delta["base_size"], bytes.fromhex(delta["base_sha256"]), delta["size"],
             bytes.fromhex(delta["sha256"]), delta["name"]) for delta in manifest["deltas"]]


# ---- the release folder ---------------------------------------------------------------------

SUMS = "SHA256SUMS"
DELTA_RELEASE_SUFFIX = "-delta"


def read_seal(path):
    """[(size, SHA-256, SHA-1)] of the packs of a seal resource's bytes, in list order, and
    its deltas, [Delta]; or raises ValueError for bytes that do not add up."""
    with open(path, "rb") as stream:
        data = stream.read()
    try:
        count, = struct.unpack_from("<I", data)
        packs = [struct.unpack_from("<Q32s20s", data, 4 + 60 * index) for index in range(count)]
        at = 4 + 60 * count
        count, = struct.unpack_from("<I", data, at)
        at += 4
        deltas = []
        for _ in range(count):
            fields = struct.unpack_from("<IQ32sQ32s", data, at)
            at += 84
            names = []
            for _ in range(2):
                length, = struct.unpack_from("<H", data, at)
                names.append(data[at + 2:at + 2 + length])
                at += 2 + length
            if at > len(data):
                raise struct.error("a name runs past the end")
            name = names[1].decode("utf-8")
            if names[0] != name.encode("cp932"):
                raise ValueError(f"the two names of the delta {_shown(name)} differ")
            deltas.append(Delta(*fields, name))
    except (struct.error, UnicodeError) as error:
        raise ValueError(f"the seal's bytes do not add up: {error}") from None
    if at != len(data):
        raise ValueError(f"the seal has {len(data) - at} bytes behind its last delta")
    return packs, deltas


def _copy(source, target):
    """Copies a file and its mode; its size, SHA-256 and SHA-1, as the copy holds them."""
    with open(target, "xb") as out:
        digests = _digests(source, copy_to=out)
    os.chmod(target, stat.S_IMODE(os.stat(source).st_mode))
    return digests


def _sums(files):
    """SHA256SUMS of (name, (size, SHA-256, SHA-1)) in order."""
    return b"".join(digests[1].hex().encode() + b"  " + name.encode() + b"\n"
                    for name, digests in files)


def archive_path(game, folder):
    """The archive of a release folder, beside it: <product>-<product_version>.zip, and for
    the folder of earlier releases the same with -delta before .zip."""
    suffix = DELTA_RELEASE_SUFFIX if folder.endswith(DELTA_RELEASE_SUFFIX) else ""
    return os.path.join(os.path.dirname(folder), f"{game.product}-"
                        f"{version_text(game.product_version)}{suffix}.zip")


def _remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path, ignore_errors=True)
    elif os.path.lexists(path):
        os.remove(path)


def release(game, game_path, seal_path, deltas_folder, program, folder, manifest):
    """Makes `folder` anew, the folder a publisher uploads: the program and the packs of
    packs_folder side by side, and SHA256SUMS, "<hex>  <name>" a file, as sha256sum -c reads
    it. With previous_packs, makes `folder`-delta as well, for the players of those releases:
    the program, every delta of the seal (from `deltas_folder`), the full pack of each pack
    that one of those releases lacks or reaches by no delta, and SHA256SUMS; without it, there
    is none. With UPDATE_PATCH_SIGN set, the program in them is the Windows image signed by
    its command and checked (signing.py). Beside each folder its archive (archive_path), and
    the record of what was made, `manifest`, which release-check compares the folders with.
    Each folder and archive is made beside it first and takes its place whole, so it never
    holds files of an earlier release, and after a failure there is none; sha256sum -c over
    each folder is the last step. The lines of the problems."""
    delta_folder = folder + DELTA_RELEASE_SUFFIX
    building = {folder: folder + ".tmp", delta_folder: delta_folder + ".tmp"}
    archives = {target: archive_path(game, target) for target in building}
    work = folder + ".sign.tmp"
    made_paths = [*building, *archives.values(), manifest]
    passing = [*building.values(), *(archive + ".tmp" for archive in archives.values()), work]
    for path in made_paths + passing:
        _remove(path)
    if game.packs_folder is None:
        return [f"{game_path}: packs_folder: the game file names no packs_folder, so there are "
                f"no sealed packs for a release folder"]
    program_name = os.path.basename(program)
    ours = {_windows_folded(program_name): "the program", _windows_folded(SUMS): SUMS}
    for name in game.packs:
        if _windows_folded(name) in ours:
            return [f"{game_path}: packs: {_shown(name)} is the name of "
                    f"{ours[_windows_folded(name)]} in the release folder; Windows compares "
                    f"file names without regard to case"]
    done = False
    try:
        sealed, sealed_deltas = read_seal(seal_path)
        if len(sealed) != len(game.packs):
            return [f"release: {seal_path} seals {len(sealed)} packs, and the game file names "
                    f"{len(game.packs)}"]
        made = {folder: (game.packs, [])}
        if game.previous_packs:
            made[delta_folder] = (_needed_whole(game, game_path, deltas_folder, sealed),
                                  sealed_deltas)
        windows = signing.is_windows_image(program)
        shipped = program
        if os.environ.get(signing.TEMPLATE):
            if windows:
                with open(seal_path, "rb") as stream:
                    seal = stream.read()
                shipped = signing.sign(program, work, seal, SOURCE)
            else:
                print(f"release: {signing.TEMPLATE} is set, but {program_name} is no Windows "
                      f"image; it ships unsigned")
        for target, (packs, deltas) in made.items():
            names = _fill(building[target], game, game_path, program_name, shipped, sealed,
                          packs, deltas_folder, deltas)
            zip_archive.write(archives[target] + ".tmp",
                              [(name, os.path.join(building[target], name)) for name in names])
        for target in made:
            os.rename(building[target], target)
            os.rename(archives[target] + ".tmp", archives[target])
        for target in made:
            _check_sums(target)
        _write_manifest(manifest, made, [archives[target] for target in made],
                        windows, shipped != program)
        done = True
    except BuildProblem as problem:
        return [str(problem)]
    except signing.SigningProblem as problem:
        return [f"release: signing: {problem}"]
    except ValueError as error:
        return [f"release: {seal_path}: {error}"]
    except OSError as error:
        return [f"release: {error.filename}: {error.strerror}"]
    finally:
        for path in passing + ([] if done else made_paths):
            _remove(path)
    return []


def _check_sums(folder):
    """sha256sum -c over the folder as made, the last look at it before it is uploaded."""
    try:
        checked = subprocess.run(["sha256sum", "--check", "--strict", "--quiet", SUMS],
                                 cwd=folder, capture_output=True, timeout=3600)
    except OSError as error:
        raise BuildProblem(f"release: sha256sum cannot be run: {error.strerror}") from None
    if checked.returncode != 0:
        raise BuildProblem(f"release: sha256sum -c fails in {folder}: "
                           f"{_last_line(checked.stdout + checked.stderr)}")


# ---- what was made, and whether it is still there -------------------------------------------

def _file_state(path):
    """What tells a file's bytes changed without reading them: the size, and the times of the
    last change of its bytes and of its inode, the last of which no program can set back."""
    found = os.stat(path)
    return [found.st_size, found.st_mtime_ns, found.st_ctime_ns]


def _write_manifest(path, folders, archives, windows, signed):
    """Records each release folder's names and each file's state, and whether the program
    was signed, for release-check."""
    record = {"windows": windows, "signed": signed,
              "folders": {folder: sorted(os.listdir(folder)) for folder in folders},
              "files": {}}
    for folder in folders:
        for name in record["folders"][folder]:
            record["files"][os.path.join(folder, name)] = _file_state(os.path.join(folder, name))
    for archive in archives:
        record["files"][archive] = _file_state(archive)
    write(path + ".tmp", (json.dumps(record, ensure_ascii=False, indent=1) + "\n").encode())
    os.replace(path + ".tmp", path)


def release_difference(manifest):
    """How the release folders and archives differ from what release recorded in `manifest`,
    as a line, or None when they are as made."""
    try:
        with open(manifest, encoding="utf-8") as stream:
            record = json.load(stream)
    except (OSError, ValueError):
        return "the release folders are not made yet"
    for folder, names in record["folders"].items():
        try:
            found = sorted(os.listdir(folder))
        except OSError:
            return f"{folder} was removed"
        if added := sorted(set(found) - set(names)):
            return f"{os.path.join(folder, added[0])} was added to the folder"
        if removed := sorted(set(names) - set(found)):
            return f"{os.path.join(folder, removed[0])} was removed"
    for path, state in record["files"].items():
        try:
            if _file_state(path) != state:
                return f"{path} changed"
        except OSError:
            return f"{path} was removed"
    if record["windows"] and bool(os.environ.get(signing.TEMPLATE)) != record["signed"]:
        return (f"{signing.TEMPLATE} is {'set' if not record['signed'] else 'no longer set'}, "
                f"so the program is to be {'signed' if not record['signed'] else 'unsigned'}")
    return None


def release_check(manifest, state):
    """Writes the file `state` anew when the release folders differ from what `manifest`
    records, so that the build makes them again, saying why; leaves it as it is otherwise."""
    difference = release_difference(manifest)
    if difference is None and os.path.exists(state):
        return
    if difference is not None and os.path.exists(manifest):
        print(f"release: {difference} since the release folders were made; making them anew")
    write(state, ((difference or "made") + "\n").encode())


def _needed_whole(game, game_path, deltas_folder, sealed):
    """The packs that the players of some release of previous_packs need whole: the release
    lacks the pack, or its delta was dropped."""
    whole = []
    for name, (size, sha256, _) in zip(game.packs, sealed):
        manifest = read_manifest(game, game_path, deltas_folder, name, size, sha256)
        outcomes = [copy["outcome"] for copy in manifest["copies"]]
        if len(outcomes) < len(game.previous_packs) or "dropped" in outcomes:
            whole.append(name)
    return whole


def _fill(into, game, game_path, program_name, program, sealed, packs, deltas_folder, deltas):
    """Makes the folder `into` with the program (the file `program`, under `program_name`),
    the packs named in `packs` and the deltas `deltas` (of the seal, in `deltas_folder`), each
    checked against the seal `sealed`, and SHA256SUMS over them in that order; their names in
    that order, SHA256SUMS last."""
    os.makedirs(into)
    files = [(program_name, _copy(program, os.path.join(into, program_name)))]
    for name, path, seal in zip(game.packs, game.pack_paths(), sealed):
        if name in packs:
            files.append((name, _copy(path, os.path.join(into, name))))
            if files[-1][1] != seal:
                raise BuildProblem(f"{game_path}: packs_folder: the pack "
                                   f"{_shown(os.path.join(game.packs_folder, name))} changed "
                                   f"after the program was sealed with it; build release again")
    for delta in deltas:
        path = os.path.join(deltas_folder, delta.name)
        files.append((delta.name, _copy(path, os.path.join(into, delta.name))))
        if files[-1][1][:2] != (delta.size, delta.sha256):
            raise BuildProblem(f"{game_path}: previous_packs: the delta {_shown(path)} changed "
                               f"after the program was sealed with it; build release again")
    write(os.path.join(into, SUMS), _sums(files))
    return [name for name, _ in files] + [SUMS]


def generated_files(game, templates, game_path, texts_path):
    """{name: bytes} of every file that generate writes."""
    made_from = HEADER % os.path.basename(game_path)
    texts = program_texts(game, templates)
    files = {}

    files["game/program_texts.rc.h"] = (
        made_from + "/* The four program texts for the resource script, in UTF-8. */\n"
        "#pragma once\n\n" +
        "".join(f"#define {key[4:]}_TEXT {rc_string(text)}\n" for key, text in texts.items()))

    files["game/program_texts.inc"] = (
        made_from + "/* The four program texts as code page 932 bytes, for an X-macro:\n"
        "   PROGRAM_TEXT(string id, text) */\n\n" +
        "".join(f"/* {_comment(text)} */\n"
                f"PROGRAM_TEXT({key}, {c_string(text.encode('cp932'))})\n"
                for key, text in texts.items()))

    cp932_list = pack_list_bytes(game)
    utf8_list = pack_list_bytes(game, "utf-8")
    files["game/pack_list.h"] = (
        made_from + "/* The pack list resource's bytes, and the same names in UTF-8, as the "
        "Linux program names the\n   files; each but the last NUL, which a C string literal "
        "adds. The Linux program holds both\n   in one array, the resource's bytes first, so "
        "that a test can give it another list in both\n   forms (tests/harness/pack_list.py). "
        "*/\n#pragma once\n\n"
        f"#define PACK_LIST_BYTES {c_string(cp932_list[:-1])}\n"
        f"#define PACK_FILE_NAMES_BYTES {c_string(utf8_list[:-1])}\n"
        f"#define PACK_LIST_SIZE {len(cp932_list)}\n"
        f"#define PACK_LISTS_BYTES {c_string(cp932_list + utf8_list[:-1])}\n")
    files["game/pack_list.bin"] = pack_list_bytes(game)

    version_lines = []
    for prefix, numbers in (("FILE_VERSION", game.file_version),
                            ("PRODUCT_VERSION", game.product_version)):
        for part, number in zip(("MAJOR", "MINOR", "PATCH", "BUILD"), numbers):
            version_lines.append(f"#define {prefix}_{part} {number}\n")
        version_lines.append(f'#define {prefix}_TEXT "{version_text(numbers)}"\n')
    files["game/version.h"] = (
        made_from + "/* The version record's numbers. */\n#pragma once\n\n" +
        "".join(version_lines))

    notices = templates["notices"]
    files["texts.cpp"] = (
        (HEADER % os.path.basename(texts_path)).replace("/*", "//").replace(" */", "") +
        "// The program's own texts as code page 932 bytes.\n"
        '#include "base/texts.h"\n\nnamespace update_patch::texts {\n\n' +
        "".join(f"/* {_comment(text)} */\nconst char {name}[] = {c_string(text.encode('cp932'))};\n"
                for name, text in notices.items()) +
        "\n}  // namespace update_patch::texts\n")
    return {name: (text.encode() if isinstance(text, str) else text)
            for name, text in files.items()}


def _comment(text):
    """A text as it can stand in a comment above its bytes, for the reader."""
    return text.replace("\r", "\\r").replace("\n", "\\n").replace("*/", "* /")


def load_templates(path):
    with open(path, "rb") as stream:
        templates = tomllib.load(stream)
    for section, name, text in [("program", name, text)
                                for name, text in templates["program"].items()] + \
            [("notices", name, text) for name, text in templates["notices"].items()]:
        if found := _code_page_problems(text):
            raise SystemExit(f"{path}: {section}.{name}: {found[0]}")
    return templates


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def main(argv):
    if len(argv) >= 5 and argv[1] == "deltas":
        try:
            lines = make_deltas(argv[2], argv[3], argv[4], argv[5:])
        except OSError as error:
            # A pack or copy that went since the configuration, or an encoder that is gone.
            lines = [f"deltas: {error.filename}: {error.strerror}"]
        for line in lines:
            print(line, file=sys.stderr)
        return 1 if lines else 0
    if len(argv) == 4 and argv[1] == "release-check":
        release_check(argv[2], argv[3])
        return 0
    if not (len(argv) == 4 and argv[1] == "check" or
            len(argv) == 5 and argv[1] in ("generate", "seal") or
            len(argv) == 9 and argv[1] == "release"):
        sys.stderr.write(__doc__)
        return 2
    templates = load_templates(argv[3])
    texts = {2001: templates["program"]["caption"], 2002: templates["program"]["browse_prompt"]}
    lines, game = problems_of(argv[2], texts)
    if game and argv[1] == "check":
        if game.icon:
            print("icon", os.path.abspath(game.icon))
        for path in game.pack_paths():
            print("pack", os.path.abspath(path))
        for folder in game.previous_packs:
            print("previous", os.path.abspath(folder))
        for name in game.packs:
            for path in game.earlier_copies(name):
                print("base", os.path.abspath(path))
        for warning in warnings(game, argv[2]):
            print("warning", warning)
    if game and argv[1] == "generate":
        for name, data in generated_files(game, templates, argv[2], argv[3]).items():
            write(os.path.join(argv[4], name), data)
    if game and argv[1] == "seal":
        try:
            for name, data in seal_files(game, argv[2], os.path.join(argv[4], DELTAS)).items():
                write(os.path.join(argv[4], name), data)
        except OSError as error:
            # A pack that went since the configuration, or cannot be read now.
            lines.append(f"{argv[2]}: packs_folder: {error.filename}: cannot be read: "
                         f"{error.strerror}")
        except BuildProblem as problem:
            lines.append(str(problem))
    if game and argv[1] == "release":
        lines += release(game, argv[2], argv[4], argv[5], argv[6], argv[7], argv[8])
    for line in lines:
        print(line, file=sys.stderr)
    return 1 if lines else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
