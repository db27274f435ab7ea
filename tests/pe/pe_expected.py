"""What the shipped image must hold: the header fields, the imports, the resources whose bytes
are fixed, and those that the game gives (its texts, pack list, version record, icon and seal),
set by use_game; and where the deltas that its seal covers lie, set by use_image."""

import hashlib
import os

from harness import deltas, game, texts
from pe_image import (LANG_ENGLISH_US, LANG_JAPANESE, RT_DIALOG, RT_GROUP_ICON, RT_ICON,
                      RT_MANIFEST, RT_RCDATA, RT_STRING, RT_VERSION)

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

ICON_GROUP_ID = 101
ICON_SIZES = (256, 128, 96, 48, 32, 24, 16)  # RT_ICON 1 to 7; 256 is PNG, the others DIBs

IMAGE_FILE_CHARACTERISTICS = 0x0102  # executable, 32-bit machine; not large-address aware
DLL_CHARACTERISTICS = 0x8140  # dynamic base, NX compatible, terminal-server aware
OS_VERSION = (5, 1)

ENTRY_SYMBOL = "_WinMainCRTStartup"  # the runtime's GUI start-up; it calls WinMain
WINMAIN_SYMBOL = "_WinMain@16"
# Section names that only debug information has: DWARF's, compressed or not.
DEBUG_SECTION_PREFIXES = (".debug", ".zdebug")


def file_digests(path):
    """The size, SHA-256 and SHA-1 of a file, read now."""
    sha256, sha1 = hashlib.sha256(), hashlib.sha1()
    size = 0
    with open(path, "rb") as stream:
        while chunk := stream.read(SEAL_CHUNK):
            sha256.update(chunk)
            sha1.update(chunk)
            size += len(chunk)
    return size, sha256.digest(), sha1.digest()


def expected_seal(game_):
    """(name, size, SHA-256, SHA-1) of each pack of the game's packs_folder, in list order,
    read from the files now."""
    return [(name, *file_digests(os.path.join(game_.packs_folder, name)))
            for name in game_.packs]


def use_image(path):
    """Sets where the checks look for the deltas and packs that the seal of the image at
    `path` covers: release-delta/ of its tree, which the target release makes beside
    <tree>/update_patch/, holding the files players of an earlier release download."""
    global RELEASE_DELTA, RELEASE_PROGRAM
    RELEASE_DELTA = deltas.release_delta_folder(path)
    RELEASE_PROGRAM = os.path.basename(path)


def use_game(expected):
    """Sets what the checks expect of the game's own resources: its texts, its pack list, its
    version record, its icon and its seal, those of `expected` (a harness.game.Game). The checks
    read these as pe_expected.NAME at each run, so that a change reaches them."""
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


def use_signed(signed):
    """Sets whether the image is the signed one of a release folder: its certificate table
    and checksum are then those that signing gives."""
    global SIGNED
    SIGNED = signed


use_game(game.DEFAULT)
RELEASE_DELTA = RELEASE_PROGRAM = None
SIGNED = False
