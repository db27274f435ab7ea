#!/usr/bin/python3
"""The release folders, those a publisher uploads: the program and the sealed packs side by
side, and SHA256SUMS over them, which sha256sum -c passes and which a damaged copy of a pack
fails; and with previous_packs, the program, the deltas and the packs that an earlier release
reaches by none; the archive of each, which unzip, bsdtar and 7z extract whole, Japanese names
too; and the program signed, with UPDATE_PATCH_SIGN.

  release_test.py ReleaseScript
  release_test.py --tree TREE --game GAME.toml [--keys KEYS] ReleaseFolder
  release_test.py --tree TREE --game GAME.toml SignedRelease
  release_test.py --tree TREE --game GAME.toml --keys KEYS SignedTree

ReleaseScript runs tools/game_file.py deltas, seal, release and release-check on their own,
with a stand-in for the program and packs of Japanese names: the folders and archives release
makes, again without the files of an earlier release, what deltas and release refuse, and the
check that tells a folder changed since. ReleaseFolder looks at TREE/release/,
TREE/release-delta/ and their archives, which the build of the target release made in the
tree built from GAME.toml; with KEYS, the program there is signed by the keys in KEYS
(harness.keys). SignedRelease signs the program of the unsigned Windows tree TREE with
throwaway keys, and refuses what must be refused. SignedTree builds the tree that
signed_build.py built with KEYS again, damaged and with a failing command.
"""

import dataclasses
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import pefile

try:
    from harness.damage import DAMAGES
except ModuleNotFoundError as missing:
    if missing.name != "harness":
        raise
    sys.exit("%s: put tests/ of the source tree on PYTHONPATH, as ctest does" % missing)
from harness import archives, deltas
from harness.game import Game
from harness.keys import Keys

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
TOOLS = os.path.join(SOURCE, "tools")
GAME_FILE_TOOL = os.path.join(TOOLS, "game_file.py")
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


def folder_files(folder):
    return {name: read_file(os.path.join(folder, name)) for name in os.listdir(folder)}


def archive_of(place, game, suffix=""):
    """The archive in `place` of the release folder with `suffix`, "" or "-delta"."""
    return os.path.join(place, f"{game.product}-{game.product_version}{suffix}.zip")


class ReleaseCheck(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="update_patch-release.")
        self.addCleanup(shutil.rmtree, self.scratch)

    def assertArchived(self, archive, files):
        """unzip, bsdtar and 7z each extract exactly `files` ({name: bytes}) from `archive`,
        whose names stand in code page 932 with their UTF-8 form beside."""
        self.assertEqual(archives.name_problems(archive), [])
        for extractor in archives.EXTRACTORS:
            with self.subTest(extractor=extractor.name):
                into = os.path.join(self.scratch, "extracted-" + extractor.name)
                shutil.rmtree(into, ignore_errors=True)
                found = archives.extracted(extractor, archive, into)
                self.assertEqual(sorted(found), sorted(files))
                for name, data in files.items():
                    self.assertEqual(found[name], data, name)
                shutil.rmtree(into)

    def assertReleaseFolder(self, folder, files, archive):
        """`folder` holds exactly `files`, (name, bytes) in order, and SHA256SUMS over them;
        `archive` extracts to it."""
        self.assertEqual(sorted(os.listdir(folder)), sorted([SUMS, *dict(files)]))
        for name, data in files:
            self.assertEqual(read_file(os.path.join(folder, name)), data, name)
        self.assertEqual(read_file(os.path.join(folder, SUMS)), sums_of(files))
        self.assertArchived(archive, folder_files(folder))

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
        self.manifest = os.path.join(self.scratch, "release.json")
        self.archive = os.path.join(self.scratch, "larkvane-1.0.1.0.zip")
        self.delta_archive = os.path.join(self.scratch, "larkvane-1.0.1.0-delta.zip")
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

    def release(self, environment=None):
        return subprocess.run([sys.executable, GAME_FILE_TOOL, "release", self.game_file, TEXTS,
                               os.path.join(self.generated, "game", "seal.bin"), self.deltas,
                               self.program, self.folder, self.manifest], capture_output=True,
                              text=True, timeout=60, env=environment)

    def assertReleased(self, delta_files=None):
        """The release folder holds the program and every pack; with `delta_files`, (name,
        bytes) in order, the folder for earlier releases holds them and the program; beside
        each its archive, and the record of what was made."""
        result = self.release()
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        beside = ["game.toml", "generated", "packs", "release", "releases", "update_patch",
                  "release.json", os.path.basename(self.archive)]
        if delta_files is not None:
            beside += ["release-delta", os.path.basename(self.delta_archive)]
        self.assertEqual(sorted(os.listdir(self.scratch)), sorted(beside),
                         "something was left beside the release folders")
        program = ("update_patch", read_file(self.program))
        for folder, archive, files in (
                (self.folder, self.archive, [program, *PACKS.items()]),
                (self.delta_folder, self.delta_archive, [program, *(delta_files or ())])):
            if folder == self.delta_folder and delta_files is None:
                continue
            self.assertReleaseFolder(folder, files, archive)
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(folder, "update_patch")).st_mode),
                             0o755, "the program is no longer executable")

    def assertRefused(self, result, line):
        self.assertEqual((result.returncode, result.stderr), (1, line + "\n"))
        for folder in (self.folder, self.delta_folder):
            self.assertFalse(os.path.exists(folder), "a release folder is left")
            self.assertFalse(os.path.exists(folder + ".tmp"), "a half-made folder is left")
        for made in (self.archive, self.delta_archive, self.manifest):
            self.assertFalse(os.path.exists(made), made + " is left")
            self.assertFalse(os.path.exists(made + ".tmp"), made + ".tmp is left")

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

    def test_archives_of_one_folder_identical(self):
        """Each release makes the same archives of the same files, copied anew at another
        time; and with ZIP64's fields, which files of 4 GiB take, they extract the same."""
        self.write_game_file(previous=RELEASES)
        self.sealed(with_deltas=True)
        self.assertEqual(self.release().returncode, 0)
        first = [read_file(path) for path in (self.archive, self.delta_archive)]
        os.utime(self.program, (1_000_000_000, 1_000_000_000))
        self.assertEqual(self.release().returncode, 0)
        self.assertEqual([read_file(path) for path in (self.archive, self.delta_archive)],
                         first)
        sys.path.insert(0, TOOLS)
        import zip_archive
        large = os.path.join(self.scratch, "zip64.zip")
        files = folder_files(self.folder)
        zip_archive.write(large, [(name, os.path.join(self.folder, name)) for name in files],
                          zip64_from=1)
        self.assertArchived(large, files)

    def test_folders_checked_against_what_was_made(self):
        """release-check leaves its state alone while the folders and archives are as made,
        and writes it anew, with a line that says why, for each file changed (also with its
        old time put back), removed or added, and for signing set since."""
        self.write_game_file(previous=RELEASES)
        self.sealed(with_deltas=True)
        state = os.path.join(self.scratch, "state")
        pack = os.path.join(self.folder, "シナリオ.pac")
        delta_pack = os.path.join(self.delta_folder, "data.pac")

        def changed_in_place(path):
            found = os.stat(path)
            write_file(path, b"X" + read_file(path)[1:])
            os.utime(path, ns=(found.st_atime_ns, found.st_mtime_ns))

        damages = [
            ("changed", lambda: write_file(pack, b"other bytes"), f"{pack} changed"),
            ("changed_with_its_old_time", lambda: changed_in_place(pack), f"{pack} changed"),
            ("removed", lambda: os.remove(delta_pack), f"{delta_pack} was removed"),
            ("added", lambda: write_file(os.path.join(self.folder, "stray.pac"), b"stray"),
             f"{os.path.join(self.folder, 'stray.pac')} was added to the folder"),
            ("archive_changed", lambda: write_file(self.archive, b"PK"), f"{self.archive} changed"),
            ("folder_removed", lambda: shutil.rmtree(self.delta_folder),
             f"{self.delta_folder} was removed"),
        ]

        def check(environment=None):
            return subprocess.run([sys.executable, GAME_FILE_TOOL, "release-check",
                                   self.manifest, state], capture_output=True, text=True,
                                  timeout=60, env=environment)

        for name, damage, why in damages:
            with self.subTest(name):
                self.assertEqual(self.release().returncode, 0)
                self.assertEqual(check().returncode, 0)
                written = os.stat(state).st_mtime_ns
                passed = check()
                self.assertEqual((passed.returncode, passed.stdout, passed.stderr), (0, "", ""))
                self.assertEqual(os.stat(state).st_mtime_ns, written, "written anew")
                damage()
                found = check()
                self.assertEqual((found.returncode, found.stdout), (
                    0, f"release: {why} since the release folders were made; making them "
                       f"anew\n"))
                self.assertNotEqual(os.stat(state).st_mtime_ns, written, "not written anew")
        self.assertEqual(self.release().returncode, 0)
        # The stand-in is no Windows image, so signing comes and goes without remaking.
        self.assertEqual(check(dict(os.environ, UPDATE_PATCH_SIGN="x {in} {out}")).stdout, "")

    def test_sums_checked_last(self):
        """sha256sum -c runs in each folder as made; when it fails, the target fails with its
        line and leaves nothing."""
        self.write_game_file(previous=RELEASES)
        self.sealed(with_deltas=True)
        stand_ins = os.path.join(self.scratch, "bin")
        os.mkdir(stand_ins)
        log = os.path.join(self.scratch, "checked")
        write_file(os.path.join(stand_ins, "sha256sum"),
                   f"#!/bin/sh\npwd >> {log}\necho 'data.pac: FAILED'\nexit 1\n".encode())
        os.chmod(os.path.join(stand_ins, "sha256sum"), 0o755)
        environment = dict(os.environ, PATH=stand_ins + os.pathsep + os.environ["PATH"])
        self.assertRefused(self.release(environment),
                           f"release: sha256sum -c fails in {self.folder}: data.pac: FAILED")
        self.assertEqual(read_file(log).decode(), self.folder + "\n")
        os.remove(log)
        write_file(os.path.join(stand_ins, "sha256sum"),
                   f"#!/bin/sh\npwd >> {log}\nexec /usr/bin/sha256sum \"$@\"\n".encode())
        self.assertEqual(self.release(environment).returncode, 0)
        self.assertEqual(read_file(log).decode(), f"{self.folder}\n{self.delta_folder}\n")

    def test_linux_program_ships_unsigned(self):
        """UPDATE_PATCH_SIGN set for a Linux tree: the release says that its program is no
        Windows image and ships it as built."""
        self.write_game_file()
        self.sealed()
        result = self.release(dict(os.environ, UPDATE_PATCH_SIGN="false {in} {out}"))
        self.assertEqual((result.returncode, result.stdout, result.stderr), (
            0, "release: UPDATE_PATCH_SIGN is set, but update_patch is no Windows image; it "
               "ships unsigned\n", ""))
        self.assertEqual(read_file(os.path.join(self.folder, "update_patch")),
                         read_file(self.program))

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


def osslsigncode(*arguments):
    return subprocess.run(["osslsigncode", *arguments], capture_output=True, text=True,
                          timeout=120)


def differing_offsets(first, second):
    return [at for at, (a, b) in enumerate(zip(first, second)) if a != b]


class SigningCheck(ReleaseCheck):
    def assertSignedFrom(self, signed, built, ca):
        """`signed` is the image `built` signed by a key the CA `ca` issued: osslsigncode
        verify passes against it, and fails with a byte flipped; the signature removed gives
        back the built image but its checksum; the certificate table's entry names the
        table, at the end, and the checksum is the signed image's, as pefile computes it."""
        path = os.path.join(self.scratch, "signed.exe")
        write_file(path, signed)
        verified = osslsigncode("verify", "-in", path, "-CAfile", ca)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        flipped = bytearray(signed)
        flipped[len(built) // 2] ^= 0x01
        write_file(path, bytes(flipped))
        self.assertNotEqual(osslsigncode("verify", "-in", path, "-CAfile", ca).returncode, 0,
                            "a flipped byte verifies")
        write_file(path, signed)
        stripped = os.path.join(self.scratch, "stripped.exe")
        removed = osslsigncode("remove-signature", "-in", path, "-out", stripped)
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        image = pefile.PE(data=built)
        checksum_at = image.OPTIONAL_HEADER.get_file_offset() + 64
        self.assertEqual(len(read_file(stripped)), len(built))
        self.assertLessEqual(set(differing_offsets(read_file(stripped), built)),
                             set(range(checksum_at, checksum_at + 4)))
        os.remove(stripped)
        os.remove(path)
        signed_image = pefile.PE(data=signed)
        entry = signed_image.OPTIONAL_HEADER.DATA_DIRECTORY[4]
        start = len(built) + -len(built) % 8
        self.assertEqual((entry.VirtualAddress, entry.Size), (start, len(signed) - start))
        self.assertEqual(signed_image.OPTIONAL_HEADER.CheckSum, signed_image.generate_checksum())
        self.assertEqual(set(differing_offsets(signed[:len(built)], built)) -
                         set(range(checksum_at, checksum_at + 4)) -
                         set(range(entry.get_file_offset(), entry.get_file_offset() + 8)), set())


class ReleaseFolder(SigningCheck):
    """TREE/release/, made by the build of the target release; with KEYS, by a build that
    signed with the keys there (harness.keys)."""
    tree = None
    game = None
    keys = None
    _program = None

    def program(self):
        """The program's name, and its bytes in the release folders: as built, or signed
        from them."""
        # On the class, as each test is a new object and the signature's check runs
        # osslsigncode three times; kept only once it passed, so each test that asks fails.
        if ReleaseFolder._program is None:
            name = next(name for name in ("update_patch.exe", "update_patch")
                        if os.path.exists(os.path.join(self.tree, "update_patch", name)))
            data = read_file(os.path.join(self.tree, "update_patch", name))
            if self.keys is not None:
                signed = read_file(os.path.join(self.tree, "release", name))
                self.assertSignedFrom(signed, data, Keys(self.keys).ca)
                data = signed
            ReleaseFolder._program = name, data
        return ReleaseFolder._program

    def test_release_folder(self):
        game = Game.from_file(self.game)
        program, data = self.program()
        folder = os.path.join(self.tree, "release")
        packs = game.sealed_packs()
        files = [(program, data), *((name, packs[name]) for name in game.packs)]
        self.assertReleaseFolder(folder, files, archive_of(self.tree, game))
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
            self.assertFalse(os.path.exists(archive_of(self.tree, game, "-delta")))
            return
        program = self.program()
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
        files = [program, *whole, *made]
        self.assertReleaseFolder(folder, files, archive_of(self.tree, game, "-delta"))
        self.assertChecksAndFailsDamaged(folder, dict(files[1:]))


@dataclasses.dataclass(frozen=True)
class Refusal:
    """A signing command, or a signing time, that the release refuses with its line."""
    name: str
    template: object  # the template, given the case
    line: object  # the line after "release: signing: ", or a pattern of it, given the case
    environment: dict = dataclasses.field(default_factory=dict)
    program: object = None  # what the image given to the release is made from the built one


# Signs {in} as the key file's template does, after changing {in} or before changing {out}:
#   tamper.py CHANGE IN OUT SIGNING-COMMAND...
TAMPER = """import struct, subprocess, sys
change, built, signed, *command = sys.argv[1:]
data = bytearray(open(built, "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
if change == "resource":
    at = data.index(b"requireAdministrator")
    data[at:at + 20] = b"requireAdministratoR"
elif change == "header":
    data[pe + 8] ^= 0xFF
open(built, "wb").write(data)
subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
if change == "checksum":
    data = bytearray(open(signed, "rb").read())
    struct.pack_into("<I", data, pe + 24 + 64, 0x12345678)
    open(signed, "wb").write(data)
"""


def _tampering(change):
    return lambda case: (f"{sys.executable} {case.tamper} {change} {{in}} {{out}} " +
                         case.keys.template())


def _flipped_seal(case, built):
    seal = read_file(os.path.join(case.tree, "update_patch", "generated", "game", "seal.bin"))
    at = built.index(seal)
    return built[:at] + bytes([seal[0] ^ 1]) + built[at + 1:]


REFUSALS = [
    Refusal("command_fails", lambda case: "false {in} {out}",
            lambda case: "the command of UPDATE_PATCH_SIGN failed with exit status 1: no "
                         "message"),
    Refusal("command_prints_its_password",
            lambda case: f"sh -c 'echo \"wrong password: $1\" >&2; exit 2' sh "
                         f"{case.keys.password} {{in}} {{out}}",
            lambda case: "the command of UPDATE_PATCH_SIGN failed with exit status 2: wrong "
                         "password: ***"),
    Refusal("command_writes_no_image", lambda case: "true {in} {out}",
            lambda case: "the command of UPDATE_PATCH_SIGN wrote no signed image at {out}"),
    Refusal("template_without_out", lambda case: "cp {in} /dev/null",
            lambda case: "UPDATE_PATCH_SIGN has no {out}; {in} stands for the built image, "
                         "{out} for the signed one"),
    Refusal("template_with_an_open_quote", lambda case: "cp '{in} {out}",
            lambda case: "UPDATE_PATCH_SIGN cannot be split into words: No closing quotation"),
    Refusal("command_not_found", lambda case: "/nonexistent/sign {in} {out}",
            lambda case: "the command of UPDATE_PATCH_SIGN cannot be run: No such file or "
                         "directory"),
    Refusal("signing_time_not_a_number", lambda case: case.keys.template(),
            lambda case: "SOURCE_DATE_EPOCH is 'yesterday', not a number of seconds since "
                         "1970",
            environment={"SOURCE_DATE_EPOCH": "yesterday"}),
    Refusal("signed_by_another_ca", lambda case: case.other_keys.template(),
            lambda case: re.compile(re.escape(f"osslsigncode verify fails on the signed image "
                                              f"against {case.keys.ca}: ") + r".+")),
    Refusal("resource_changed", _tampering("resource"),
            lambda case: "the signed image's resource RT_MANIFEST 1 in language 0x0409 differs "
                         "from the built one"),
    Refusal("header_changed", _tampering("header"),
            lambda case: "with its signature removed the signed image differs from the built "
                         "one at byte 0x88, outside the fields that signing changes"),
    Refusal("checksum_wrong", _tampering("checksum"),
            lambda case: re.compile(r"the checksum is 0x12345678, but the signed image's is "
                                    r"0x[0-9a-f]{8}")),
    Refusal("program_of_another_seal", lambda case: case.keys.template(),
            lambda case: "the image's seal, RT_RCDATA 2006, is not the seal.bin that the "
                         "build made",
            program=_flipped_seal),
]


class SignedRelease(SigningCheck):
    """game_file.py release with UPDATE_PATCH_SIGN, on the program, seal and deltas of the
    unsigned Windows tree TREE of GAME.toml, with throwaway keys made here: with a key file
    and with a key on a SoftHSM2 token, at the time the build fixes, and each command or
    signed image that must be refused."""
    tree = None
    game = None
    keys = other_keys = None
    tamper = None

    @classmethod
    def setUpClass(cls):
        cls.keys_folder = tempfile.mkdtemp(prefix="update_patch-keys.")
        cls.keys = Keys(os.path.join(cls.keys_folder, "publisher")).make(token=True)
        cls.other_keys = Keys(os.path.join(cls.keys_folder, "other"), "Someone Else").make()
        cls.tamper = os.path.join(cls.keys_folder, "tamper.py")
        write_file(cls.tamper, TAMPER.encode())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys_folder)

    def built(self):
        return os.path.join(self.tree, "update_patch", "update_patch.exe")

    def release(self, template, environment=(), program=None):
        folder = os.path.join(self.scratch, "release")
        generated = os.path.join(self.tree, "update_patch", "generated")
        return subprocess.run(
            [sys.executable, GAME_FILE_TOOL, "release", self.game, TEXTS,
             os.path.join(generated, "game", "seal.bin"), os.path.join(generated, "deltas"),
             program or self.built(), folder, os.path.join(self.scratch, "release.json")],
            capture_output=True, text=True, timeout=300,
            env=dict(self.keys.token_environment(), UPDATE_PATCH_SIGN=template,
                     UPDATE_PATCH_SIGN_CAFILE=self.keys.ca, **dict(environment)))

    def released(self, template, environment=()):
        """The signed image, as the release folders and their archives hold it."""
        result = self.release(template, environment)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        game = Game.from_file(self.game)
        signed = None
        for suffix in ("", "-delta"):
            folder = os.path.join(self.scratch, "release" + suffix)
            files = folder_files(folder)
            signed = signed or files["update_patch.exe"]
            self.assertEqual(files["update_patch.exe"], signed)
            self.assertIn(hashlib.sha256(signed).hexdigest().encode() + b"  update_patch.exe\n",
                          files[SUMS])
            self.assertArchived(archive_of(self.scratch, game, suffix), files)
        self.assertNotIn(self.keys.password.encode(), read_file(os.path.join(
            self.scratch, "release.json")))
        return signed

    def signing_time(self, signed):
        path = os.path.join(self.scratch, "signed.exe")
        write_file(path, signed)
        verified = osslsigncode("verify", "-in", path, "-CAfile", self.keys.ca)
        os.remove(path)
        return re.search(r"Signing time: (.+)", verified.stdout).group(1).strip()

    def test_signed_with_a_key_file(self):
        """The image in both folders is the built one signed; two releases give the same
        bytes."""
        environment = {"SOURCE_DATE_EPOCH": "1700000000"}
        signed = self.released(self.keys.template(), environment)
        self.assertSignedFrom(signed, read_file(self.built()), self.keys.ca)
        self.assertEqual(self.released(self.keys.template(), environment), signed)

    def test_signing_time_fixed(self):
        """{time} is SOURCE_DATE_EPOCH when set, else the time of the source tree's last
        commit."""
        for epoch, seconds in (("1700000000", 1700000000), ("0", 0), (None, int(
                subprocess.run(["git", "-C", SOURCE, "log", "-1", "--format=%ct"],
                               capture_output=True, text=True, check=True).stdout))):
            with self.subTest(SOURCE_DATE_EPOCH=epoch):
                environment = dict(os.environ)
                environment.pop("SOURCE_DATE_EPOCH", None)
                if epoch is not None:
                    environment["SOURCE_DATE_EPOCH"] = epoch
                result = self.release(self.keys.template(), environment)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                signed = read_file(os.path.join(self.scratch, "release", "update_patch.exe"))
                self.assertEqual(self.signing_time(signed), time.strftime(
                    "%b %e %H:%M:%S %Y GMT", time.gmtime(seconds)))

    def test_signed_through_a_token(self):
        """The key on a SoftHSM2 token, through PKCS#11: the image verifies, and signs the
        same twice."""
        environment = {"SOURCE_DATE_EPOCH": "1700000000"}
        signed = self.released(self.keys.token_template(), environment)
        self.assertSignedFrom(signed, read_file(self.built()), self.keys.ca)
        self.assertEqual(self.released(self.keys.token_template(), environment), signed)

    def test_refused(self):
        """Each refused command or signed image fails the release with its one line, which
        holds nothing of the template, and leaves no folder, archive or record."""
        for refusal in REFUSALS:
            with self.subTest(refusal.name):
                program = None
                if refusal.program is not None:
                    program = os.path.join(self.scratch, "update_patch.exe")
                    write_file(program, refusal.program(self, read_file(self.built())))
                template = refusal.template(self)
                result = self.release(template, refusal.environment, program)
                lines = result.stderr.splitlines()
                self.assertEqual((result.returncode, result.stdout, len(lines)), (1, "", 1),
                                 result.stderr)
                expected = refusal.line(self)
                self.assertTrue(lines[0].startswith("release: signing: "), lines[0])
                if isinstance(expected, re.Pattern):
                    self.assertRegex(lines[0][len("release: signing: "):], expected)
                else:
                    self.assertEqual(lines[0][len("release: signing: "):], expected)
                self.assertNotIn(template, result.stderr)
                self.assertNotIn(self.keys.password, result.stderr)
                self.assertEqual(sorted(os.listdir(self.scratch)),
                                 ["update_patch.exe"] if program else [])
                if program:
                    os.remove(program)


class SignedTree(ReleaseCheck):
    """The tree TREE of GAME.toml that signed_build.py builds, signing with the keys in KEYS,
    built again here as a publisher builds it: the next build makes anew a release folder or
    archive of which a file was changed, removed or added, signing again to the same bytes; a
    signing command that fails fails the build with its one line and leaves no folder; and the
    template stands in no file of the tree or the build's and in no output of the build."""
    tree = None
    game = None
    keys = None

    def build(self, template=None):
        keys = Keys(self.keys)
        return subprocess.run(["cmake", "--build", self.tree, "--target", "release"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=600, env=keys.environment(template))

    def setUp(self):
        super().setUp()
        # Made anew first: the signing time is that of the last commit, which may be newer
        # than the tree's last build. Kept, as a build that signed, for its output.
        os.remove(os.path.join(self.tree, "release", SUMS))
        self.first_build = self.build()
        self.assertEqual(self.first_build.returncode, 0, self.first_build.stdout)

    def made(self):
        """{path: SHA-256} of the files of the release folders and their archives."""
        game = Game.from_file(self.game)
        found = {}
        for suffix in ("", "-delta"):
            folder = os.path.join(self.tree, "release" + suffix)
            found.update({os.path.join(folder, name): hashlib.sha256(data).hexdigest()
                          for name, data in folder_files(folder).items()})
            archive = archive_of(self.tree, game, suffix)
            found[archive] = hashlib.sha256(read_file(archive)).hexdigest()
        return found

    def assertMadeAnew(self, result, why):
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn(f"release: {why} since the release folders were made; making them anew",
                      result.stdout)
        self.assertIn("Making the release folders", result.stdout)

    def test_damaged_folder_made_anew(self):
        result = self.build()
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertNotIn("Making the release folders", result.stdout, "made again for nothing")
        made = self.made()
        game = Game.from_file(self.game)
        folder = os.path.join(self.tree, "release")
        delta_folder = folder + "-delta"
        pack = os.path.join(folder, game.packs[0])
        stray = os.path.join(delta_folder, "stray.pac")
        archive = archive_of(self.tree, game)
        program = os.path.join(delta_folder, "update_patch.exe")
        for name, damage, why in (
                ("changed", lambda: write_file(pack, b"other bytes"), f"{pack} changed"),
                ("removed", lambda: os.remove(program), f"{program} was removed"),
                ("added", lambda: write_file(stray, b"stray"),
                 f"{stray} was added to the folder"),
                ("archive_changed", lambda: write_file(archive, b"PK"), f"{archive} changed")):
            with self.subTest(name):
                damage()
                self.assertMadeAnew(self.build(), why)
                self.assertEqual(self.made(), made, "not made as before")

    def test_failing_command_leaves_no_folder(self):
        made = self.made()
        game = Game.from_file(self.game)
        pack = os.path.join(self.tree, "release", game.packs[-1])
        os.remove(pack)
        failing = f"false {{in}} {{out}} -pass {Keys(self.keys).password}"
        result = self.build(failing)
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertEqual([line for line in result.stdout.splitlines() if "release:" in line], [
            f"release: {pack} was removed since the release folders were made; making them anew",
            "release: signing: the command of UPDATE_PATCH_SIGN failed with exit status 1: no "
            "message"])
        self.assertNotIn(failing, result.stdout)
        self.assertNotIn(Keys(self.keys).password, result.stdout)
        self.assertEqual([path for path in made if os.path.exists(path)], [], "a folder is left")
        # No record of what was made is left either, so the next build makes them.
        result = self.build()
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("Making the release folders", result.stdout)
        self.assertEqual(self.made(), made)

    def test_template_in_no_file_and_no_output(self):
        """After a build that signed: no file of the tree, nor of the build above it, holds
        the template or its password, and neither did the build's output; the keys
        themselves are the publisher's, and not looked at."""
        keys = Keys(self.keys)
        result = self.first_build
        self.assertIn("Making the release folders", result.stdout)
        secrets = (keys.template().encode(), keys.password.encode())
        for secret in secrets:
            self.assertNotIn(secret, result.stdout.encode())
        above = os.path.dirname(self.tree)
        places = [self.tree, os.path.join(above, "CMakeFiles"),
                  os.path.join(above, "tests", "game")]
        files = [os.path.join(above, name) for name in os.listdir(above)
                 if os.path.isfile(os.path.join(above, name))]
        for place in places:
            for folder, folders, names in os.walk(place):
                folders[:] = [name for name in folders
                              if os.path.join(folder, name) != os.path.abspath(self.keys)]
                files += [os.path.join(folder, name) for name in names]
        self.assertIn(os.path.join(self.tree, "CMakeCache.txt"), files)
        self.assertIn(os.path.join(self.tree, "build.ninja"), files)
        for path in files:
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            data = read_file(path)
            for secret in secrets:
                self.assertNotIn(secret, data, path)


def main(argv):
    arguments = argv[1:]
    for option in ("--tree", "--game", "--keys"):
        if option in arguments:
            at = arguments.index(option)
            for case in (ReleaseFolder, SignedTree, SignedRelease)[
                    :2 if option == "--keys" else 3]:
                setattr(case, option[2:], os.path.abspath(arguments[at + 1]))
            del arguments[at:at + 2]
    for case in ("ReleaseFolder", "SignedRelease", "SignedTree"):
        if case in arguments and not (ReleaseFolder.tree and ReleaseFolder.game):
            sys.exit(f"{case} needs --tree and --game")
    if "SignedTree" in arguments and not ReleaseFolder.keys:
        sys.exit("SignedTree needs --keys")
    unittest.main(argv=argv[:1] + arguments, verbosity=2)


if __name__ == "__main__":
    main(sys.argv)
