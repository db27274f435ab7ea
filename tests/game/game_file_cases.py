#!/usr/bin/python3
"""Bad game files: each stops the configuration of the tree with its one line, naming the key
and the rule, and no build starts.

  game_file_cases.py --list
  game_file_cases.py --source SOURCE_DIR CASE...

Each case writes a good game file with one fault (a row of CASES) into a scratch folder and
configures the source tree with it (cmake -DUPDATE_PATCH_GAME=...) in a fresh build folder. The
configuration must fail with exactly the row's line as its one error, and leave no build files
behind. A row with packs_folder lays out the folder beside the file, with the fault among the
packs.

A few cases (SPECIAL) build as well, targets that compile nothing: good_file_configures shows
the good file itself passes; bad_edit_stops_the_next_build edits the file of a configured tree,
and the next build must stop before it compiles anything; good_packs_folder_configures shows a
good packs_folder passes and the release folder is made from the program and each pack;
changed_pack_sealed_anew changes a pack of a configured tree, and the next build must seal it
again without configuring, and the one after that must not read the packs;
deltas_made_again_only_for_a_changed_base does the same with previous_packs, for the deltas of
each pack; release_without_packs_folder_fails builds release for a file without packs_folder.
"""

import dataclasses
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

try:
    from harness import cases
except ModuleNotFoundError as missing:
    if missing.name != "harness":
        raise
    sys.exit("%s: put tests/ of the source tree on PYTHONPATH, as ctest does" % missing)
from harness import deltas
from harness.rows import GameFileRow

GOOD = {
    "title": "ルナフェリオ",
    "brand": "Quenlith",
    "product": "larkvane",
    "packs": ["csv.pac", "data.pac", "patch.pac"],
    "file_version": "1.2.0.0",
    "product_version": "1.0.1.0",
}
KEYS = "the keys are title, brand, product, packs, file_version, product_version and, " \
       "optionally, icon, packs_folder and previous_packs"
ICON_RULE = "the icon must be a square PNG of at least 256 by 256 pixels"
PATHS = "and the program's path buffers hold 259"
FOLDER_RULE = ("it must be the folder, relative to the game file's, that holds the packs the "
               "updater ships")
PREVIOUS_RULE = ("it must be a folder, relative to the game file's, that holds the packs of an "
                 "earlier release")
# A pack name that fits the update's paths, but not those of its deltas.
LONG_PACK = "d" * 136 + ".pac"

def picture(width, height, damaged=False):
    """An opaque red PNG of that size; damaged, the first byte of its image data is changed,
    so that chunk's checksum no longer matches."""
    raw = b"".join(b"\0" + b"\xff\0\0\xff" * width for _ in range(height))

    def chunk(kind, body):
        crc = struct.pack(">I", zlib.crc32(kind + body))
        return struct.pack(">I", len(body)) + kind + body + crc

    data = bytearray(b"\x89PNG\r\n\x1a\n" +
                     chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
                     chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    if damaged:
        data[8 + 25 + 8] ^= 0xFF  # signature, IHDR, IDAT's length and type
    return bytes(data)


def toml(values):
    """The values as a TOML file: JSON's strings and lists are TOML's as well."""
    return "".join(f"{key} = {json.dumps(value, ensure_ascii=False)}\n"
                   for key, value in values.items())


def line(key, text):
    return lambda path: f"{path}: {key}: {text}"


# Packs of Japanese names, as a Linux file system holds them: UTF-8.
JAPANESE = ["シナリオ.pac", "背景画像.pac", "data.pac"]
# What the build says when it seals the packs, and when it makes a pack's deltas
# (cmake/Game.cmake).
SEALING = "Sealing the shipped packs"
MAKING_DELTAS = re.compile("Making the deltas of (.+)")

# What lies at a path of a packs folder that is no pack's bytes.
FOLDER = "a folder"
PIPE = "a pipe"


@dataclasses.dataclass(frozen=True)
class Link:
    """A symbolic link to `target`, as the link reads it."""
    target: str


@dataclasses.dataclass(frozen=True, kw_only=True)
class PacksRow(GameFileRow):
    """A game file with packs_folder, and what lies beside it.

    packs       paths beside the game file to what lies there: bytes for a file, FOLDER,
                PIPE or a Link"""
    packs: dict = dataclasses.field(default_factory=dict)


def shipped(folder="packs", packs=GOOD["packs"], instead=None):
    """The packs in `folder`, each its name's bytes thrice, but for those in `instead`: name
    to what lies there instead (None: nothing)."""
    found = {f"{folder}/{name}": name.encode() * 3 for name in packs}
    for name, what in (instead or {}).items():
        if what is None:
            del found[f"{folder}/{name}"]
        else:
            found[f"{folder}/{name}"] = what
    return found


CASES = [
    # ---- keys
    GameFileRow(name="missing_key", change={"title": None},
                refused=line("title", "missing; " + KEYS)),
    GameFileRow(name="unknown_key", change={"titel": "ルナフェリオ"},
                refused=line("titel", "unknown key; " + KEYS)),
    # Misspelled, a key is missing as well: one line tells both, with the key meant.
    GameFileRow(name="misspelled_key", change={"product": None, "prodcut": "larkvane"},
                refused=line("prodcut", "unknown key; did you mean product? " + KEYS)),
    GameFileRow(name="not_a_toml_file", text='title = "ルナフェリオ\n',
                refused=lambda path: re.compile(re.escape(path) + r": not a TOML file: .+")),
    GameFileRow(name="key_given_twice", text=toml(GOOD) + 'brand = "Mirefold Works"\n',
                refused=line("brand", "is given twice, on lines 2 and 7; give it once")),
    # Each key given twice, and what else is wrong, in one run; a value over lines too.
    GameFileRow(name="keys_given_twice_and_a_bad_value",
                text=(toml(dict(GOOD, file_version="1.2")) + 'packs = [\n  "data.pac",\n]\n' +
                      'title = "ルナ"\n'),
                refused=lambda path: [line("packs", "is given twice, on lines 4 and 7; give it "
                                                    "once")(path),
                                      line("title", "is given twice, on lines 1 and 10; give it "
                                                    "once")(path),
                                      line("file_version", '"1.2" is not four numbers of 0 to '
                                                           '65535 separated by dots, as '
                                                           '"1.2.0.0"')(path)]),
    # Saved by an editor in the code page of a Japanese Windows: read on as Shift-JIS, so
    # that the rest is checked too.
    GameFileRow(name="shift_jis_file", data=toml(GOOD).encode("cp932"),
                refused=line("the file", "is not UTF-8 but reads as Shift-JIS (byte 0x83 at line "
                                         "1, column 10); save it as UTF-8")),
    GameFileRow(name="file_neither_utf8_nor_shift_jis",
                data=toml(GOOD).encode().replace("ルナフェリオ".encode(), b"\x85\x40"),
                refused=line("the file", "is not UTF-8 (byte 0x85 at line 1, column 10); save it "
                                         "as UTF-8")),
    GameFileRow(name="file_with_a_byte_order_mark",
                data=b"\xef\xbb\xbf" + toml(dict(GOOD, brand="Quen/lith")).encode(),
                refused=lambda path: [
                    line("the file", "begins with a byte-order mark (U+FEFF), which TOML does "
                                     "not allow; save it without a byte-order mark")(path),
                    line("brand", '"Quen/lith" holds a path separator, \'/\'; it is the '
                                  'folder of the settings file')(path)]),

    # ---- title
    GameFileRow(name="title_not_a_text", change={"title": 5},
                refused=line("title", 'is a number; it must be a text, as "ルナフェリオ"')),
    GameFileRow(name="empty_title", change={"title": ""},
                refused=line("title", "is empty; it is the game's title")),
    GameFileRow(name="title_with_a_line_break", change={"title": "ルナ\nフェリオ"},
                refused=line("title", '"ルナ\\u000aフェリオ" holds a control character; the '
                                      'title is one line')),
    GameFileRow(name="title_outside_code_page_932", change={"title": "Lunaféria"},
                refused=line("title", '"Lunaféria": \'é\' (LATIN SMALL LETTER E WITH ACUTE) is '
                                      'not in code page 932 (Shift-JIS), the code page of the '
                                      "program's texts; write \"e\" instead")),
    GameFileRow(name="title_with_a_character_code_page_932_would_change",
                change={"title": "ルナ〜フェリオ"},
                refused=line("title", '"ルナ〜フェリオ": \'〜\' (WAVE DASH) is not in code page '
                                      "932 (Shift-JIS), the code page of the program's texts; it "
                                      "would become '～' (FULLWIDTH TILDE)")),
    # Every character it cannot hold, each once, with what may stand in its place.
    GameFileRow(name="title_with_several_characters_outside_code_page_932",
                change={"title": "Lunaféria〜é😀"},
                refused=lambda path: [
                    line("title", '"Lunaféria〜é😀": \'%s\' (%s) is not in code page 932 '
                                  "(Shift-JIS), the code page of the program's texts%s"
                                  % (character, name, stand_in))(path)
                    for character, name, stand_in in (
                        ("é", "LATIN SMALL LETTER E WITH ACUTE", '; write "e" instead'),
                        ("〜", "WAVE DASH", "; it would become '～' (FULLWIDTH TILDE)"),
                        ("😀", "GRINNING FACE", ""))]),
    GameFileRow(name="title_too_long_for_load_string", change={"title": "ル" * 114},
                refused=line("title", 'too long: text 2002, "' + "ル" * 114 +
                                      ' のフォルダーを選択して下さい。", takes 259 bytes in code '
                                      'page 932, and LoadStringA delivers at most 255')),

    # ---- brand and product
    GameFileRow(name="brand_not_plain_ascii", change={"brand": "Quenlïth"},
                refused=line("brand", '"Quenlïth" is not plain ASCII: \'ï\' is outside the '
                                      'printable characters 0x20 to 0x7E')),
    GameFileRow(name="brand_with_a_path_separator", change={"brand": "Quen/lith"},
                refused=line("brand", '"Quen/lith" holds a path separator, \'/\'; it is the '
                                      'folder of the settings file')),
    GameFileRow(name="brand_a_device_name", change={"brand": "con"},
                refused=line("brand", '"con" is a device name on Windows, whatever extension '
                                      'follows')),
    GameFileRow(name="brand_ending_in_a_dot", change={"brand": "Quenlith."},
                refused=line("brand", '"Quenlith." ends in \'.\', which Windows drops from a '
                                      'file name, so it would name another file')),
    GameFileRow(name="product_with_a_refused_character", change={"product": "lark:vane"},
                refused=line("product", '"lark:vane" holds \':\', which Windows refuses in a '
                                        'file name')),
    GameFileRow(name="empty_product", change={"product": ""},
                refused=line("product", "is empty; it is the base name of the settings file "
                                        "and the game's executable")),
    GameFileRow(name="product_too_long_for_the_executable_path", change={"product": "p" * 156},
                refused=line("product", 'too long: with a folder of 100 bytes, the game\'s '
                                        'executable "<folder>\\' + "p" * 156 + '.exe" takes 261 '
                                        'bytes, ' + PATHS)),
    GameFileRow(name="brand_and_product_too_long_for_the_settings_path",
                change={"brand": "b" * 80, "product": "p" * 75},
                refused=line("brand and product", 'too long: with a folder of 100 bytes, the '
                                                  'settings file "<folder>\\' + "b" * 80 + "\\" +
                                                  "p" * 75 + '.ini" takes 261 bytes, ' + PATHS)),

    # ---- packs
    GameFileRow(name="packs_not_a_list", change={"packs": "csv.pac"},
                refused=line("packs", 'is a text; it must be a list of file names, as '
                                      '["data.pac", "patch.pac"]')),
    GameFileRow(name="empty_pack_list", change={"packs": []},
                refused=line("packs", "is empty; it must name one pack or more")),
    GameFileRow(name="pack_repeated_in_another_case",
                change={"packs": ["Data.pac", "csv.pac", "data.PAC"]},
                refused=line("packs", '"data.PAC" is the same file on Windows as "Data.pac"; '
                                      'Windows compares file names without regard to case')),
    # The same spelling twice is no matter of case.
    GameFileRow(name="pack_repeated", change={"packs": ["csv.pac", "csv.pac"]},
                refused=line("packs", '"csv.pac" is listed twice; each pack is listed once')),
    GameFileRow(name="pack_with_a_path_separator", change={"packs": ["data\\base.pac"]},
                refused=line("packs", '"data\\base.pac" holds a path separator, \'\\\'; it is '
                                      'a file name in the game folder')),
    GameFileRow(name="pack_with_a_refused_character", change={"packs": ["data?.pac"]},
                refused=line("packs", '"data?.pac" holds \'?\', which Windows refuses in a file '
                                      'name')),
    GameFileRow(name="pack_with_a_control_character", change={"packs": ["data\t.pac"]},
                refused=line("packs", '"data\\u0009.pac" holds a control character, which '
                                      'Windows refuses in a file name')),
    GameFileRow(name="pack_a_device_name", change={"packs": ["nul.pac"]},
                refused=line("packs", '"nul.pac" is a device name on Windows, whatever '
                                      'extension follows')),
    GameFileRow(name="pack_ending_in_a_blank", change={"packs": ["data.pac "]},
                refused=line("packs", '"data.pac " ends in \' \', which Windows drops from a '
                                      'file name, so it would name another file')),
    GameFileRow(name="pack_outside_code_page_932", change={"packs": ["données.pac"]},
                refused=line("packs", '"données.pac": \'é\' (LATIN SMALL LETTER E WITH ACUTE) '
                                      'is not in code page 932 (Shift-JIS), in which the program '
                                      'names its files; write "e" instead')),
    GameFileRow(name="pack_too_long", change={"packs": ["d" * 150 + ".pac"]},
                refused=line("packs", '"' + "d" * 150 + '.pac" is too long: with a folder of '
                                      '100 bytes, the update\'s longest path, "<folder>\\' +
                                      "d" * 150 + '.pac.old.tmp" takes 263 bytes, ' + PATHS)),
    GameFileRow(name="pack_named_as_the_install_record", change={"packs": ["setup.DAT"]},
                refused=line("packs", '"setup.DAT" is the install record, which the update '
                                      'writes itself')),
    GameFileRow(name="pack_named_as_another_packs_staged_file",
                change={"packs": ["data.pac", "Data.pac.tmp"]},
                refused=line("packs", '"Data.pac.tmp" is the name the update gives "data.pac" '
                                      'while it replaces it')),
    GameFileRow(name="pack_not_a_text", change={"packs": ["csv.pac", 2]},
                refused=line("packs", 'is a number; it must be a file name in a text, as '
                                      '"data.pac"')),

    # ---- versions
    GameFileRow(name="file_version_of_three_numbers", change={"file_version": "1.2.0"},
                refused=line("file_version", '"1.2.0" is not four numbers of 0 to 65535 '
                                             'separated by dots, as "1.2.0.0"')),
    GameFileRow(name="product_version_above_65535", change={"product_version": "1.0.65536.0"},
                refused=line("product_version", '"1.0.65536.0" is not four numbers of 0 to '
                                                '65535 separated by dots, as "1.2.0.0"')),
    GameFileRow(name="version_with_a_sign", change={"file_version": "1.2.-1.0"},
                refused=line("file_version", '"1.2.-1.0" is not four numbers of 0 to 65535 '
                                             'separated by dots, as "1.2.0.0"')),
    GameFileRow(name="version_as_a_number", change={"product_version": 1.2},
                refused=line("product_version", 'is a number; it must be four numbers in a '
                                                'text, as "1.2.0.0"')),

    # ---- icon
    GameFileRow(name="icon_missing", change={"icon": "missing.png"},
                refused=line("icon", '"missing.png" cannot be read: No such file or directory')),
    GameFileRow(name="icon_not_a_png", change={"icon": "icon.png"},
                pictures={"icon.png": b"GIF89a\x01\x00\x01\x00"},
                refused=line("icon", '"icon.png": not a PNG file (no PNG signature); ' +
                                     ICON_RULE)),
    GameFileRow(name="icon_not_square", change={"icon": "icon.png"},
                pictures={"icon.png": picture(300, 256)},
                refused=line("icon", '"icon.png" is 300 by 256 pixels; ' + ICON_RULE)),
    GameFileRow(name="icon_too_small", change={"icon": "pictures/icon.png"},
                pictures={"pictures/icon.png": picture(128, 128)},
                refused=line("icon", '"pictures/icon.png" is 128 by 128 pixels; ' + ICON_RULE)),
    GameFileRow(name="icon_damaged", change={"icon": "icon.png"},
                pictures={"icon.png": picture(256, 256, damaged=True)},
                refused=line("icon", '"icon.png": the PNG is damaged (the CRC of its \'IDAT\' '
                                     'chunk does not match); ' + ICON_RULE)),
    GameFileRow(name="icon_not_a_path", change={"icon": True},
                refused=line("icon", 'is true or false; it must be the path of a PNG file, as '
                                     '"icon.png"')),

    # ---- packs_folder
    PacksRow(name="packs_folder_not_a_text", change={"packs_folder": 3},
             refused=line("packs_folder", 'is a number; it must be the path of a folder, as '
                                          '"packs"')),
    PacksRow(name="packs_folder_missing", change={"packs_folder": "packs"},
             refused=line("packs_folder", '"packs" does not exist; ' + FOLDER_RULE)),
    PacksRow(name="packs_folder_a_file", change={"packs_folder": "packs"},
             packs={"packs": b"csv.pac data.pac patch.pac"},
             refused=line("packs_folder", '"packs" is a file, not a folder; ' + FOLDER_RULE)),
    PacksRow(name="packs_folder_a_link_loop", change={"packs_folder": "packs"},
             packs={"packs": Link("packs")},
             refused=line("packs_folder", '"packs" cannot be read: Too many levels of symbolic '
                                          'links')),
    PacksRow(name="packs_folder_lacking_a_pack", change={"packs_folder": "shipped/packs"},
             packs=shipped("shipped/packs", instead={"data.pac": None}),
             refused=line("packs_folder", '"shipped/packs" lacks the pack "data.pac"; it must '
                                          'hold every pack listed in packs')),
    PacksRow(name="pack_a_folder", change={"packs_folder": "packs"},
             packs=shipped(instead={"patch.pac": FOLDER}),
             refused=line("packs_folder", 'the pack "packs/patch.pac" is a folder; a pack is a '
                                          'file')),
    PacksRow(name="pack_a_pipe", change={"packs_folder": "packs"},
             packs=shipped(instead={"csv.pac": PIPE}),
             refused=line("packs_folder", 'the pack "packs/csv.pac" is a pipe; a pack is a '
                                          'file')),
    # Root opens any file its mode denies, so the pack that cannot be read is a link to itself.
    PacksRow(name="pack_unreadable", change={"packs_folder": "packs"},
             packs=shipped(instead={"data.pac": Link("data.pac")}),
             refused=line("packs_folder", 'the pack "packs/data.pac" cannot be read: Too many '
                                          'levels of symbolic links')),

    # ---- previous_packs
    PacksRow(name="previous_packs_without_packs_folder",
             change={"previous_packs": ["releases/1.0"]}, packs=shipped("releases/1.0"),
             refused=line("previous_packs", "needs packs_folder: the deltas are made to the "
                                            "packs that it holds")),
    PacksRow(name="previous_packs_not_a_list",
             change={"packs_folder": "packs", "previous_packs": "releases/1.0"},
             packs={**shipped(), **shipped("releases/1.0")},
             refused=line("previous_packs", 'is a text; it must be a list of folders, as '
                                            '["releases/1.0", "releases/1.1"]')),
    PacksRow(name="previous_packs_empty", change={"packs_folder": "packs", "previous_packs": []},
             packs=shipped(),
             refused=line("previous_packs", "is empty; it must name one folder or more, each "
                                            "holding the packs of an earlier release")),
    PacksRow(name="previous_packs_folder_not_a_text",
             change={"packs_folder": "packs", "previous_packs": ["releases/1.0", 1.1]},
             packs={**shipped(), **shipped("releases/1.0")},
             refused=line("previous_packs", 'is a number; it must be the path of a folder in a '
                                            'text, as "releases/1.0"')),
    PacksRow(name="previous_packs_folder_repeated",
             change={"packs_folder": "packs",
                     "previous_packs": ["releases/1.0", "releases/1.1", "releases/1.0"]},
             packs={**shipped(), **shipped("releases/1.0"), **shipped("releases/1.1")},
             refused=line("previous_packs", '"releases/1.0" repeats "releases/1.0"; each '
                                            'earlier release is listed once')),
    PacksRow(name="previous_packs_folder_repeated_in_another_spelling",
             change={"packs_folder": "packs",
                     "previous_packs": ["releases/1.0", "releases/../releases/1.0/"]},
             packs={**shipped(), **shipped("releases/1.0")},
             refused=line("previous_packs", '"releases/../releases/1.0/" is the same folder as '
                                            '"releases/1.0"; each earlier release is listed '
                                            'once')),
    PacksRow(name="previous_packs_naming_packs_folder",
             change={"packs_folder": "packs", "previous_packs": ["releases/1.0", "./packs"]},
             packs={**shipped(), **shipped("releases/1.0")},
             refused=line("previous_packs", '"./packs" is packs_folder, the packs of this '
                                            'release; it must name folders of earlier ones')),
    PacksRow(name="previous_packs_folder_missing",
             change={"packs_folder": "packs", "previous_packs": ["releases/1.0"]},
             packs=shipped(),
             refused=line("previous_packs", '"releases/1.0" does not exist; ' + PREVIOUS_RULE)),
    PacksRow(name="previous_packs_folder_a_file",
             change={"packs_folder": "packs", "previous_packs": ["releases/1.0"]},
             packs={**shipped(), "releases/1.0": b"csv.pac data.pac"},
             refused=line("previous_packs", '"releases/1.0" is a file, not a folder; ' +
                                            PREVIOUS_RULE)),
    # A folder may lack a pack; one that it holds must be a file that can be read.
    PacksRow(name="previous_packs_pack_a_folder",
             change={"packs_folder": "packs", "previous_packs": ["releases/1.0"]},
             packs={**shipped(), **shipped("releases/1.0", instead={"csv.pac": None,
                                                                    "data.pac": FOLDER})},
             refused=line("previous_packs", 'the pack "releases/1.0/data.pac" is a folder; a '
                                            'pack is a file')),
    PacksRow(name="previous_packs_pack_unreadable",
             change={"packs_folder": "packs", "previous_packs": ["releases/1.0", "releases/1.1"]},
             packs={**shipped(), **shipped("releases/1.0"),
                    **shipped("releases/1.1", instead={"patch.pac": Link("patch.pac")})},
             refused=line("previous_packs", 'the pack "releases/1.1/patch.pac" cannot be read: '
                                            'Too many levels of symbolic links')),
    PacksRow(name="previous_packs_with_a_pack_too_long_for_its_deltas",
             change={"packs_folder": "packs", "previous_packs": ["releases/1.0"],
                     "packs": ["data.pac", LONG_PACK]},
             packs={**shipped(packs=["data.pac", LONG_PACK]), **shipped("releases/1.0")},
             refused=line("previous_packs", f'"{LONG_PACK}" is too long: with a folder of 100 '
                                            f'bytes, its delta "<folder>\\{LONG_PACK}.<16 hex '
                                            f'digits>.vcdiff" takes 265 bytes, ' + PATHS +
                                            "; each delta of a pack is named with the first 16 "
                                            "hexadecimal digits of its base's SHA-256")),
]


def pseudo_random(seed, size):
    """`size` bytes that no delta can make from other bytes."""
    return b"".join(hashlib.sha256(b"%s %d" % (seed.encode(), n)).digest()
                    for n in range(-(-size // 32)))[:size]


def changed(data, at, length=64):
    return data[:at] + pseudo_random("changed %d" % at, length) + data[at + length:]


def write_game_file(folder, row):
    path = os.path.join(folder, "game.toml")
    if row.data is not None:
        with open(path, "wb") as stream:
            stream.write(row.data)
        text = None
    elif row.text is not None:
        text = row.text
    else:
        values = dict(GOOD)
        for key, value in row.change.items():
            if value is None:
                del values[key]
            else:
                values[key] = value
        text = toml(values)
    if text is not None:
        with open(path, "w", encoding="utf-8") as stream:
            stream.write(text)
    for name, data in row.pictures.items():
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        with open(os.path.join(folder, name), "wb") as stream:
            stream.write(data)
    for name, what in getattr(row, "packs", {}).items():
        place = os.path.join(folder, name)
        os.makedirs(os.path.dirname(place), exist_ok=True)
        if what == FOLDER:
            os.mkdir(place)
        elif what == PIPE:
            os.mkfifo(place)
        elif isinstance(what, Link):
            os.symlink(what.target, place)
        else:
            with open(place, "wb") as stream:
                stream.write(what)
    return path


def read_file(path):
    with open(path, "rb") as stream:
        return stream.read()


def configure(source, build, game_file):
    return subprocess.run(
        ["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DUPDATE_PATCH_GAME=" + game_file,
         "-DUPDATE_PATCH_WINDOWS=OFF", "-DUPDATE_PATCH_SANITIZE_TESTS=OFF", "-DBUILD_TESTING=OFF",
         "-DPython3_EXECUTABLE=" + sys.executable],
        capture_output=True, text=True, timeout=300)


def errors(output, kind="CMake Error"):
    """The message of each "CMake Error" (or other `kind`) of the output, its lines without
    their indent."""
    found = []
    lines = output.splitlines()
    for index, text in enumerate(lines):
        if text.startswith(kind):
            message = []
            for following in lines[index + 1:]:
                if not following.startswith("  "):
                    break
                message.append(following.strip())
            found.append(message)
    return found


class GameFileCase(unittest.TestCase):
    source = None
    row = None

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="update_patch-game-file.")
        self.addCleanup(shutil.rmtree, self.folder)
        self.build = os.path.join(self.folder, "build")

    def assertStopsWithItsLine(self, result, expected, fresh=True):
        output = result.stdout + result.stderr
        self.assertNotEqual(result.returncode, 0, "the configuration went on\n" + output)
        found = errors(output)
        self.assertEqual(len(found), 1, "one error, and nothing else\n" + output)
        self.assertNotIn("Call Stack", output, "the lines come with CMake's call stack")
        if isinstance(expected, list):
            self.assertEqual(found[0], expected)
        else:
            self.assertEqual(len(found[0]), 1, "one line\n" + output)
            if isinstance(expected, re.Pattern):
                self.assertRegex(found[0][0], expected)
            else:
                self.assertEqual(found[0][0], expected)
        if fresh:
            self.assertFalse(os.path.exists(os.path.join(self.build, "build.ninja")),
                             "the configuration wrote build files")

    def runTest(self):
        if self.row.name in SPECIAL:
            return getattr(self, self.row.name)()
        game_file = write_game_file(self.folder, self.row)
        result = configure(self.source, self.build, game_file)
        self.assertStopsWithItsLine(result, self.row.refused(game_file))

    def configured(self, row):
        """The tree configured with the game file of `row`, which must be good; its path."""
        game_file = write_game_file(self.folder, row)
        result = configure(self.source, self.build, game_file)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.build, "build.ninja")))
        self.warnings = errors(result.stdout + result.stderr, "CMake Warning")
        return game_file

    def build_target(self, target):
        return subprocess.run(["cmake", "--build", self.build, "--target", target],
                              capture_output=True, text=True, timeout=300)

    def assertNothingCompiled(self):
        objects = [name for _, _, names in os.walk(self.build) for name in names
                   if name.endswith(".o")]
        self.assertEqual(objects, [], "something was compiled")

    def good_file_configures(self):
        self.configured(GameFileRow(name="good", refused=None))
        self.assertEqual(self.warnings, [], "a warning for ASCII names")

    def bad_edit_stops_the_next_build(self):
        game_file = self.configured(GameFileRow(name="good", refused=None))
        write_game_file(self.folder, GameFileRow(name="bad", change={"packs": []}, refused=None))
        result = self.build_target("update_patch")
        # The build configured the tree again first, and stopped there.
        self.assertStopsWithItsLine(
            result, line("packs", "is empty; it must name one pack or more")(game_file),
            fresh=False)
        self.assertNothingCompiled()

    def good_packs_folder_configures(self):
        """Packs of Japanese names in a folder below the file's: a warning of one line for each
        name that is not ASCII, and the release folder is made from the program, each pack
        and the check of the folders as made."""
        game_file = self.configured(PacksRow(name="good", refused=None,
                                             change={"packs_folder": "shipped/packs",
                                                     "packs": JAPANESE},
                                             packs=shipped("shipped/packs", JAPANESE)))
        self.assertEqual(self.warnings, [[
            f'{game_file}: packs: "{name}" is not ASCII: the program opens its packs through '
            f'the ANSI calls, so a player finds it only on a Windows whose ANSI code page is '
            f'932 (Japanese)'] for name in JAPANESE if not name.isascii()])
        query = subprocess.run(["ninja", "-C", self.build, "-t", "query",
                                "update_patch/release_folders.json"],
                               capture_output=True, check=True).stdout.decode()
        inputs = {text.strip().lstrip("| ") for text in query.splitlines()}
        expected = {"update_patch/update_patch", "update_patch/release_folders.state"} | {
            os.path.join(self.folder, "shipped", "packs", name) for name in JAPANESE}
        self.assertLessEqual(expected, inputs, query)

    def changed_pack_sealed_anew(self):
        """A pack changed after the configuration is sealed again by the next build, which
        configures nothing; a build with nothing changed reads no pack."""
        packs = shipped(packs=JAPANESE)
        self.configured(PacksRow(name="good", refused=None,
                                 change={"packs_folder": "packs", "packs": JAPANESE},
                                 packs=packs))
        seal = os.path.join(self.build, "update_patch", "generated", "game", "seal.bin")

        def sealed_packs():
            return deltas.seal([read_file(os.path.join(self.folder, "packs", name))
                                  for name in JAPANESE])

        result = self.build_target("update_patch_game_files")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(SEALING, result.stdout)
        self.assertEqual(read_file(seal), sealed_packs())

        with open(os.path.join(self.folder, "packs", JAPANESE[0]), "wb") as stream:
            stream.write(b"a pack of another release, and of another length")
        result = self.build_target("update_patch_game_files")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("Re-running CMake", result.stdout, "the tree was configured again")
        self.assertIn(SEALING, result.stdout)
        self.assertEqual(read_file(seal), sealed_packs())

        sealed_at = os.stat(seal).st_mtime_ns
        result = self.build_target("update_patch_game_files")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn(SEALING, result.stdout, "the packs were sealed again")
        self.assertEqual(os.stat(seal).st_mtime_ns, sealed_at)

    def deltas_made_again_only_for_a_changed_base(self):
        """Each pack's deltas, from those of its earlier copies that differ from it, are made
        and sealed; a build with nothing changed makes none and reads no pack, and one after an
        edit of the game file makes none; a copy changed in place makes again the deltas of
        its pack alone, without configuring, and a copy that comes into a release's folder,
        even with an old time, those of its pack."""
        scenario, background, data = JAPANESE
        packs = {name: pseudo_random(name, 4096) for name in JAPANESE}
        releases = {
            "releases/1.0": {scenario: changed(packs[scenario], 1000),
                             background: changed(packs[background], 2000),
                             data: pseudo_random("too different for a delta", 4096)},
            "releases/1.1": {scenario: packs[scenario],
                             background: changed(packs[background], 3000)},
        }
        files = {f"packs/{name}": pack for name, pack in packs.items()}
        for folder, copies in releases.items():
            files.update({f"{folder}/{name}": copy for name, copy in copies.items()})
        self.configured(PacksRow(name="good", refused=None, packs=files,
                                 change={"packs_folder": "packs", "packs": JAPANESE,
                                         "previous_packs": list(releases)}))
        generated = os.path.join(self.build, "update_patch", "generated")
        seal = os.path.join(generated, "game", "seal.bin")
        deltas_folder = os.path.join(generated, "deltas")

        def delta_names(name, *copies):
            return {deltas.delta_name(name, copy) for copy in copies}

        def made():
            return {name: os.stat(os.path.join(deltas_folder, name)).st_mtime_ns
                    for name in os.listdir(deltas_folder) if name.endswith(".vcdiff")}

        def assertSealed(expected):
            """The deltas made are those `expected` names, each giving its pack from its base,
            and they are sealed with the packs."""
            self.assertEqual(set(made()), expected)
            sealed = []
            for index, name in enumerate(JAPANESE):
                # Of two copies of the same bytes, either is the base.
                copies = {hashlib.sha256(read_file(path)).digest(): path
                          for path in (os.path.join(self.folder, folder, name)
                                       for folder in releases) if os.path.exists(path)}
                for _, copy in sorted(copies.items()):
                    base = read_file(copy)
                    delta = deltas.delta_name(name, base)
                    if delta not in expected:
                        continue
                    path = os.path.join(deltas_folder, delta)
                    self.assertEqual(deltas.decoded(copy, path), packs[name], delta)
                    sealed.append((index, base, read_file(path), delta))
            self.assertEqual(read_file(seal), deltas.seal(list(packs.values()), sealed))

        def build(*remade):
            result = self.build_target("update_patch_game_files")
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertEqual(sorted(MAKING_DELTAS.findall(result.stdout)), sorted(remade),
                             result.stdout)
            return result.stdout

        # The scenario's copy in 1.1 is current, and data.pac's in 1.0 too different.
        self.assertIn(SEALING, build(*JAPANESE))
        first = releases["releases/1.0"]
        scenario_deltas = delta_names(scenario, first[scenario])
        background_deltas = delta_names(background, first[background],
                                        releases["releases/1.1"][background])
        assertSealed(scenario_deltas | background_deltas)

        before, sealed_at = made(), os.stat(seal).st_mtime_ns
        self.assertNotIn(SEALING, build(), "the packs were sealed again")
        self.assertEqual((made(), os.stat(seal).st_mtime_ns), (before, sealed_at))
        # An edit of the game file alone makes no delta again.
        game_file = os.path.join(self.folder, "game.toml")
        with open(game_file, encoding="utf-8") as stream:
            text = stream.read()
        with open(game_file, "w", encoding="utf-8") as stream:
            stream.write(text.replace(GOOD["title"], GOOD["title"] + " 2"))
        self.assertIn("Re-running CMake", build())
        self.assertEqual(made(), before)

        releases["releases/1.1"][background] = changed(packs[background], 500)
        with open(os.path.join(self.folder, "releases", "1.1", background), "wb") as stream:
            stream.write(releases["releases/1.1"][background])
        output = build(background)
        self.assertNotIn("Re-running CMake", output, "the tree was configured again")
        background_deltas = delta_names(background, first[background],
                                        releases["releases/1.1"][background])
        assertSealed(scenario_deltas | background_deltas)
        self.assertEqual({name: made()[name] for name in scenario_deltas},
                         {name: before[name] for name in scenario_deltas},
                         "the deltas of another pack were made again")

        releases["releases/1.1"][data] = changed(packs[data], 100)
        copy = os.path.join(self.folder, "releases", "1.1", data)
        with open(copy, "wb") as stream:
            stream.write(releases["releases/1.1"][data])
        os.utime(copy, (1_000_000_000, 1_000_000_000))
        self.assertIn("Re-running CMake", build(data))
        assertSealed(scenario_deltas | background_deltas |
                     delta_names(data, releases["releases/1.1"][data]))

    def pack_deleted_after_configuring(self):
        """A pack that goes from packs_folder after the configuration stops the next build with
        the check's line naming it, before anything is built, rather than with a build tool's
        complaint about a file it has no rule for."""
        game_file = self.configured(PacksRow(name="good", refused=None,
                                             change={"packs_folder": "packs"}, packs=shipped()))
        os.remove(os.path.join(self.folder, "packs", "data.pac"))
        result = self.build_target("update_patch_game_files")
        self.assertStopsWithItsLine(
            result, line("packs_folder", '"packs" lacks the pack "data.pac"; it must hold every '
                                         'pack listed in packs')(game_file), fresh=False)
        self.assertNotIn("no known rule", result.stdout + result.stderr)
        self.assertNothingCompiled()

    def release_without_packs_folder_fails(self):
        """Without packs_folder, the target release stops with its one line before anything
        is built."""
        game_file = self.configured(GameFileRow(name="good", refused=None))
        result = self.build_target("release")
        self.assertNotEqual(result.returncode, 0, result.stdout + result.stderr)
        expected = line("packs_folder", "the game file names no packs_folder, so there are no "
                                        "sealed packs for a release folder")(game_file)
        found = [text for text in (result.stdout + result.stderr).splitlines()
                 if text.startswith(game_file)]
        self.assertEqual(found, [expected], result.stdout + result.stderr)
        self.assertNothingCompiled()
        self.assertFalse(os.path.exists(os.path.join(self.build, "release")))

    def __str__(self):
        return "game_file." + self.row.name


# Rows without a line of their own: the good file itself, a bad edit of a configured tree, a
# good packs_folder, a pack changed after the configuration, a base changed or added after it,
# a pack deleted after it, and release without packs_folder; each is a method of
# GameFileCase.
SPECIAL = ("good_file_configures", "bad_edit_stops_the_next_build",
           "good_packs_folder_configures", "changed_pack_sealed_anew",
           "deltas_made_again_only_for_a_changed_base", "pack_deleted_after_configuring",
           "release_without_packs_folder_fails")
CASES += [GameFileRow(name=name, refused=None) for name in SPECIAL]


if __name__ == "__main__":
    sys.exit(cases.run_table(__doc__.splitlines()[0], CASES, GameFileCase, options=("source",)))
