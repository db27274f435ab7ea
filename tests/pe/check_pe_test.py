#!/usr/bin/python3
"""Each check of check_pe.py fails on a copy of the built .exe with one fault put in.

Usage: check_pe_test.py EXE [unittest options]
       check_pe_test.py --game GAME.toml EXE [unittest options]

The first form takes the default game's image; the second the image of a game file with
packs_folder, whose seal the cases of SealedImage put faults into.
"""

import dataclasses
import hashlib
import os
import shutil
import struct
import sys
import tempfile
import unittest

import pefile

# Nothing written into the source tree.
sys.dont_write_bytecode = True
# From beside this script; it finds harness on PYTHONPATH.
import check_pe  # noqa: E402
import pe_expected  # noqa: E402
import pe_image  # noqa: E402
import resource_checks  # noqa: E402
from harness import game, texts  # noqa: E402

EXE = None
# The game file of a sealed image, given with --game.
GAME_FILE = None
# The second game of the tests, with a picture for its icon.
SECOND_GAME = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "game",
                           "second_game", "game.toml")


def image():
    """The built image, with the symbols file beside it, as check_pe.py reads them."""
    pe = pefile.PE(EXE)
    pe.symbols = pe_image.load_symbols(pefile, EXE)
    assert pe.symbols is not None, "no symbols file beside " + EXE
    return pe


def reparse(pe):
    """The image written out with its changes and read again, as the checks would see a file;
    the symbols file goes along unchanged, or as changed in pe.symbols."""
    data = pe.write()
    # write() puts pefile's own reading of the version record back over its bytes, so the
    # patched resource bytes go in once more.
    for offset, new in getattr(pe, "resource_patches", []):
        data[offset:offset + len(new)] = new
    written = pefile.PE(data=bytes(data))
    written.symbols = getattr(pe, "symbols", None)
    return written


def set_resource_bytes(pe, offset, new):
    pe.set_bytes_at_offset(offset, new)
    pe.__dict__.setdefault("resource_patches", []).append((offset, new))


def leaves(pe, type_id):
    """(name entry, language entry) for every resource of that type."""
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if type_entry.id == type_id:
            for name_entry in type_entry.directory.entries:
                for lang_entry in name_entry.directory.entries:
                    yield name_entry, lang_entry


def resource_key(name_entry):
    return str(name_entry.name) if name_entry.name is not None else name_entry.id


def patch_resource_at(pe, type_id, name, offset, old, new):
    """Replaces the bytes `old` at `offset` of one resource; they must be there."""
    assert len(old) == len(new)
    for name_entry, lang_entry in leaves(pe, type_id):
        if resource_key(name_entry) == name:
            at = pe.get_offset_from_rva(lang_entry.data.struct.OffsetToData) + offset
            assert pe.__data__[at:at + len(old)] == old, pe.__data__[at:at + len(old)].hex()
            set_resource_bytes(pe, at, new)
            return
    raise AssertionError(f"no resource {name!r} of type {type_id}")


def rename_import(pe, old, new):
    """Renames one imported function, or with a DLL name, a DLL."""
    assert len(old) == len(new)
    for entry in pe.DIRECTORY_ENTRY_IMPORT:
        if entry.dll == old:
            pe.set_bytes_at_rva(entry.struct.Name, new)
            return
        for function in entry.imports:
            if function.name == old:
                pe.set_bytes_at_offset(function.name_offset, new)
                return
    raise AssertionError(f"{old!r} is not imported")


def symbol_rva(pe, name):
    rvas = [s.rva for s in pe_image.coff_symbols(pe.symbols)
            if s.name == name and s.rva is not None]
    assert len(rvas) == 1, (name, rvas)
    return rvas[0]


def section(pe, name):
    found = [s for s in pe.sections if pe_image.section_name(s) == name]
    assert len(found) == 1, (name, found)
    return found[0]


def patch_resource_data(pe, type_id, old, new):
    assert len(old) == len(new)
    for _, lang_entry in leaves(pe, type_id):
        data = lang_entry.data.struct
        offset = pe.get_offset_from_rva(data.OffsetToData)
        found = pe.__data__[offset:offset + data.Size].find(old)
        if found >= 0:
            set_resource_bytes(pe, offset + found, new)
            return
    raise AssertionError(f"{old!r} not found in resources of type {type_id}")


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


class ChecksCatchFaults(FaultCase):
    def test_the_built_image_passes(self):
        self.assertEqual(check_pe.run(image(), check_pe.applicable_checks()),
                         {name: [] for name in check_pe.applicable_checks()})

    def test_another_game_file_is_told_from_the_built_one(self):
        # The default image against the second game's file: every check of what the game file
        # gives fails, and the others still pass.
        pe_expected.use_game(game.Game.from_file(SECOND_GAME))
        self.addCleanup(pe_expected.use_game, game.DEFAULT)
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

    def test_format_catches_x64_machine(self):
        pe = image()
        pe.FILE_HEADER.Machine = 0x8664
        self.assertOnlyFails(reparse(pe), "format", "0x8664", also=("header",))

    def test_format_catches_console_subsystem(self):
        pe = image()
        pe.OPTIONAL_HEADER.Subsystem = 3
        self.assertOnlyFails(reparse(pe), "format", "subsystem 3")

    def test_strings_catches_changed_text(self):
        pe = image()
        changed = texts.BRAND_NAME[:-1] + "x"
        patch_resource_data(pe, pe_image.RT_STRING, texts.BRAND_NAME.encode("utf-16-le"),
                            changed.encode("utf-16-le"))
        self.assertOnlyFails(reparse(pe), "strings", "2003", repr(changed))

    def test_strings_catches_changed_japanese_text(self):
        pe = image()
        patch_resource_data(pe, pe_image.RT_STRING, "下さい".encode("utf-16-le"),
                            "くさい".encode("utf-16-le"))
        self.assertOnlyFails(reparse(pe), "strings", "2002", "くさい")

    def test_strings_catches_other_language(self):
        pe = image()
        for _, lang_entry in leaves(pe, pe_image.RT_STRING):
            lang_entry.struct.Name = 0x0409
        self.assertOnlyFails(reparse(pe), "strings", "0x0409", "not in language 0x0411",
                             also=("resources",))

    def test_strings_catches_other_ids(self):
        pe = image()
        for name_entry, _ in leaves(pe, pe_image.RT_STRING):
            name_entry.struct.Name += 1
        self.assertOnlyFails(reparse(pe), "strings", "string 2001 is missing",
                             "unexpected string 2017", also=("resources",))

    def test_strings_catches_overlong_count(self):
        pe = image()
        # A string table entry is its length in UTF-16 units, then the units.
        name = texts.PRODUCT_NAME
        patch_resource_data(pe, pe_image.RT_STRING,
                            struct.pack("<H", len(name)) + name.encode("utf-16-le"),
                            struct.pack("<H", len(name) + 1) + name.encode("utf-16-le"))
        self.assertOnlyFails(reparse(pe), "strings", "string 2004")

    def test_pack_list_catches_changed_byte(self):
        pe = image()
        changed = texts.DATA_PAC[:-1] + "k"
        patch_resource_data(pe, pe_image.RT_RCDATA, texts.DATA_PAC.encode(), changed.encode())
        self.assertOnlyFails(reparse(pe), "pack_list", changed)

    def test_pack_list_catches_missing_last_nul(self):
        pe = image()
        for _, lang_entry in leaves(pe, pe_image.RT_RCDATA):
            lang_entry.data.struct.Size -= 1
        self.assertOnlyFails(reparse(pe), "pack_list", "28 bytes")

    def test_pack_list_catches_other_language(self):
        pe = image()
        for _, lang_entry in leaves(pe, pe_image.RT_RCDATA):
            lang_entry.struct.Name = 0
        self.assertOnlyFails(reparse(pe), "pack_list", "language 0x0000", also=("resources",))

    def test_imports_catch_runtime_dll(self):
        pe = image()
        for entry in pe.DIRECTORY_ENTRY_IMPORT:
            if entry.dll.lower() == b"msvcrt.dll":
                pe.set_bytes_at_rva(entry.struct.Name, b"libgcc.dll")
        self.assertOnlyFails(reparse(pe), "imports", "libgcc.dll")

    def test_imports_catch_wide_function(self):
        pe = image()
        rename_import(pe, b"CreateFileA", b"CreateFileW")
        self.assertOnlyFails(reparse(pe), "imports", "KERNEL32.dll!CreateFileW")

    def test_imports_catch_other_system_dll(self):
        pe = image()
        rename_import(pe, b"SHLWAPI.dll", b"WININET.dll")
        self.assertOnlyFails(reparse(pe), "imports", "WININET.dll", "does not import shlwapi.dll")

    def test_resources_catch_renamed_resource(self):
        pe = image()
        for name_entry, _ in leaves(pe, pe_image.RT_RCDATA):
            name_entry.struct.Name = 2006
        self.assertOnlyFails(reparse(pe), "resources", "unexpected RT_RCDATA 2006",
                             "RT_RCDATA 2005 in language 0x0411 is missing",
                             also=("pack_list", "seal"))

    def test_seal_catches_a_seal_without_packs_folder(self):
        # The default game file names no packs_folder: a resource 2006, even of the pack
        # list's bytes, is one too many.
        pe = image()
        for name_entry, _ in leaves(pe, pe_image.RT_RCDATA):
            name_entry.struct.Name = 2006
        self.assertOnlyFails(reparse(pe), "seal", "RT_RCDATA 2006 in language 0x0411 of 29 "
                             "bytes", "names no packs_folder", also=("pack_list", "resources"))

    def test_resources_catch_language_neutral_manifest(self):
        pe = image()
        for _, lang_entry in leaves(pe, pe_image.RT_MANIFEST):
            lang_entry.struct.Name = 0
        self.assertOnlyFails(reparse(pe), "resources", "RT_MANIFEST 1 in language 0x0000 "
                             "(language-neutral)", also=("manifest",))

    def test_dialog_catches_item_style(self):
        pe = image()
        # ES_READONLY off the folder field.
        patch_resource_data(pe, pe_image.RT_DIALOG, b"\x80\x08\x81\x50", b"\x80\x00\x81\x50")
        self.assertOnlyFails(reparse(pe), "dialog", "item 3 (id 0x3e9) style 0x50810080")

    def test_dialog_catches_visible_style(self):
        pe = image()
        patch_resource_at(pe, pe_image.RT_DIALOG, "PATCH", 12, b"\xc8\x08\xc8\x80",
                          b"\xc8\x08\xc8\x90")
        self.assertOnlyFails(reparse(pe), "dialog", "dialog style 0x90c808c8")

    def test_dialog_catches_item_text(self):
        pe = image()
        patch_resource_data(pe, pe_image.RT_DIALOG, "下記".encode("utf-16-le"),
                            "上記".encode("utf-16-le"))
        self.assertOnlyFails(reparse(pe), "dialog", "item 4", "上記のインストール先")

    def test_dialog_catches_font_size(self):
        pe = image()
        patch_resource_data(pe, pe_image.RT_DIALOG, b"\x08\x00\x90\x01\x00\x01",
                            b"\x09\x00\x90\x01\x00\x01")
        self.assertOnlyFails(reparse(pe), "dialog", "(9, 400, 0, 1, 'MS Shell Dlg')")

    def test_dialog_catches_item_position(self):
        pe = image()
        # The "終了" button one unit lower.
        patch_resource_data(pe, pe_image.RT_DIALOG, b"\xb4\x00\x30\x00", b"\xb4\x00\x31\x00")
        self.assertOnlyFails(reparse(pe), "dialog", "item 2 (id 0x2) x y cx cy (180, 49, 50, 14)")

    def test_dialog_catches_truncated_template(self):
        pe = image()
        for _, lang_entry in leaves(pe, pe_image.RT_DIALOG):
            lang_entry.data.struct.Size -= 2
        self.assertOnlyFails(reparse(pe), "dialog", "inside item 4 extraCount")

    def test_dialog_catches_other_language(self):
        pe = image()
        for _, lang_entry in leaves(pe, pe_image.RT_DIALOG):
            lang_entry.struct.Name = 0x0409
        self.assertOnlyFails(reparse(pe), "dialog", "'PATCH' in language 0x0409",
                             also=("resources",))

    def test_manifest_catches_changed_os_id(self):
        pe = image()
        patch_resource_data(pe, pe_image.RT_MANIFEST, b"{35138b9a", b"{35138b9b")
        self.assertOnlyFails(reparse(pe), "manifest", "supportedOS[4] attribute Id",
                             "{35138b9b-5d96-4fbd-8e2d-a2440225f93a}")

    def test_manifest_catches_execution_level(self):
        pe = image()
        patch_resource_data(pe, pe_image.RT_MANIFEST, b'level="requireAdministrator"',
                            b'level="asInvoker"' + b" " * 11)
        self.assertOnlyFails(reparse(pe), "manifest", "attribute level 'asInvoker'")

    def test_manifest_catches_dpi_setting(self):
        pe = image()
        vista = b'<supportedOS Id="{e2011457-1546-43c5-a5fe-008deee3d3f0}"/>'
        dpi = b"<dpiAware>true</dpiAware>"
        patch_resource_data(pe, pe_image.RT_MANIFEST, vista, dpi + b" " * (len(vista) - len(dpi)))
        self.assertOnlyFails(reparse(pe), "manifest", "supportedOS[5] is", "dpiAware")

    def test_manifest_catches_extra_attribute(self):
        pe = image()
        patch_resource_data(pe, pe_image.RT_MANIFEST, b'      <requestedPrivileges>',
                            b'<requestedPrivileges a="1">')
        self.assertOnlyFails(reparse(pe), "manifest",
                             "requestedPrivileges has an unexpected attribute a='1'")

    def test_manifest_catches_missing_byte_order_mark(self):
        pe = image()
        patch_resource_data(pe, pe_image.RT_MANIFEST, b"\xef\xbb\xbf<?xml", b"<?xml   ")
        self.assertOnlyFails(reparse(pe), "manifest", "no UTF-8 byte-order mark")

    def test_manifest_catches_standalone_no(self):
        pe = image()
        patch_resource_data(pe, pe_image.RT_MANIFEST, b'standalone="yes"?>', b'standalone="no" ?>')
        self.assertOnlyFails(reparse(pe), "manifest", "manifest standalone 'no'")

    def test_version_catches_product_version_string(self):
        pe = image()
        patch_resource_data(pe, pe_image.RT_VERSION, "1.0.1.0".encode("utf-16-le"),
                            "1.0.2.0".encode("utf-16-le"))
        self.assertOnlyFails(reparse(pe), "version", "version string ProductVersion '1.0.2.0'")

    def test_version_catches_fixed_product_version(self):
        pe = image()
        # ProductVersionLS of VS_FIXEDFILEINFO, 1.0 -> 2.0.
        patch_resource_at(pe, pe_image.RT_VERSION, 1, 60, b"\x00\x00\x01\x00",
                          b"\x00\x00\x02\x00")
        self.assertOnlyFails(reparse(pe), "version", "fixed part product version '1.0.2.0'")

    def test_version_catches_debug_flag(self):
        pe = image()
        patch_resource_at(pe, pe_image.RT_VERSION, 1, 68, b"\0\0\0\0", b"\1\0\0\0")
        self.assertOnlyFails(reparse(pe), "version", "fixed part flags 0x1")

    def test_version_catches_translation(self):
        pe = image()
        patch_resource_data(pe, pe_image.RT_VERSION, b"\x11\x04\xb0\x04", b"\x11\x04\xa4\x03")
        self.assertOnlyFails(reparse(pe), "version", "(1041, 932)")

    def test_version_catches_other_key(self):
        pe = image()
        patch_resource_data(pe, pe_image.RT_VERSION, "InternalName".encode("utf-16-le"),
                            "InternalNamf".encode("utf-16-le"))
        self.assertOnlyFails(reparse(pe), "version", "version string 3 is InternalNamf")

    def test_version_catches_truncated_record(self):
        pe = image()
        for _, lang_entry in leaves(pe, pe_image.RT_VERSION):
            lang_entry.data.struct.Size -= 4
        self.assertOnlyFails(reparse(pe), "version", "wLength 504 at byte 0 of 500")

    def test_icon_catches_entry_bit_count(self):
        pe = image()
        # wBitCount of group entry 4, the 48 px image.
        patch_resource_at(pe, pe_image.RT_GROUP_ICON, 101, 6 + 3 * 14 + 6, b"\x20\x00",
                          b"\x18\x00")
        self.assertOnlyFails(reparse(pe), "icon", "icon group entry 4 bit count 24")

    def test_icon_catches_entry_byte_count(self):
        pe = image()
        patch_resource_at(pe, pe_image.RT_GROUP_ICON, 101, 6 + 6 * 14 + 8,
                          b"\x68\x04\x00\x00", b"\x67\x04\x00\x00")
        self.assertOnlyFails(reparse(pe), "icon", "icon group entry 7 byte count 1127, "
                             "but RT_ICON 7 holds 1128 bytes")

    def test_icon_catches_png_colour_type(self):
        pe = image()
        # IHDR colour type 6 (RGBA) -> 2 (RGB).
        patch_resource_at(pe, pe_image.RT_ICON, 1, 25, b"\x06", b"\x02")
        self.assertOnlyFails(reparse(pe), "icon", "(256, 256, 8, 2)")

    def test_icon_catches_bitmap_height(self):
        pe = image()
        patch_resource_at(pe, pe_image.RT_ICON, 5, 8, b"\x40\x00\x00\x00", b"\x20\x00\x00\x00")
        self.assertOnlyFails(reparse(pe), "icon", "the 32 px image", "[40, 32, 32, 1, 32, 0]")

    def test_icon_catches_missing_mask(self):
        pe = image()
        for name_entry, lang_entry in leaves(pe, pe_image.RT_ICON):
            if name_entry.id == 7:
                lang_entry.data.struct.Size -= 64  # the 16 px AND mask
        self.assertOnlyFails(reparse(pe), "icon", "the 16 px image size 1064, expected 1128",
                             "RT_ICON 7 holds 1064 bytes")

    def test_icon_catches_renumbered_image(self):
        pe = image()
        for name_entry, _ in leaves(pe, pe_image.RT_ICON):
            if name_entry.id == 7:
                name_entry.struct.Name = 8
        self.assertOnlyFails(reparse(pe), "icon", "unexpected RT_ICON 8",
                             "names RT_ICON 7, which is missing", also=("resources",))

    def test_header_catches_checksum(self):
        pe = image()
        pe.OPTIONAL_HEADER.CheckSum = 0x12345
        self.assertOnlyFails(reparse(pe), "header", "header checksum 0x00012345")

    def test_header_catches_large_address_aware(self):
        pe = image()
        pe.FILE_HEADER.Characteristics |= 0x0020
        self.assertOnlyFails(reparse(pe), "header", "file characteristics 0x0122")

    def test_header_catches_missing_nx(self):
        pe = image()
        pe.OPTIONAL_HEADER.DllCharacteristics &= ~0x0100
        self.assertOnlyFails(reparse(pe), "header", "DLL characteristics 0x8040")

    def test_header_catches_subsystem_version(self):
        pe = image()
        pe.OPTIONAL_HEADER.MajorSubsystemVersion = 6
        pe.OPTIONAL_HEADER.MinorSubsystemVersion = 0
        self.assertOnlyFails(reparse(pe), "header", "subsystem version (6, 0)")

    def test_header_catches_the_flags_that_linking_and_stripping_set(self):
        for flag, found in ((0x0004, "0x0106"),  # line numbers stripped, by every GNU ld link
                            (0x0008, "0x010a"),  # local symbols stripped
                            (0x0200, "0x0302")):  # debug information stripped
            with self.subTest(flag=hex(flag)):
                pe = image()
                pe.FILE_HEADER.Characteristics |= flag
                self.assertOnlyFails(reparse(pe), "header", f"file characteristics {found}")

    def test_header_catches_time_stamp(self):
        pe = image()
        pe.FILE_HEADER.TimeDateStamp = 0x6578A1B2
        self.assertOnlyFails(reparse(pe), "header", "time stamp 0x6578a1b2")

    def test_header_catches_missing_relocations(self):
        pe = image()
        directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pe_image.IMAGE_DIRECTORY_ENTRY_BASERELOC]
        directory.VirtualAddress = directory.Size = 0
        self.assertOnlyFails(reparse(pe), "header", "base relocation directory")

    def test_header_catches_export_directory(self):
        pe = image()
        directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pe_image.IMAGE_DIRECTORY_ENTRY_EXPORT]
        directory.VirtualAddress, directory.Size = 0x1000, 40
        self.assertOnlyFails(reparse(pe), "header", "export directory at 0x1000")

    def test_entry_catches_console_start_up(self):
        pe = image()
        rva = symbol_rva(pe, "_mainCRTStartup")
        pe.OPTIONAL_HEADER.AddressOfEntryPoint = rva
        self.assertOnlyFails(reparse(pe), "entry", f"entry point {rva:#x} is _mainCRTStartup")

    def test_entry_catches_symbols_file_without_symbol_table(self):
        pe = image()
        pe.symbols.FILE_HEADER.PointerToSymbolTable = 0
        pe.symbols.FILE_HEADER.NumberOfSymbols = 0
        pe.symbols = reparse(pe.symbols)
        self.assertOnlyFails(reparse(pe), "entry", "the symbols file has no COFF symbol table",
                             also=("symbols_file",))

    def test_entry_catches_missing_symbols_file(self):
        pe = image()
        pe.symbols = None
        self.assertOnlyFails(reparse(pe), "entry", "no symbols file (.debug)",
                             also=("symbols_file",))

    def test_symbols_file_catches_symbols_of_another_build(self):
        pe = image()
        # As if its code had come out one page longer: every later section moves.
        for later in pe.symbols.sections[1:]:
            later.VirtualAddress += 0x1000
        pe.symbols = reparse(pe.symbols)
        self.assertOnlyFails(reparse(pe), "symbols_file", "section 2 of the symbols file",
                             "not of this image", also=("entry",))

    def test_tls_catches_tls_directory(self):
        pe = image()
        directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pe_image.IMAGE_DIRECTORY_ENTRY_TLS]
        directory.VirtualAddress, directory.Size = section(pe, ".CRT").VirtualAddress, 24
        self.assertOnlyFails(reparse(pe), "tls", "TLS directory at", "expected none")

    def test_no_symbols_catches_symbol_table(self):
        # A table of symbols, or only the string table that long section names need.
        for pointer, count in ((0x4000, 12), (0x4000, 0), (0, 12)):
            with self.subTest(pointer=hex(pointer), count=count):
                pe = image()
                pe.FILE_HEADER.PointerToSymbolTable = pointer
                pe.FILE_HEADER.NumberOfSymbols = count
                self.assertOnlyFails(reparse(pe), "no_symbols",
                                     f"symbol table at {pointer:#x} with {count} symbols")

    def test_no_debug_sections_catches_debug_and_long_names(self):
        for name, words in ((b".debug_i", ("debug section .debug_i",)),  # cut to eight
                            (b".zdebug", ("debug section .zdebug",)),
                            (b"/4", ("section /4", "long name"))):
            with self.subTest(name=name):
                pe = image()
                section(pe, ".CRT").Name = name.ljust(8, b"\0")
                # The symbols file names the sections too, so it no longer matches.
                self.assertOnlyFails(reparse(pe), "no_debug_sections", *words,
                                     also=("symbols_file", "entry"))


class SealedImage(FaultCase):
    """The image of a game file with packs_folder (--game), with faults in its seal, or checked
    against packs or a game file that it was not built from."""

    def setUp(self):
        self.game = game.Game.from_file(GAME_FILE)
        self.assertIsNotNone(self.game.packs_folder, GAME_FILE + " names no packs_folder")
        self.use(self.game)

    def use(self, expected):
        pe_expected.use_game(expected)
        self.addCleanup(pe_expected.use_game, game.DEFAULT)

    def seal_offset(self, index):
        """Where the entry of the pack at `index` starts in the seal: after the count, 40
        bytes an entry."""
        return 4 + 40 * index

    def sealed(self, index):
        """(size, SHA-256) of the pack at `index`, from the files."""
        name = self.game.packs[index]
        with open(os.path.join(self.game.packs_folder, name), "rb") as stream:
            data = stream.read()
        return len(data), hashlib.sha256(data).digest()

    def test_the_built_image_passes(self):
        self.assertIn("seal", check_pe.applicable_checks())
        self.assertEqual(check_pe.run(image(), check_pe.applicable_checks()),
                         {name: [] for name in check_pe.applicable_checks()})

    def test_seal_catches_changed_sha256(self):
        for index, name in enumerate(self.game.packs):
            with self.subTest(pack=name):
                pe = image()
                _, sha256 = self.sealed(index)
                at = self.seal_offset(index) + 8 + 31
                patch_resource_at(pe, pe_image.RT_RCDATA, pe_expected.SEAL_ID, at,
                                  sha256[31:], bytes([sha256[31] ^ 1]))
                self.assertOnlyFails(reparse(pe), "seal",
                                     f"the seal of {name} (pack {index + 1}): SHA-256",
                                     f"expected '{sha256.hex()}'")

    def test_seal_catches_changed_size(self):
        for index, name in enumerate(self.game.packs):
            with self.subTest(pack=name):
                pe = image()
                size, _ = self.sealed(index)
                patch_resource_at(pe, pe_image.RT_RCDATA, pe_expected.SEAL_ID,
                                  self.seal_offset(index), struct.pack("<Q", size),
                                  struct.pack("<Q", size + (1 << 32)))
                self.assertOnlyFails(reparse(pe), "seal",
                                     f"the seal of {name} (pack {index + 1}): size "
                                     f"{size + (1 << 32)}, expected {size}")

    def test_seal_catches_changed_count(self):
        count = len(self.game.packs)
        pe = image()
        patch_resource_at(pe, pe_image.RT_RCDATA, pe_expected.SEAL_ID, 0, struct.pack("<I", count),
                          struct.pack("<I", count - 1))
        self.assertOnlyFails(reparse(pe), "seal",
                             f"the seal's number of packs {count - 1}, expected {count}",
                             f"40 bytes behind its {count - 1} entries")

    def test_seal_catches_truncated_seal(self):
        count = len(self.game.packs)
        pe = image()
        for name_entry, lang_entry in leaves(pe, pe_image.RT_RCDATA):
            if name_entry.id == pe_expected.SEAL_ID:
                lang_entry.data.struct.Size -= 1
        self.assertOnlyFails(reparse(pe), "seal", f"ends at byte {4 + 40 * count - 1}, inside "
                             f"the SHA-256 of pack {count}")

    def test_seal_catches_other_language(self):
        pe = image()
        for name_entry, lang_entry in leaves(pe, pe_image.RT_RCDATA):
            if name_entry.id == pe_expected.SEAL_ID:
                lang_entry.struct.Name = 0x0409
        self.assertOnlyFails(reparse(pe), "seal", "RT_RCDATA 2006 in language 0x0409",
                             also=("resources",))

    def test_seal_catches_missing_seal(self):
        pe = image()
        for name_entry, _ in leaves(pe, pe_image.RT_RCDATA):
            if name_entry.id == pe_expected.SEAL_ID:
                name_entry.struct.Name = 2007
        self.assertOnlyFails(reparse(pe), "seal", "no RT_RCDATA 2006",
                             also=("resources", "pack_list"))

    def test_seal_catches_a_pack_changed_since_the_build(self):
        # The seal is computed from the files, so packs that are not those the image was built
        # with fail it; the first pack one byte longer, the last with a byte changed.
        folder = tempfile.mkdtemp(prefix="check_pe_test.")
        self.addCleanup(shutil.rmtree, folder)
        packs = os.path.join(folder, "packs")
        shutil.copytree(self.game.packs_folder, packs)
        first, last = self.game.packs[0], self.game.packs[-1]
        with open(os.path.join(packs, first), "ab") as stream:
            stream.write(b"\0")
        with open(os.path.join(packs, last), "r+b") as stream:
            byte = stream.read(1)
            stream.seek(0)
            stream.write(bytes([byte[0] ^ 0xFF]))
        self.use(dataclasses.replace(self.game, packs_folder=packs))
        size, _ = self.sealed(0)
        self.assertOnlyFails(image(), "seal", f"the seal of {first} (pack 1): size {size}, "
                             f"expected {size + 1}",
                             f"the seal of {last} (pack {len(self.game.packs)}): SHA-256")
        results = check_pe.run(image(), ["seal"])
        self.assertEqual(len(results["seal"]), 3, results["seal"])  # size and SHA-256, SHA-256

    def test_seal_catches_a_game_file_without_packs_folder(self):
        self.use(dataclasses.replace(self.game, packs_folder=None))
        self.assertOnlyFails(image(), "seal", "RT_RCDATA 2006 in language 0x0411 of "
                             f"{4 + 40 * len(self.game.packs)} bytes", "names no packs_folder",
                             also=("resources",))


class ResourceTable(unittest.TestCase):
    def table(self):
        return sorted(pe_expected.RESOURCE_TABLE, key=repr)

    def test_the_expected_table_passes(self):
        self.assertEqual(resource_checks.resource_table_problems(self.table()), [])

    def test_an_extra_resource_fails(self):
        problems = resource_checks.resource_table_problems(self.table() + [(23, 1, 0x0411)])
        self.assertEqual(problems, ["unexpected type 23 1 in language 0x0411"])

    def test_a_language_neutral_copy_fails(self):
        problems = resource_checks.resource_table_problems(
            self.table() + [(pe_image.RT_VERSION, 1, 0x0000)])
        self.assertEqual(problems, ["unexpected RT_VERSION 1 in language 0x0000 "
                                    "(language-neutral)"])

    def test_a_duplicate_fails(self):
        problems = resource_checks.resource_table_problems(
            self.table() + [(pe_image.RT_DIALOG, "PATCH", 0x0411)])
        self.assertEqual(problems, ["RT_DIALOG 'PATCH' in language 0x0411 appears twice"])

    def test_a_missing_resource_fails(self):
        problems = resource_checks.resource_table_problems(
            [key for key in self.table() if key[0] != pe_image.RT_MANIFEST])
        self.assertEqual(problems, ["RT_MANIFEST 1 in language 0x0409 is missing"])


class FieldsReader(unittest.TestCase):
    def test_reads_fields_in_order(self):
        fields = pe_image.Fields(b"\x01\x00\x02\x00\x00\x00O\x00K\x00\x00\x00\xff\xff"
                                 b"\x00\x00\x07\x00\x00\x00", "template")
        self.assertEqual(fields.u16("a"), 1)
        self.assertEqual(fields.u32("b"), 2)
        self.assertEqual(fields.sz("c"), "OK")
        self.assertEqual(fields.u16("d"), 0xFFFF)
        fields.align(4)
        self.assertEqual(fields.u32("e"), 7)
        self.assertEqual(fields.rest(), b"")

    def test_a_read_past_the_end_names_the_field(self):
        fields = pe_image.Fields(b"A\x00", "template")
        with self.assertRaisesRegex(pe_image.Truncated, "template ends at byte 2, inside title"):
            fields.sz("title")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--game"] and len(sys.argv) > 3:
        GAME_FILE = sys.argv[2]
        del sys.argv[1:3]
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    EXE = sys.argv.pop(1)
    # The cases that put faults into the default image know its bytes; those of a sealed
    # image, its seal.
    unittest.main(defaultTest=["SealedImage"] if GAME_FILE else
                  ["ChecksCatchFaults", "ResourceTable", "FieldsReader"])
