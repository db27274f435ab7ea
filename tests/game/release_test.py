#!/usr/bin/python3
"""The release folder, the one a publisher uploads: the program and the sealed packs side by
side, and SHA256SUMS over them, which sha256sum -c passes and which a damaged copy of a pack
fails.

  release_test.py ReleaseScript
  release_test.py --tree TREE --game GAME.toml ReleaseFolder

ReleaseScript runs tools/game_file.py release on its own, with a stand-in for the program and
packs of Japanese names: the folder it makes, again without the files of an earlier release,
and what it refuses. ReleaseFolder looks at TREE/release/, which the build of the target
release made in the tree built from GAME.toml.
"""

import hashlib
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

try:
    from harness.damage import DAMAGES
except ModuleNotFoundError as missing:
    if missing.name != "harness":
        raise
    sys.exit("%s: put tests/ of the source tree on PYTHONPATH, as ctest does" % missing)
from harness.game import Game

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
GAME_FILE_TOOL = os.path.join(SOURCE, "tools", "game_file.py")
TEXTS = os.path.join(SOURCE, "update_patch", "base", "texts.toml")
SUMS = "SHA256SUMS"

# Packs of Japanese names, as a Linux file system holds them: UTF-8.
PACKS = {"シナリオ.pac": b"scenario " * 1000, "背景画像.pac": bytes(range(256)) * 300,
         "data.pac": b"d"}
GAME_FILE = """title = "ルナフェリオ"
brand = "Quenlith"
product = "larkvane"
packs = [%s]
file_version = "1.2.0.0"
product_version = "1.0.1.0"
"""


def read_file(path):
    with open(path, "rb") as stream:
        return stream.read()


def write_file(path, data):
    with open(path, "wb") as stream:
        stream.write(data)


def sums_of(files):
    """SHA256SUMS as sha256sum writes it for `files`, (name, bytes) in order."""
    return b"".join(hashlib.sha256(data).hexdigest().encode() + b"  " + name.encode() + b"\n"
                    for name, data in files)


def sha256sum_check(folder):
    return subprocess.run(["sha256sum", "-c", SUMS], cwd=folder, capture_output=True,
                          timeout=60)


class ReleaseCheck(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="update_patch-release.")
        self.addCleanup(shutil.rmtree, self.scratch)

    def assertChecksAndFailsDamaged(self, folder, packs):
        """sha256sum -c passes in `folder`, and fails on a copy with each damage of each
        pack, naming that pack."""
        passed = sha256sum_check(folder)
        self.assertEqual(passed.returncode, 0, passed.stdout + passed.stderr)
        for damage in DAMAGES:
            for name in packs:
                with self.subTest(damage=damage.name, pack=name):
                    copy = os.path.join(self.scratch, "copy")
                    shutil.rmtree(copy, ignore_errors=True)
                    shutil.copytree(folder, copy)
                    damaged = damage.apply(read_file(os.path.join(copy, name)))
                    if damaged is None:
                        os.remove(os.path.join(copy, name))
                    else:
                        write_file(os.path.join(copy, name), damaged)
                    failed = sha256sum_check(copy)
                    self.assertNotEqual(failed.returncode, 0, failed.stdout)
                    self.assertIn(name.encode() + b": FAILED", failed.stdout)


class ReleaseScript(ReleaseCheck):
    """game_file.py release on its own."""

    def setUp(self):
        super().setUp()
        self.game_file = os.path.join(self.scratch, "game.toml")
        self.packs_folder = os.path.join(self.scratch, "packs")
        self.generated = os.path.join(self.scratch, "generated")
        self.program = os.path.join(self.scratch, "update_patch")
        self.folder = os.path.join(self.scratch, "release")
        os.mkdir(self.packs_folder)
        for name, data in PACKS.items():
            write_file(os.path.join(self.packs_folder, name), data)
        write_file(self.program, b"\x7fELF a stand-in for the program")
        os.chmod(self.program, 0o755)

    def write_game_file(self, packs_folder="packs", packs=tuple(PACKS)):
        text = GAME_FILE % ", ".join('"%s"' % name for name in packs)
        if packs_folder is not None:
            text += 'packs_folder = "%s"\n' % packs_folder
        write_file(self.game_file, text.encode())

    def tool(self, *arguments):
        return subprocess.run([sys.executable, GAME_FILE_TOOL, arguments[0], self.game_file,
                               TEXTS, *arguments[1:]], capture_output=True, text=True,
                              timeout=60)

    def sealed(self):
        result = self.tool("seal", self.generated)
        self.assertEqual(result.returncode, 0, result.stderr)

    def release(self):
        return self.tool("release", os.path.join(self.generated, "game", "seal.bin"),
                         self.program, self.folder)

    def assertReleased(self):
        result = self.release()
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(sorted(os.listdir(self.scratch)),
                         ["game.toml", "generated", "packs", "release", "update_patch"],
                         "something was left beside the release folder")
        self.assertEqual(sorted(os.listdir(self.folder)),
                         sorted(["update_patch", SUMS, *PACKS]))
        files = [("update_patch", read_file(self.program)), *PACKS.items()]
        for name, data in files:
            self.assertEqual(read_file(os.path.join(self.folder, name)), data, name)
        self.assertEqual(read_file(os.path.join(self.folder, SUMS)), sums_of(files))
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.folder, "update_patch")).st_mode),
                         0o755, "the program is no longer executable")

    def assertRefused(self, result, line):
        self.assertEqual((result.returncode, result.stderr), (1, line + "\n"))
        self.assertFalse(os.path.exists(self.folder), "a release folder is left")
        self.assertFalse(os.path.exists(self.folder + ".tmp"), "a half-made folder is left")

    def test_japanese_packs_beside_the_program(self):
        self.write_game_file()
        self.sealed()
        self.assertReleased()
        self.assertChecksAndFailsDamaged(self.folder, PACKS)

    def test_made_anew_without_the_files_of_an_earlier_release(self):
        self.write_game_file()
        self.sealed()
        self.assertReleased()
        write_file(os.path.join(self.folder, "old.pac"), b"of an earlier release")
        write_file(os.path.join(self.folder, "シナリオ.pac"), b"changed in the folder")
        os.makedirs(os.path.join(self.folder + ".tmp", "half"))
        self.assertReleased()

    def test_pack_changed_after_the_seal(self):
        self.write_game_file()
        self.sealed()
        self.assertReleased()
        write_file(os.path.join(self.packs_folder, "背景画像.pac"), b"changed since")
        self.assertRefused(self.release(),
                           f'{self.game_file}: packs_folder: the pack '
                           f'"{self.packs_folder}/背景画像.pac" changed after the program was '
                           f'sealed with it; build release again')

    def test_pack_named_as_the_list_of_sums(self):
        write_file(os.path.join(self.packs_folder, "sha256sums"), b"a pack")
        self.write_game_file(packs=("data.pac", "sha256sums"))
        self.sealed()
        self.assertRefused(self.release(),
                           f'{self.game_file}: packs: "sha256sums" is the name of SHA256SUMS in '
                           f'the release folder; Windows compares file names without regard to '
                           f'case')

    def test_without_packs_folder(self):
        self.write_game_file()
        self.sealed()
        self.assertReleased()
        self.write_game_file(packs_folder=None)
        self.sealed()
        self.assertRefused(self.release(),
                           f"{self.game_file}: packs_folder: the game file names no "
                           f"packs_folder, so there are no sealed packs for a release folder")


class ReleaseFolder(ReleaseCheck):
    """TREE/release/, made by the build of the target release."""
    tree = None
    game = None

    def test_release_folder(self):
        game = Game.from_file(self.game)
        program = next(name for name in ("update_patch.exe", "update_patch")
                       if os.path.exists(os.path.join(self.tree, "update_patch", name)))
        folder = os.path.join(self.tree, "release")
        packs = game.sealed_packs()
        self.assertEqual(sorted(os.listdir(folder)), sorted([program, SUMS, *packs]))
        files = [(program, read_file(os.path.join(self.tree, "update_patch", program))),
                 *((name, packs[name]) for name in game.packs)]
        for name, data in files:
            self.assertEqual(read_file(os.path.join(folder, name)), data, name)
        self.assertEqual(read_file(os.path.join(folder, SUMS)), sums_of(files))
        self.assertChecksAndFailsDamaged(folder, packs)


def main(argv):
    arguments = argv[1:]
    for option in ("--tree", "--game"):
        if option in arguments:
            at = arguments.index(option)
            setattr(ReleaseFolder, option[2:], os.path.abspath(arguments[at + 1]))
            del arguments[at:at + 2]
    if "ReleaseFolder" in arguments and not (ReleaseFolder.tree and ReleaseFolder.game):
        sys.exit("ReleaseFolder needs --tree and --game")
    unittest.main(argv=argv[:1] + arguments, verbosity=2)


if __name__ == "__main__":
    main(sys.argv)
