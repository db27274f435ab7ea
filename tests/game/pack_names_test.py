#!/usr/bin/python3
"""The pack list in both of its forms, as the generator writes it for the C++ sources
(tools/game_file.py generate): code page 932 for the pack list resource and the install record,
UTF-8 for the names a Linux file system knows the packs by.

Usage: pack_names_test.py [unittest options]

The header is compiled and its arrays printed, so the test sees the bytes a compiler makes of
them: a 0x5C second byte of a code page 932 character is a backslash to a C string too.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tools")
TEXTS = os.path.join(TOOLS, os.pardir, "update_patch", "base", "texts.toml")

# Prints the two lists of game/pack_list.h as the Linux program holds them, in one array, a
# line each in hexadecimal, and the array of each macro of its own, a line each.
PRINTER = r"""
#include <cstdio>
#include "game/pack_list.h"
static const unsigned char kLists[] = PACK_LISTS_BYTES;
static const unsigned char kList[] = PACK_LIST_BYTES;
static const unsigned char kFileNames[] = PACK_FILE_NAMES_BYTES;
static void Print(const unsigned char* bytes, unsigned long size) {
  for (unsigned long i = 0; i < size; ++i) std::printf("%02x", bytes[i]);
  std::printf("\n");
}
int main() {
  Print(kLists, PACK_LIST_SIZE);
  Print(kLists + PACK_LIST_SIZE, sizeof kLists - PACK_LIST_SIZE);
  Print(kList, sizeof kList);
  Print(kFileNames, sizeof kFileNames);
}
"""

# name: its code page 932 bytes
NAMES = {
    "ソース.pac": b"\x83\x5c\x81\x5b\x83\x58.pac",  # ソ ends in 0x5C
    "表示データ": b"\x95\x5c\x8e\xa6\x83\x66\x81\x5b\x83\x5e",  # 表 too; no extension
    "ｿｰｽ.pac": b"\xbf\xb0\xbd.pac",  # half-width kana, a byte each
    "data.pac": b"data.pac",  # ASCII: the same in both forms
}


class PackNamesTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="update_patch-pack-names.")
        self.addCleanup(shutil.rmtree, self.folder)

    def compiled_lists(self, names):
        """The bytes of the two arrays that the generated header gives a C++ compiler."""
        game_path = os.path.join(self.folder, "game.toml")
        with open(game_path, "w", encoding="utf-8") as stream:
            stream.write('title = "テスト"\nbrand = "Brand"\nproduct = "game"\n'
                         'file_version = "1.0.0.0"\nproduct_version = "1.0.0.0"\n'
                         "packs = [%s]\n" % ", ".join('"%s"' % name for name in names))
        generated = os.path.join(self.folder, "generated")
        subprocess.run([sys.executable, os.path.join(TOOLS, "game_file.py"), "generate",
                        game_path, TEXTS, generated], check=True)
        printer = os.path.join(self.folder, "printer.cpp")
        with open(printer, "w") as stream:
            stream.write(PRINTER)
        program = os.path.join(self.folder, "printer")
        subprocess.run(["c++", "-I", generated, printer, "-o", program], check=True)
        lines = subprocess.run([program], capture_output=True, check=True).stdout.split()
        return [bytes.fromhex(line.decode()) for line in lines]

    def test_each_name_in_code_page_932_and_in_utf_8(self):
        names = list(NAMES)
        listed, file_names, list_alone, file_names_alone = self.compiled_lists(names)
        self.assertEqual(listed, b"".join(NAMES[name] + b"\0" for name in names) + b"\0\0")
        self.assertEqual(file_names,
                         b"".join(name.encode("utf-8") + b"\0" for name in names) + b"\0\0")
        self.assertEqual(list_alone, listed)
        self.assertEqual(file_names_alone, file_names)


if __name__ == "__main__":
    unittest.main()
