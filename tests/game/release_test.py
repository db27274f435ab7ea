#!/usr/bin/python3
"""The release folders, those a publisher uploads: the program and the sealed packs side by
side, and SHA256SUMS over them, which sha256sum -c passes and which a damaged copy of a pack
fails; and with previous_packs, the program, the deltas and the packs that an earlier release
reaches by none.

  release_test.py ReleaseScript
  release_test.py --tree TREE --game GAME.toml ReleaseFolder

ReleaseScript runs tools/game_file.py deltas, seal and release on their own, with a stand-in
for the program and packs of Japanese names: the folders release makes, again without the
files of an earlier release, and what deltas and release refuse. ReleaseFolder looks at
TREE/release/ and TREE/release-delta/, which the build of the target release made in the tree
built from GAME.toml.
"""

import hashlib
import os
import re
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
from harness import deltas
from harness.game import Game

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
GAME_FILE_TOOL = os.path.join(SOURCE, "tools", "game_file.py")
TEXTS = os.path.join(SOURCE, "update_patch", "base", "texts.toml")
SUMS = "SHA256SUMS"

# Packs of Japanese names, as a Linux file system holds them: UTF-8.
PACKS = {"シナリオ.pac": b"scenario " * 1000, "背景画像.pac": bytes(range(256)) * 300,
         "data.pac": b"d"}
# Two earlier releases: シナリオ.pac the same in both, a little changed (one delta);
# 背景画像.pac current in 1.0, changed in 1.1 (a delta); data.pac changed in 1.0, too small
# for a delta to be worth it, and missing from 1.1 (the full pack).
SCENARIO_1 = b"scenario " * 500 + b"SCENARIO" + b"scenario " * 499
RELEASES = {
    "releases/1.0": {"シナリオ.pac": SCENARIO_1, "背景画像.pac": PACKS["背景画像.pac"],
                     "data.pac": b"e"},
    "releases/1.1": {"シナリオ.pac": SCENARIO_1,
                     "背景画像.pac": bytes(range(256)) * 150 + bytes(256) +
                                     bytes(range(256)) * 149},
}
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


# Stand-ins for xdelta3 that make no good delta, each with the end of the one line that
# deltas shows for it; they decode as xdelta3 does.
ENCODERS = {
    "fails": ("print('xdelta3: out of memory', file=sys.stderr)\nsys.exit(1)",
              lambda base: "xdelta3 cannot make it: xdelta3: out of memory"),
    "writes_no_vcdiff": ("open(sys.argv[-1], 'wb').write(b'no VCDIFF stream')",
                         lambda base: re.compile(r"xdelta3 cannot decode it: .+")),
    # The delta from the base to itself.
    "encodes_another_file": ("os.execvp('xdelta3', ['xdelta3', *sys.argv[1:-2], sys.argv[-3], "
                             "sys.argv[-1]])",
                             lambda base: f"it gives other bytes than the pack's within bytes 0 "
                                          f"to {len(base)}"),
}
STAND_IN = """#!%s
import os
import sys
if sys.argv[1] != "-e":
    os.execvp("xdelta3", ["xdelta3", *sys.argv[1:]])
%s
"""


class ReleaseScript(ReleaseCheck):
    """game_file.py deltas, seal and release on their own."""

    def setUp(self):
        super().setUp()
        self.game_file = os.path.join(self.scratch, "game.toml")
        self.packs_folder = os.path.join(self.scratch, "packs")
        self.generated = os.path.join(self.scratch, "generated")
        self.deltas = os.path.join(self.generated, "deltas")
        self.program = os.path.join(self.scratch, "update_patch")
        self.folder = os.path.join(self.scratch, "release")
        self.delta_folder = self.folder + "-delta"
        os.mkdir(self.packs_folder)
        for name, data in PACKS.items():
            write_file(os.path.join(self.packs_folder, name), data)
        for folder, copies in RELEASES.items():
            os.makedirs(os.path.join(self.scratch, folder))
            for name, data in copies.items():
                write_file(os.path.join(self.scratch, folder, name), data)
        write_file(self.program, b"\x7fELF a stand-in for the program")
        os.chmod(self.program, 0o755)

    def write_game_file(self, packs_folder="packs", packs=tuple(PACKS), previous=()):
        text = GAME_FILE % ", ".join('"%s"' % name for name in packs)
        if packs_folder is not None:
            text += 'packs_folder = "%s"\n' % packs_folder
        if previous:
            text += "previous_packs = [%s]\n" % ", ".join('"%s"' % folder for folder in previous)
        write_file(self.game_file, text.encode())

    def tool(self, *arguments):
        return subprocess.run([sys.executable, GAME_FILE_TOOL, arguments[0], self.game_file,
                               TEXTS, *arguments[1:]], capture_output=True, text=True,
                              timeout=60)

    def copies(self, name):
        return [os.path.join(self.scratch, folder, name) for folder in RELEASES
                if name in RELEASES[folder]]

    def make_deltas(self, name, encoder=deltas.XDELTA3):
        """deltas for one pack and its earlier copies, as the build runs it."""
        return subprocess.run([sys.executable, GAME_FILE_TOOL, "deltas", encoder,
                               os.path.join(self.packs_folder, name), self.deltas,
                               *self.copies(name)], capture_output=True, text=True, timeout=60)

    def sealed(self, with_deltas=False):
        for name in PACKS if with_deltas else ():
            result = self.make_deltas(name)
            self.assertEqual((result.returncode, result.stderr), (0, ""), name)
        result = self.tool("seal", self.generated)
        self.assertEqual(result.returncode, 0, result.stderr)

    def release(self):
        return self.tool("release", os.path.join(self.generated, "game", "seal.bin"),
                         self.deltas, self.program, self.folder)

    def assertReleased(self, delta_files=None):
        """The release folder holds the program and every pack; with `delta_files`, (name,
        bytes) in order, the folder for earlier releases holds them and the program."""
        result = self.release()
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        beside = ["game.toml", "generated", "packs", "release", "releases", "update_patch"]
        if delta_files is not None:
            beside.append("release-delta")
        self.assertEqual(sorted(os.listdir(self.scratch)), sorted(beside),
                         "something was left beside the release folders")
        program = ("update_patch", read_file(self.program))
        for folder, files in ((self.folder, [program, *PACKS.items()]),
                              (self.delta_folder, [program, *(delta_files or ())])):
            if folder == self.delta_folder and delta_files is None:
                continue
            self.assertEqual(sorted(os.listdir(folder)), sorted([SUMS, *dict(files)]))
            for name, data in files:
                self.assertEqual(read_file(os.path.join(folder, name)), data, name)
            self.assertEqual(read_file(os.path.join(folder, SUMS)), sums_of(files))
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(folder, "update_patch")).st_mode),
                             0o755, "the program is no longer executable")

    def assertRefused(self, result, line):
        self.assertEqual((result.returncode, result.stderr), (1, line + "\n"))
        for folder in (self.folder, self.delta_folder):
            self.assertFalse(os.path.exists(folder), "a release folder is left")
            self.assertFalse(os.path.exists(folder + ".tmp"), "a half-made folder is left")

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

    def test_deltas_beside_the_program(self):
        """The folder for earlier releases: the deltas, in the seal with both forms of their
        names, and the pack that one release lacks and the other reaches by no delta; again
        without the files of an earlier release."""
        self.write_game_file(previous=RELEASES)
        self.sealed(with_deltas=True)
        scenario, background, data = PACKS
        made = [(scenario, RELEASES["releases/1.0"][scenario]),
                (background, RELEASES["releases/1.1"][background])]
        delta_files = [(data, PACKS[data])]
        sealed = []
        for name, base in made:
            delta = deltas.delta_name(name, base)
            path = os.path.join(self.deltas, delta)
            base_path = os.path.join(self.scratch, "base")
            write_file(base_path, base)
            self.assertEqual(deltas.decoded(base_path, path), PACKS[name], delta)
            delta_files.append((delta, read_file(path)))
            sealed.append((list(PACKS).index(name), base, read_file(path), delta))
        os.remove(os.path.join(self.scratch, "base"))
        self.assertEqual(read_file(os.path.join(self.generated, "game", "seal.bin")),
                         deltas.seal(list(PACKS.values()), sealed))
        self.assertReleased(delta_files)
        write_file(os.path.join(self.delta_folder, "old.pac.0123456789abcdef.vcdiff"), b"old")
        os.makedirs(os.path.join(self.delta_folder + ".tmp", "half"))
        self.assertReleased(delta_files)
        self.assertChecksAndFailsDamaged(self.delta_folder, dict(delta_files))

    def test_no_folder_for_earlier_releases_without_previous_packs(self):
        self.write_game_file(previous=RELEASES)
        self.sealed(with_deltas=True)
        self.assertEqual(self.release().returncode, 0)
        self.assertTrue(os.path.exists(self.delta_folder))
        self.write_game_file()
        self.sealed()
        self.assertReleased()

    def test_delta_changed_after_the_seal(self):
        self.write_game_file(previous=RELEASES)
        self.sealed(with_deltas=True)
        path = os.path.join(self.deltas, deltas.delta_name(
            "背景画像.pac", RELEASES["releases/1.1"]["背景画像.pac"]))
        write_file(path, DAMAGES[0].apply(read_file(path)))
        self.assertRefused(self.release(),
                           f'{self.game_file}: previous_packs: the delta "{path}" changed after '
                           f'the program was sealed with it; build release again')

    def test_delta_that_xdelta3_makes_wrong(self):
        """A delta that xdelta3 cannot make, or that does not give the pack, fails deltas
        with one line naming the pack and the base, and leaves no delta and no manifest."""
        name = "シナリオ.pac"
        base = self.copies(name)[0]
        for encoder, (body, end) in ENCODERS.items():
            with self.subTest(encoder):
                stand_in = os.path.join(self.scratch, encoder)
                write_file(stand_in, (STAND_IN % (sys.executable, body)).encode())
                os.chmod(stand_in, 0o755)
                result = self.make_deltas(name, stand_in)
                self.assertEqual(result.returncode, 1, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                begin = (f'deltas: the delta of "{self.packs_folder}/{name}" from "{base}": ')
                self.assertTrue(lines[0].startswith(begin), lines[0])
                expected = end(read_file(base))
                if isinstance(expected, re.Pattern):
                    self.assertRegex(lines[0][len(begin):], expected)
                else:
                    self.assertEqual(lines[0][len(begin):], expected)
                self.assertEqual(os.listdir(self.deltas), [])

    def test_pack_changed_after_the_seal(self):
        self.write_game_file()
        self.sealed()
        self.assertReleased()
        write_file(os.path.join(self.packs_folder, "背景画像.pac"), b"changed since")
        self.assertRefused(self.release(),
                           f'{self.game_file}: packs_folder: the pack '
                           f'"{self.packs_folder}/背景画像.pac" changed after the program was '
                           f'sealed with it; build release again')

    def test_pack_changed_after_its_deltas(self):
        self.write_game_file(previous=RELEASES)
        self.sealed(with_deltas=True)
        write_file(os.path.join(self.packs_folder, "data.pac"), b"changed since")
        result = self.tool("seal", self.generated)
        self.assertEqual((result.returncode, result.stderr),
                         (1, f'{self.game_file}: previous_packs: the deltas of "data.pac" were '
                             f'made from other packs than those there are now; build again\n'))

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

    def test_folder_for_earlier_releases(self):
        """release-delta/: each delta gives its pack from an earlier copy; every copy that
        differs from the pack has one, unless xdelta3's would not be smaller than half of the
        pack; and the full pack is there when some release lacks the pack or reaches it by
        no delta, and only then. Without previous_packs there is no such folder."""
        game = Game.from_file(self.game)
        folder = os.path.join(self.tree, "release-delta")
        if not game.previous_packs:
            self.assertFalse(os.path.exists(folder), f"{self.game} names no previous_packs")
            return
        program = next(name for name in ("update_patch.exe", "update_patch")
                       if os.path.exists(os.path.join(self.tree, "update_patch", name)))
        packs = game.sealed_packs()
        whole, made = [], []
        for name in game.packs:
            copies = game.earlier_copies(name)
            reached = len(copies) == len(game.previous_packs)
            bases = {}
            for path, base in copies.items():
                if base != packs[name]:
                    bases.setdefault(hashlib.sha256(base).digest(), path)
            for _, path in sorted(bases.items()):
                delta = os.path.join(folder, deltas.delta_name(name, copies[path]))
                if os.path.exists(delta):
                    self.assertEqual(deltas.decoded(path, delta), packs[name], delta)
                    made.append((os.path.basename(delta), read_file(delta)))
                else:
                    self.assertTrue(deltas.dropped(path, os.path.join(game.packs_folder, name)),
                                    f"no delta from {path}")
                    reached = False
            if not reached:
                whole.append((name, packs[name]))
        files = [(program, read_file(os.path.join(self.tree, "update_patch", program))),
                 *whole, *made]
        self.assertEqual(sorted(os.listdir(folder)), sorted([SUMS, *dict(files)]))
        for name, data in files:
            self.assertEqual(read_file(os.path.join(folder, name)), data, name)
        self.assertEqual(read_file(os.path.join(folder, SUMS)), sums_of(files))
        self.assertChecksAndFailsDamaged(folder, dict(files[1:]))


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
