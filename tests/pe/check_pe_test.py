#!/usr/bin/python3
"""Each check of check_pe.py fails on a copy of the built .exe with one fault put in.

Usage: check_pe_test.py EXE [unittest options]
"""

import os
import sys
import unittest

import pefile

# Nothing written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_pe  # noqa: E402

EXE = None


def image():
    return pefile.PE(EXE)


def reparse(pe):
    """The image written out with its changes and read again, as the checks would see a file."""
    return pefile.PE(data=pe.write())


def leaves(pe, type_id):
    """(name entry, language entry) for every resource of that type."""
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if type_entry.id == type_id:
            for name_entry in type_entry.directory.entries:
                for lang_entry in name_entry.directory.entries:
                    yield name_entry, lang_entry


def patch_resource_data(pe, type_id, old, new):
    assert len(old) == len(new)
    for _, lang_entry in leaves(pe, type_id):
        data = lang_entry.data.struct
        offset = pe.get_offset_from_rva(data.OffsetToData)
        found = pe.__data__[offset:offset + data.Size].find(old)
        if found >= 0:
            pe.set_bytes_at_offset(offset + found, new)
            return
    raise AssertionError(f"{old!r} not found in resources of type {type_id}")


class ChecksCatchFaults(unittest.TestCase):
    def assertOnlyFails(self, pe, name, *expected_words):
        """The named check fails with a message holding each word; the others still pass."""
        results = check_pe.run(pe, list(check_pe.CHECKS))
        self.assertTrue(results[name], f"{name} passed a faulty image")
        message = "\n".join(results[name])
        for word in expected_words:
            self.assertIn(word, message)
        for other, problems in results.items():
            if other != name:
                self.assertEqual(problems, [], f"{other} failed too")

    def test_the_built_image_passes(self):
        self.assertEqual(check_pe.run(image(), list(check_pe.CHECKS)),
                         {name: [] for name in check_pe.CHECKS})

    def test_format_catches_x64_machine(self):
        pe = image()
        pe.FILE_HEADER.Machine = 0x8664
        self.assertOnlyFails(reparse(pe), "format", "0x8664")

    def test_format_catches_console_subsystem(self):
        pe = image()
        pe.OPTIONAL_HEADER.Subsystem = 3
        self.assertOnlyFails(reparse(pe), "format", "subsystem 3")

    def test_strings_catches_changed_text(self):
        pe = image()
        patch_resource_data(pe, check_pe.RT_STRING, "Quenlith".encode("utf-16-le"),
                            "Quenlitx".encode("utf-16-le"))
        self.assertOnlyFails(reparse(pe), "strings", "2003", "'Quenlitx'")

    def test_strings_catches_changed_japanese_text(self):
        pe = image()
        patch_resource_data(pe, check_pe.RT_STRING, "下さい".encode("utf-16-le"),
                            "くさい".encode("utf-16-le"))
        self.assertOnlyFails(reparse(pe), "strings", "2002", "くさい")

    def test_strings_catches_other_language(self):
        pe = image()
        for _, lang_entry in leaves(pe, check_pe.RT_STRING):
            lang_entry.struct.Name = 0x0409
        self.assertOnlyFails(reparse(pe), "strings", "0x0409", "not in language 0x0411")

    def test_strings_catches_other_ids(self):
        pe = image()
        for name_entry, _ in leaves(pe, check_pe.RT_STRING):
            name_entry.struct.Name += 1
        self.assertOnlyFails(reparse(pe), "strings", "string 2001 is missing",
                             "unexpected string 2017")

    def test_strings_catches_overlong_count(self):
        pe = image()
        patch_resource_data(pe, check_pe.RT_STRING, b"\x08\x00" + "larkvane".encode("utf-16-le"),
                            b"\x09\x00" + "larkvane".encode("utf-16-le"))
        self.assertOnlyFails(reparse(pe), "strings", "string 2004")

    def test_pack_list_catches_changed_byte(self):
        pe = image()
        patch_resource_data(pe, check_pe.RT_RCDATA, b"data.pac", b"data.pak")
        self.assertOnlyFails(reparse(pe), "pack_list", "data.pak")

    def test_pack_list_catches_missing_last_nul(self):
        pe = image()
        for _, lang_entry in leaves(pe, check_pe.RT_RCDATA):
            lang_entry.data.struct.Size -= 1
        self.assertOnlyFails(reparse(pe), "pack_list", "28 bytes")

    def test_pack_list_catches_other_language(self):
        pe = image()
        for _, lang_entry in leaves(pe, check_pe.RT_RCDATA):
            lang_entry.struct.Name = 0
        self.assertOnlyFails(reparse(pe), "pack_list", "language 0x0000")

    def test_imports_catch_runtime_dll(self):
        pe = image()
        for entry in pe.DIRECTORY_ENTRY_IMPORT:
            if entry.dll.lower() == b"msvcrt.dll":
                pe.set_bytes_at_rva(entry.struct.Name, b"libgcc.dll")
        self.assertOnlyFails(reparse(pe), "imports", "libgcc.dll")


class FieldsReader(unittest.TestCase):
    def test_reads_fields_in_order(self):
        fields = check_pe.Fields(b"\x01\x00\x02\x00\x00\x00O\x00K\x00\x00\x00\xff\xff"
                                 b"\x00\x00\x07\x00\x00\x00", "template")
        self.assertEqual(fields.u16("a"), 1)
        self.assertEqual(fields.u32("b"), 2)
        self.assertEqual(fields.sz("c"), "OK")
        self.assertEqual(fields.u16("d"), 0xFFFF)
        fields.align(4)
        self.assertEqual(fields.u32("e"), 7)
        self.assertEqual(fields.rest(), b"")

    def test_a_read_past_the_end_names_the_field(self):
        fields = check_pe.Fields(b"A\x00", "template")
        with self.assertRaisesRegex(check_pe.Truncated, "template ends at byte 2, inside title"):
            fields.sz("title")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    EXE = sys.argv.pop(1)
    unittest.main()
