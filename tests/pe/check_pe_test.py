#!/usr/bin/python3
"""Each check of check_pe.py fails on a copy of the built .exe with one fault put in.

Usage: check_pe_test.py EXE [unittest options]
       check_pe_test.py --game GAME.toml [--signed SYMBOLS] EXE [unittest options]

The first form takes the default game's image; the second the image of a game file with
packs_folder and previous_packs, whose seal the cases of SealedImage put faults into, and
release-delta/ of its tree, which they change copies of; with --signed, the signed image of a
release folder, whose symbols are SYMBOLS, and whose certificate table and checksum the cases
of SignedImage put faults into. The faults are made by faults.py.
"""

import dataclasses
import hashlib
import os
import shutil
import struct
import sys
import tempfile
import types
import unittest

# Nothing written into the source tree.
sys.dont_write_bytecode = True
# From beside this script; they find harness on PYTHONPATH.
import check_pe  # noqa: E402
import faults  # noqa: E402
import pe_expected  # noqa: E402
from faults import (certificate_bytes, data_directory, entry_at_symbol, fields,  # noqa: E402
                    flags, imported,
                    leaves_changed, no_symbols_file, reparse, resource_bytes, resource_bytes_at,
                    section, section_renamed, sections_moved, symbol_rva, symbols_file_changed,
                    together)
from harness import game, texts  # noqa: E402
from pe_image import (IMAGE_DIRECTORY_ENTRY_BASERELOC, IMAGE_DIRECTORY_ENTRY_EXPORT,  # noqa: E402
                      IMAGE_DIRECTORY_ENTRY_SECURITY, IMAGE_DIRECTORY_ENTRY_TLS, RT_DIALOG, RT_GROUP_ICON, RT_ICON, RT_MANIFEST,
                      RT_RCDATA, RT_STRING, RT_VERSION, Fields, Truncated, resources_of_type)
from resource_checks import resource_table_problems  # noqa: E402

EXE = None
# The game file of a sealed image, given with --game.
GAME_FILE = None
# The symbols of a signed image, given with --signed.
SYMBOLS = None
# The second game of the tests, with a picture for its icon.
SECOND_GAME = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "game",
                           "second_game", "game.toml")


def image():
    return faults.image(EXE, SYMBOLS)


@dataclasses.dataclass(frozen=True)
class Fault:
    """One fault in a copy of the image, and the check that must catch it."""
    name: str
    put: object  # puts the fault into the image, in place
    check: str  # the check that must fail
    words: object  # words its message must hold, or a function of the faultless image giving them
    also: tuple = ()  # the checks that see the same fault from their side, and fail too


def utf16(text):
    return text.encode("utf-16-le")


def string_entry(text, extra=0):
    """A string table entry: its length in UTF-16 units, then the units."""
    return struct.pack("<H", len(text) + extra) + utf16(text)


CHANGED_BRAND = texts.BRAND_NAME[:-1] + "x"
CHANGED_PACK = texts.DATA_PAC[:-1] + "k"
VISTA = b'<supportedOS Id="{e2011457-1546-43c5-a5fe-008deee3d3f0}"/>'
DPI = b"<dpiAware>true</dpiAware>"

# The faults in the default game's image, each caught by its check.
FAULTS = [
    Fault("format_catches_x64_machine", fields("FILE_HEADER", Machine=0x8664), "format",
          ("0x8664",), also=("header",)),
    Fault("format_catches_console_subsystem", fields("OPTIONAL_HEADER", Subsystem=3), "format",
          ("subsystem 3",)),

    Fault("strings_catches_changed_text",
          resource_bytes(RT_STRING, utf16(texts.BRAND_NAME), utf16(CHANGED_BRAND)), "strings",
          ("2003", repr(CHANGED_BRAND))),
    Fault("strings_catches_changed_japanese_text",
          resource_bytes(RT_STRING, utf16("下さい"), utf16("くさい")), "strings",
          ("2002", "くさい")),
    Fault("strings_catches_other_language", leaves_changed(RT_STRING, language=0x0409),
          "strings", ("0x0409", "not in language 0x0411"), also=("resources",)),
    Fault("strings_catches_other_ids", leaves_changed(RT_STRING, name=lambda old: old + 1),
          "strings", ("string 2001 is missing", "unexpected string 2017"), also=("resources",)),
    Fault("strings_catches_overlong_count",
          resource_bytes(RT_STRING, string_entry(texts.PRODUCT_NAME),
                         string_entry(texts.PRODUCT_NAME, extra=1)),
          "strings", ("string 2004",)),

    Fault("pack_list_catches_changed_byte",
          resource_bytes(RT_RCDATA, texts.DATA_PAC.encode(), CHANGED_PACK.encode()), "pack_list",
          (CHANGED_PACK,)),
    Fault("pack_list_catches_missing_last_nul", leaves_changed(RT_RCDATA, shorter_by=1),
          "pack_list", ("28 bytes",)),
    Fault("pack_list_catches_other_language", leaves_changed(RT_RCDATA, language=0),
          "pack_list", ("language 0x0000",), also=("resources",)),

    Fault("imports_catch_runtime_dll", imported(b"msvcrt.dll", b"libgcc.dll"), "imports",
          ("libgcc.dll",)),
    Fault("imports_catch_wide_function", imported(b"CreateFileA", b"CreateFileW"), "imports",
          ("KERNEL32.dll!CreateFileW",)),
    Fault("imports_catch_other_system_dll", imported(b"SHLWAPI.dll", b"WININET.dll"), "imports",
          ("WININET.dll", "does not import shlwapi.dll")),

    Fault("resources_catch_renamed_resource", leaves_changed(RT_RCDATA, name=2006), "resources",
          ("unexpected RT_RCDATA 2006", "RT_RCDATA 2005 in language 0x0411 is missing"),
          also=("pack_list", "seal")),
    # The default game file names no packs_folder: a resource 2006, even of the pack list's
    # bytes, is one too many.
    Fault("seal_catches_a_seal_without_packs_folder", leaves_changed(RT_RCDATA, name=2006),
          "seal", ("RT_RCDATA 2006 in language 0x0411 of 29 bytes", "names no packs_folder"),
          also=("pack_list", "resources")),
    Fault("resources_catch_language_neutral_manifest", leaves_changed(RT_MANIFEST, language=0),
          "resources", ("RT_MANIFEST 1 in language 0x0000 (language-neutral)",),
          also=("manifest",)),

    # ES_READONLY off the folder field.
    Fault("dialog_catches_item_style",
          resource_bytes(RT_DIALOG, b"\x80\x08\x81\x50", b"\x80\x00\x81\x50"), "dialog",
          ("item 3 (id 0x3e9) style 0x50810080",)),
    Fault("dialog_catches_visible_style",
          resource_bytes_at(RT_DIALOG, "PATCH", 12, b"\xc8\x08\xc8\x80", b"\xc8\x08\xc8\x90"),
          "dialog", ("dialog style 0x90c808c8",)),
    Fault("dialog_catches_item_text", resource_bytes(RT_DIALOG, utf16("下記"), utf16("上記")),
          "dialog", ("item 4", "上記のインストール先")),
    Fault("dialog_catches_font_size",
          resource_bytes(RT_DIALOG, b"\x08\x00\x90\x01\x00\x01", b"\x09\x00\x90\x01\x00\x01"),
          "dialog", ("(9, 400, 0, 1, 'MS Shell Dlg')",)),
    # The "終了" button one unit lower.
    Fault("dialog_catches_item_position",
          resource_bytes(RT_DIALOG, b"\xb4\x00\x30\x00", b"\xb4\x00\x31\x00"), "dialog",
          ("item 2 (id 0x2) x y cx cy (180, 49, 50, 14)",)),
    Fault("dialog_catches_truncated_template", leaves_changed(RT_DIALOG, shorter_by=2), "dialog",
          ("inside item 4 extraCount",)),
    Fault("dialog_catches_other_language", leaves_changed(RT_DIALOG, language=0x0409), "dialog",
          ("'PATCH' in language 0x0409",), also=("resources",)),

    Fault("manifest_catches_changed_os_id",
          resource_bytes(RT_MANIFEST, b"{35138b9a", b"{35138b9b"), "manifest",
          ("supportedOS[4] attribute Id", "{35138b9b-5d96-4fbd-8e2d-a2440225f93a}")),
    Fault("manifest_catches_execution_level",
          resource_bytes(RT_MANIFEST, b'level="requireAdministrator"',
                         b'level="asInvoker"' + b" " * 11),
          "manifest", ("attribute level 'asInvoker'",)),
    Fault("manifest_catches_dpi_setting",
          resource_bytes(RT_MANIFEST, VISTA, DPI + b" " * (len(VISTA) - len(DPI))), "manifest",
          ("supportedOS[5] is", "dpiAware")),
    Fault("manifest_catches_extra_attribute",
          resource_bytes(RT_MANIFEST, b'      <requestedPrivileges>',
                         b'<requestedPrivileges a="1">'),
          "manifest", ("requestedPrivileges has an unexpected attribute a='1'",)),
    Fault("manifest_catches_missing_byte_order_mark",
          resource_bytes(RT_MANIFEST, b"\xef\xbb\xbf<?xml", b"<?xml   "), "manifest",
          ("no UTF-8 byte-order mark",)),
    Fault("manifest_catches_standalone_no",
          resource_bytes(RT_MANIFEST, b'standalone="yes"?>', b'standalone="no" ?>'), "manifest",
          ("manifest standalone 'no'",)),

    Fault("version_catches_product_version_string",
          resource_bytes(RT_VERSION, utf16("1.0.1.0"), utf16("1.0.2.0")), "version",
          ("version string ProductVersion '1.0.2.0'",)),
    # ProductVersionLS of VS_FIXEDFILEINFO, 1.0 -> 2.0.
    Fault("version_catches_fixed_product_version",
          resource_bytes_at(RT_VERSION, 1, 60, b"\x00\x00\x01\x00", b"\x00\x00\x02\x00"),
          "version", ("fixed part product version '1.0.2.0'",)),
    Fault("version_catches_debug_flag",
          resource_bytes_at(RT_VERSION, 1, 68, b"\0\0\0\0", b"\1\0\0\0"), "version",
          ("fixed part flags 0x1",)),
    Fault("version_catches_translation",
          resource_bytes(RT_VERSION, b"\x11\x04\xb0\x04", b"\x11\x04\xa4\x03"), "version",
          ("(1041, 932)",)),
    Fault("version_catches_other_key",
          resource_bytes(RT_VERSION, utf16("InternalName"), utf16("InternalNamf")), "version",
          ("version string 3 is InternalNamf",)),
    Fault("version_catches_truncated_record", leaves_changed(RT_VERSION, shorter_by=4),
          "version", ("wLength 504 at byte 0 of 500",)),

    # wBitCount of group entry 4, the 48 px image.
    Fault("icon_catches_entry_bit_count",
          resource_bytes_at(RT_GROUP_ICON, 101, 6 + 3 * 14 + 6, b"\x20\x00", b"\x18\x00"),
          "icon", ("icon group entry 4 bit count 24",)),
    Fault("icon_catches_entry_byte_count",
          resource_bytes_at(RT_GROUP_ICON, 101, 6 + 6 * 14 + 8, b"\x68\x04\x00\x00",
                            b"\x67\x04\x00\x00"),
          "icon", ("icon group entry 7 byte count 1127, but RT_ICON 7 holds 1128 bytes",)),
    # IHDR colour type 6 (RGBA) -> 2 (RGB).
    Fault("icon_catches_png_colour_type", resource_bytes_at(RT_ICON, 1, 25, b"\x06", b"\x02"),
          "icon", ("(256, 256, 8, 2)",)),
    Fault("icon_catches_bitmap_height",
          resource_bytes_at(RT_ICON, 5, 8, b"\x40\x00\x00\x00", b"\x20\x00\x00\x00"), "icon",
          ("the 32 px image", "[40, 32, 32, 1, 32, 0]")),
    # The 16 px image's AND mask.
    Fault("icon_catches_missing_mask", leaves_changed(RT_ICON, only=7, shorter_by=64), "icon",
          ("the 16 px image size 1064, expected 1128", "RT_ICON 7 holds 1064 bytes")),
    Fault("icon_catches_renumbered_image", leaves_changed(RT_ICON, only=7, name=8), "icon",
          ("unexpected RT_ICON 8", "names RT_ICON 7, which is missing"), also=("resources",)),

    Fault("header_catches_checksum", fields("OPTIONAL_HEADER", CheckSum=0x12345), "header",
          ("header checksum 0x00012345",)),
    Fault("header_catches_large_address_aware", flags("FILE_HEADER", "Characteristics", 0x0020),
          "header", ("file characteristics 0x0122",)),
    Fault("header_catches_missing_nx",
          flags("OPTIONAL_HEADER", "DllCharacteristics", clear=0x0100), "header",
          ("DLL characteristics 0x8040",)),
    Fault("header_catches_subsystem_version",
          fields("OPTIONAL_HEADER", MajorSubsystemVersion=6, MinorSubsystemVersion=0), "header",
          ("subsystem version (6, 0)",)),
    # The flags that linking and stripping set: line numbers stripped, by every GNU ld link;
    # local symbols stripped; debug information stripped.
    *(Fault(f"header_catches_the_flags_that_linking_and_stripping_set_{flag:#06x}",
            flags("FILE_HEADER", "Characteristics", flag), "header",
            (f"file characteristics {found}",))
      for flag, found in ((0x0004, "0x0106"), (0x0008, "0x010a"), (0x0200, "0x0302"))),
    Fault("header_catches_time_stamp", fields("FILE_HEADER", TimeDateStamp=0x6578A1B2), "header",
          ("time stamp 0x6578a1b2",)),
    Fault("header_catches_missing_relocations",
          data_directory(IMAGE_DIRECTORY_ENTRY_BASERELOC, 0, 0), "header",
          ("base relocation directory",)),
    Fault("certificate_table_catches_a_certificate_directory",
          data_directory(IMAGE_DIRECTORY_ENTRY_SECURITY, 0x1000, 16), "certificate_table",
          ("certificate (signature) directory at 0x1000 of 16 bytes, expected none",)),
    Fault("header_catches_export_directory",
          data_directory(IMAGE_DIRECTORY_ENTRY_EXPORT, 0x1000, 40), "header",
          ("export directory at 0x1000",)),

    Fault("entry_catches_console_start_up", entry_at_symbol("_mainCRTStartup"), "entry",
          lambda pe: (f"entry point {symbol_rva(pe, '_mainCRTStartup'):#x} is _mainCRTStartup",)),
    Fault("entry_catches_symbols_file_without_symbol_table",
          symbols_file_changed(fields("FILE_HEADER", PointerToSymbolTable=0, NumberOfSymbols=0)),
          "entry", ("the symbols file has no COFF symbol table",), also=("symbols_file",)),
    Fault("entry_catches_missing_symbols_file", no_symbols_file, "entry",
          ("no symbols file (.debug)",), also=("symbols_file",)),
    # As if its code had come out one page longer: every later section moves.
    Fault("symbols_file_catches_symbols_of_another_build",
          symbols_file_changed(sections_moved(1, 0x1000)), "symbols_file",
          ("section 2 of the symbols file", "not of this image"), also=("entry",)),
    Fault("tls_catches_tls_directory",
          data_directory(IMAGE_DIRECTORY_ENTRY_TLS, lambda pe: section(pe, ".CRT").VirtualAddress,
                         24),
          "tls", ("TLS directory at", "expected none")),
    # A table of symbols, or only the string table that long section names need.
    *(Fault(f"no_symbols_catches_symbol_table_{pointer:#x}_{count}",
            fields("FILE_HEADER", PointerToSymbolTable=pointer, NumberOfSymbols=count),
            "no_symbols", (f"symbol table at {pointer:#x} with {count} symbols",))
      for pointer, count in ((0x4000, 12), (0x4000, 0), (0, 12))),
    # The symbols file names the sections too, so it no longer matches.
    *(Fault(f"no_debug_sections_catches_debug_and_long_names_{name.decode()}",
            section_renamed(".CRT", name), "no_debug_sections", words,
            also=("symbols_file", "entry"))
      for name, words in ((b".debug_i", ("debug section .debug_i",)),  # cut to eight
                          (b".zdebug", ("debug section .zdebug",)),
                          (b"/4", ("section /4", "long name")))),
]


def seal_bytes(pe):
    return next(r.data for r in resources_of_type(pe, RT_RCDATA) if r.name == pe_expected.SEAL_ID)


def delta_entries(data, packs):
    """Each delta entry of the seal bytes `data` of `packs` packs, where it lies and what it
    holds, to put faults into."""
    at = 4 + 60 * packs
    count, = struct.unpack_from("<I", data, at)
    at += 4
    entries = []
    for _ in range(count):
        start = at
        pack, base_size, base_sha256, size, sha256 = struct.unpack_from("<IQ32sQ32s", data, at)
        at += 84
        names = []
        for _ in range(2):
            length, = struct.unpack_from("<H", data, at)
            names.append(data[at + 2:at + 2 + length])
            at += 2 + length
        entries.append(types.SimpleNamespace(
            offset=start, length=at - start, pack=pack, base_size=base_size,
            base_sha256=base_sha256, size=size, sha256=sha256, windows=names[0],
            name=names[1].decode()))
    return entries


def base_of(sealed, entry):
    """The first earlier copy of the entry's pack with the bytes of its base."""
    name = sealed.packs[entry.pack]
    return next(path for path, data in sealed.earlier_copies(name).items()
                if hashlib.sha256(data).digest() == entry.base_sha256)


def seal_faults(sealed, data):
    """The faults in the seal `data` of the image of `sealed`, a game with packs_folder and
    previous_packs: each pack's size, SHA-256 and SHA-1, the counts, the end, the language,
    the resource's id, and each field of a delta's entry, their order and a missing one."""
    count = len(sealed.packs)
    seal = pe_expected.SEAL_ID
    rows = []
    for index, name in enumerate(sealed.packs):
        with open(os.path.join(sealed.packs_folder, name), "rb") as stream:
            pack = stream.read()
        size, sha256, sha1 = len(pack), hashlib.sha256(pack).digest(), hashlib.sha1(pack).digest()
        # After the count, 60 bytes an entry: the size, the SHA-256 and the SHA-1.
        entry = 4 + 60 * index
        what = f"the seal of {name} (pack {index + 1})"
        rows += [
            Fault(f"seal_catches_changed_sha256_of_{name}",
                  resource_bytes_at(RT_RCDATA, seal, entry + 8 + 31, sha256[31:],
                                    bytes([sha256[31] ^ 1])),
                  "seal", (f"{what}: SHA-256", f"expected '{sha256.hex()}'")),
            Fault(f"seal_catches_changed_sha1_of_{name}",
                  resource_bytes_at(RT_RCDATA, seal, entry + 40, sha1[:1],
                                    bytes([sha1[0] ^ 0x80])),
                  "seal", (f"{what}: SHA-1", f"expected '{sha1.hex()}'")),
            Fault(f"seal_catches_changed_size_of_{name}",
                  resource_bytes_at(RT_RCDATA, seal, entry, struct.pack("<Q", size),
                                    struct.pack("<Q", size + (1 << 32))),
                  "seal", (f"{what}: size {size + (1 << 32)}, expected {size}",)),
        ]
    deltas = delta_entries(data, count)
    last = deltas[-1]
    rows += [
        Fault("seal_catches_changed_count",
              resource_bytes_at(RT_RCDATA, seal, 0, struct.pack("<I", count),
                                struct.pack("<I", count - 1)),
              "seal", (f"the seal's number of packs {count - 1}, expected {count}",)),
        Fault("seal_catches_truncated_seal",
              leaves_changed(RT_RCDATA, only=seal, shorter_by=1), "seal",
              (f"ends at byte {len(data) - 1}, inside the UTF-8 name of delta {len(deltas)}",)),
        Fault("seal_catches_changed_count_of_deltas",
              resource_bytes_at(RT_RCDATA, seal, 4 + 60 * count, struct.pack("<I", len(deltas)),
                                struct.pack("<I", len(deltas) - 1)),
              "seal", (f"{last.length} bytes behind its {len(deltas) - 1} deltas",
                       f"the earlier copy {base_of(sealed, last)} of "
                       f"{sealed.packs[last.pack]} has no delta")),
        # The last entry gone, and the count down by one: nothing shows but the missing delta.
        Fault("seal_catches_a_missing_delta",
              together(resource_bytes_at(RT_RCDATA, seal, 4 + 60 * count,
                                         struct.pack("<I", len(deltas)),
                                         struct.pack("<I", len(deltas) - 1)),
                       leaves_changed(RT_RCDATA, only=seal, shorter_by=last.length)),
              "seal", (f"the earlier copy {base_of(sealed, last)} of {sealed.packs[last.pack]} "
                       f"has no delta, though xdelta3's from it is {last.size} bytes",
                       f"holds {last.name}, which is neither a delta of the seal")),
        Fault("seal_catches_other_language",
              leaves_changed(RT_RCDATA, only=seal, language=0x0409), "seal",
              ("RT_RCDATA 2006 in language 0x0409",), also=("resources",)),
        Fault("seal_catches_missing_seal",
              leaves_changed(RT_RCDATA, only=seal, name=2007), "seal",
              ("no RT_RCDATA 2006",), also=("resources", "pack_list")),
    ]
    # The first delta, of a pack with a Japanese name.
    first = deltas[0]
    name = sealed.packs[first.pack]
    assert not name.isascii(), name
    what = f"delta 1 ({first.name})"
    at = first.offset
    other = (first.pack + 1) % count
    rows += [
        Fault("seal_catches_changed_pack_of_a_delta",
              resource_bytes_at(RT_RCDATA, seal, at, struct.pack("<I", first.pack),
                                struct.pack("<I", other)),
              "seal", (f"delta 1 ({sealed.packs[other]}.{first.base_sha256.hex()[:16]}.vcdiff): "
                       f"its code page 932 name", f"is none of the earlier copies of "
                       f"{sealed.packs[other]}", f"{base_of(sealed, first)} of {name} has no "
                       f"delta")),
        Fault("seal_catches_a_delta_of_no_pack",
              resource_bytes_at(RT_RCDATA, seal, at, struct.pack("<I", first.pack),
                                struct.pack("<I", count)),
              "seal", (f"delta 1: pack {count}, but there are {count} packs",)),
        Fault("seal_catches_changed_base_size_of_a_delta",
              resource_bytes_at(RT_RCDATA, seal, at + 4, struct.pack("<Q", first.base_size),
                                struct.pack("<Q", first.base_size + 1)),
              "seal", (f"{what}: the size of its base {base_of(sealed, first)} "
                       f"{first.base_size + 1}, expected {first.base_size}",)),
        # Its last byte, so that the name still follows from it.
        Fault("seal_catches_changed_base_sha256_of_a_delta",
              resource_bytes_at(RT_RCDATA, seal, at + 12 + 31, first.base_sha256[31:],
                                bytes([first.base_sha256[31] ^ 1])),
              "seal", (f"{what}: its base, {first.base_size} bytes of SHA-256", "is none of the "
                       f"earlier copies of {name}", f"{base_of(sealed, first)} of {name} has no "
                       f"delta")),
        Fault("seal_catches_changed_size_of_a_delta",
              resource_bytes_at(RT_RCDATA, seal, at + 44, struct.pack("<Q", first.size),
                                struct.pack("<Q", first.size + 1)),
              "seal", (f"{what}: size (of the file: expected) {first.size + 1}, expected "
                       f"{first.size}",)),
        Fault("seal_catches_changed_sha256_of_a_delta",
              resource_bytes_at(RT_RCDATA, seal, at + 52, first.sha256[:1],
                                bytes([first.sha256[0] ^ 1])),
              "seal", (f"{what}: SHA-256 (of the file: expected)",
                       f"expected '{first.sha256.hex()}'")),
        Fault("seal_catches_changed_windows_name_of_a_delta",
              resource_bytes_at(RT_RCDATA, seal, at + 84 + 2, first.windows[:2], b"\x83\x5d"),
              "seal", (f"{what}: its code page 932 name b'\\x83]",)),
        Fault("seal_catches_changed_linux_name_of_a_delta",
              resource_bytes_at(RT_RCDATA, seal, first.offset + first.length - 1, b"f", b"g"),
              "seal", (f"{what}: its UTF-8 name", f"holds no {first.name[:-1]}g",
                       f"holds {first.name}, which is neither")),
    ]
    # Two deltas of one pack, their entries of one length, swapped.
    for one, two in zip(deltas, deltas[1:]):
        if one.pack == two.pack and one.length == two.length:
            swapped = data[two.offset:two.offset + two.length] + data[one.offset:two.offset]
            rows.append(Fault(
                "seal_catches_deltas_out_of_order",
                resource_bytes_at(RT_RCDATA, seal, one.offset, data[one.offset:two.offset +
                                                                       two.length], swapped),
                "seal", (f"({one.name}) comes after delta {deltas.index(one) + 1}",)))
            break
    else:
        raise AssertionError("no two deltas of one pack whose entries have one length")
    return rows


class FaultCase(unittest.TestCase):
    def assertOnlyFails(self, pe, name, *expected_words, also=()):
        """The named check fails with a message holding each word; so do the checks named in
        `also`, which see the same fault from their side; the others still pass."""
        results = check_pe.run(pe, check_pe.applicable_checks())
        self.assertTrue(results[name], f"{name} passed a faulty image")
        message = "\n".join(results[name])
        for word in expected_words:
            self.assertIn(word, message)
        for other, problems in results.items():
            if other in also:
                self.assertTrue(problems, f"{other} passed a faulty image")
            elif other != name:
                self.assertEqual(problems, [], f"{other} failed too")

    def assertAllPass(self):
        self.assertEqual(check_pe.run(image(), check_pe.applicable_checks()),
                         {name: [] for name in check_pe.applicable_checks()})

    def assertEachCaught(self, rows):
        for row in rows:
            with self.subTest(row.name):
                pe = image()
                words = row.words(pe) if callable(row.words) else row.words
                row.put(pe)
                faulty = reparse(pe)
                if pe_expected.SIGNED and row.check != "header":
                    # Any change of a signed image changes its checksum too, which the header
                    # check is for; the fault goes in with the checksum set anew.
                    faulty.OPTIONAL_HEADER.CheckSum = faulty.generate_checksum()
                    faulty = reparse(faulty)
                self.assertOnlyFails(faulty, row.check, *words, also=row.also)

    def use(self, expected):
        pe_expected.use_game(expected)
        self.addCleanup(pe_expected.use_game, game.DEFAULT)


class ChecksCatchFaults(FaultCase):
    def test_the_built_image_passes(self):
        self.assertAllPass()

    def test_each_fault_is_caught_by_its_check(self):
        self.assertEachCaught(FAULTS)

    def test_another_game_file_is_told_from_the_built_one(self):
        # The default image against the second game's file: every check of what the game file
        # gives fails, and the others still pass.
        self.use(game.Game.from_file(SECOND_GAME))
        self.assertOnlyFails(image(), "strings", "azurelle", "蒼穹のリュミエール",
                             also=("pack_list", "version", "icon_picture", "seal", "resources"))
        results = check_pe.run(image(), ["pack_list", "version", "icon_picture", "seal",
                                         "resources"])
        self.assertIn("event_graphics_high_resolution_2.pac", "\n".join(results["pack_list"]))
        self.assertIn("3.4.5.6", "\n".join(results["version"]))
        self.assertIn("the picture gives", "\n".join(results["icon_picture"]))
        self.assertIn("no RT_RCDATA 2006", "\n".join(results["seal"]))
        self.assertIn("RT_RCDATA 2006 in language 0x0411 is missing",
                      "\n".join(results["resources"]))


class SealedImage(FaultCase):
    """The image of a game file with packs_folder and previous_packs (--game), with faults in
    its seal, or checked against packs, deltas or a game file that it was not built from."""

    def setUp(self):
        self.game = game.Game.from_file(GAME_FILE)
        self.assertIsNotNone(self.game.packs_folder, GAME_FILE + " names no packs_folder")
        self.assertTrue(self.game.previous_packs, GAME_FILE + " names no previous_packs")
        self.use(self.game)

    def scratch(self):
        folder = tempfile.mkdtemp(prefix="check_pe_test.")
        self.addCleanup(shutil.rmtree, folder)
        return folder

    def test_the_built_image_passes(self):
        self.assertIn("seal", check_pe.applicable_checks())
        self.assertAllPass()

    def test_each_fault_in_the_seal_is_caught(self):
        self.assertEachCaught(seal_faults(self.game, seal_bytes(image())))

    def test_seal_catches_a_pack_changed_since_the_build(self):
        # The seal is computed from the files, so packs that are not those the image was built
        # with fail it; the first pack one byte longer, the last with a byte changed. Their
        # deltas no longer give them.
        packs = os.path.join(self.scratch(), "packs")
        shutil.copytree(self.game.packs_folder, packs)
        first, last = self.game.packs[0], self.game.packs[-1]
        size = os.path.getsize(os.path.join(packs, first))
        with open(os.path.join(packs, first), "ab") as stream:
            stream.write(b"\0")
        with open(os.path.join(packs, last), "r+b") as stream:
            byte = stream.read(1)
            stream.seek(0)
            stream.write(bytes([byte[0] ^ 0xFF]))
        self.use(dataclasses.replace(self.game, packs_folder=packs))
        self.assertOnlyFails(image(), "seal", f"the seal of {first} (pack 1): size {size}, "
                             f"expected {size + 1}",
                             f"the seal of {last} (pack {len(self.game.packs)}): SHA-256")
        problems = check_pe.run(image(), ["seal"])["seal"]
        # Size, SHA-256 and SHA-1; SHA-256 and SHA-1.
        self.assertEqual(len([p for p in problems if p.startswith("the seal of")]), 5, problems)
        self.assertEqual({p.split()[-1] for p in problems if ", it does not give " in p},
                         {first, last}, problems)

    def test_seal_catches_a_game_file_without_packs_folder(self):
        self.use(dataclasses.replace(self.game, packs_folder=None))
        self.assertOnlyFails(image(), "seal", "RT_RCDATA 2006 in language 0x0411 of "
                             f"{len(seal_bytes(image()))} bytes", "names no packs_folder",
                             also=("resources",))

    def test_seal_catches_earlier_releases_it_was_not_built_from(self):
        # The first release left out: the deltas from its copies have none for a base, and a
        # pack that only it lacked is no longer needed whole.
        first, *rest = self.game.previous_packs
        self.use(dataclasses.replace(self.game, previous_packs=tuple(rest)))
        lacking = [name for name in self.game.packs
                   if not os.path.exists(os.path.join(first, name))]
        self.assertOnlyFails(image(), "seal", "is none of the earlier copies of",
                             *(f"holds {name}, which is neither" for name in lacking))

    def test_seal_catches_a_release_folder_changed_since_the_build(self):
        """release-delta/ with a delta damaged, a pack it needs missing or changed, or a file
        of another release."""
        seal = seal_bytes(image())
        deltas = delta_entries(seal, len(self.game.packs))
        delta = deltas[-1].name
        needed = [name for name in self.game.packs if any(
            not os.path.exists(os.path.join(previous, name))
            for previous in self.game.previous_packs)][0]

        def flipped(path):
            with open(path, "r+b") as stream:
                byte = stream.read(1)
                stream.seek(0)
                stream.write(bytes([byte[0] ^ 0xFF]))

        def written(path):
            with open(path, "wb") as stream:
                stream.write(b"of another release")

        changes = [
            ("damaged_delta", delta, flipped,
             (f"({delta}): SHA-256 (of the file: expected)", "it does not give")),
            ("missing_pack", needed, os.remove,
             (f"holds no {needed}, which players of an earlier release need whole",)),
            ("changed_pack", needed, flipped, (f"{needed} is not the pack",)),
            ("other_file", "old.pac.0123456789abcdef.vcdiff", written,
             ("holds old.pac.0123456789abcdef.vcdiff, which is neither",)),
        ]
        built = pe_expected.RELEASE_DELTA
        self.addCleanup(setattr, pe_expected, "RELEASE_DELTA", built)
        for what, name, change, words in changes:
            with self.subTest(what):
                folder = os.path.join(self.scratch(), "release-delta")
                shutil.copytree(built, folder)
                change(os.path.join(folder, name))
                pe_expected.RELEASE_DELTA = folder
                self.assertOnlyFails(image(), "seal", *words)


def certificate_entry(pe):
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[IMAGE_DIRECTORY_ENTRY_SECURITY]
    return entry.VirtualAddress, entry.Size


# The faults in the fields that signing changes.
SIGNED_FAULTS = [
    Fault("header_catches_a_checksum_not_the_signed_images",
          lambda pe: setattr(pe.OPTIONAL_HEADER, "CheckSum", pe.generate_checksum() ^ 1),
          "header", ("header checksum",)),
    Fault("certificate_table_catches_an_entry_short_of_the_end",
          lambda pe: data_directory(IMAGE_DIRECTORY_ENTRY_SECURITY, certificate_entry(pe)[0],
                                    certificate_entry(pe)[1] - 8)(pe),
          "certificate_table", ("expected at", "to the end of the file")),
    Fault("certificate_table_catches_an_entry_that_moved",
          lambda pe: data_directory(IMAGE_DIRECTORY_ENTRY_SECURITY,
                                    certificate_entry(pe)[0] + 8,
                                    certificate_entry(pe)[1] - 8)(pe),
          "certificate_table", ("expected at",)),
    Fault("certificate_table_catches_another_type",
          certificate_bytes(6, struct.pack("<H", 2), struct.pack("<H", 1)),
          "certificate_table", ("the type of the certificate", "0x0001, expected 0x0002")),
    Fault("certificate_table_catches_another_revision",
          certificate_bytes(4, struct.pack("<H", 0x0200), struct.pack("<H", 0x0100)),
          "certificate_table", ("the revision of the certificate", "0x0100, expected 0x0200")),
    Fault("certificate_table_catches_a_length_past_the_end",
          lambda pe: certificate_bytes(0, pe.__data__[certificate_entry(pe)[0]:][:4],
                                       struct.pack("<I", certificate_entry(pe)[1] + 8))(pe),
          "certificate_table", ("bytes long, past the end of the table",)),
]


class SignedImage(FaultCase):
    """The signed image of a release folder (--signed), with faults in the fields that
    signing changes; and told from an image that is not signed."""

    def setUp(self):
        self.use(game.Game.from_file(GAME_FILE))

    def test_the_signed_image_passes(self):
        self.assertTrue(pe_expected.SIGNED)
        self.assertAllPass()

    def test_each_fault_in_the_signed_fields_is_caught(self):
        self.assertEachCaught(SIGNED_FAULTS)

    def test_taken_for_an_unsigned_image_it_fails(self):
        pe_expected.use_signed(False)
        self.addCleanup(pe_expected.use_signed, True)
        self.assertOnlyFails(image(), "certificate_table", "certificate (signature) directory",
                             also=("header",))


class ResourceTable(unittest.TestCase):
    def test_each_difference_from_the_table_is_a_problem(self):
        table = sorted(pe_expected.RESOURCE_TABLE, key=repr)
        cases = [
            ("the expected table", table, []),
            ("an extra resource", table + [(23, 1, 0x0411)],
             ["unexpected type 23 1 in language 0x0411"]),
            ("a language-neutral copy", table + [(RT_VERSION, 1, 0x0000)],
             ["unexpected RT_VERSION 1 in language 0x0000 (language-neutral)"]),
            ("a duplicate", table + [(RT_DIALOG, "PATCH", 0x0411)],
             ["RT_DIALOG 'PATCH' in language 0x0411 appears twice"]),
            ("a missing resource", [key for key in table if key[0] != RT_MANIFEST],
             ["RT_MANIFEST 1 in language 0x0409 is missing"]),
        ]
        for what, found, problems in cases:
            with self.subTest(what):
                self.assertEqual(resource_table_problems(found), problems)


class FieldsReader(unittest.TestCase):
    def test_reads_fields_in_order(self):
        fields = Fields(b"\x01\x00\x02\x00\x00\x00O\x00K\x00\x00\x00\xff\xff"
                        b"\x00\x00\x07\x00\x00\x00", "template")
        self.assertEqual(fields.u16("a"), 1)
        self.assertEqual(fields.u32("b"), 2)
        self.assertEqual(fields.sz("c"), "OK")
        self.assertEqual(fields.u16("d"), 0xFFFF)
        fields.align(4)
        self.assertEqual(fields.u32("e"), 7)
        self.assertEqual(fields.rest(), b"")

    def test_a_read_past_the_end_names_the_field(self):
        fields = Fields(b"A\x00", "template")
        with self.assertRaisesRegex(Truncated, "template ends at byte 2, inside title"):
            fields.sz("title")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--game"] and len(sys.argv) > 3:
        GAME_FILE = sys.argv[2]
        del sys.argv[1:3]
    if sys.argv[1:2] == ["--signed"] and len(sys.argv) > 3:
        SYMBOLS = sys.argv[2]
        pe_expected.use_signed(True)
        del sys.argv[1:3]
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    EXE = sys.argv.pop(1)
    pe_expected.use_image(EXE)
    # The cases that put faults into the default image know its bytes; those of a sealed
    # image, its seal.
    unittest.main(defaultTest=(["SealedImage", "SignedImage"] if SYMBOLS else ["SealedImage"])
                  if GAME_FILE else ["ChecksCatchFaults", "ResourceTable", "FieldsReader"])
