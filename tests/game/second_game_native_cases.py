#!/usr/bin/python3
"""The Linux program built from the second game's file, run as a process: it finds that game's
settings file, shows that game's texts, copies its packs and records them, and installs none
of them when one differs from the packs its seal was made of. The packs are named in UTF-8 on
disk, as Linux tools name files, also those whose code page 932 form holds a backslash as a
second byte (ソ, 表), in a game folder whose name holds those too; the record lists them in code
page 932.

  second_game_native_cases.py --list
  second_game_native_cases.py --program PATH --game GAME.toml CASE...

Each case lays out an updater folder with the program and the game's new packs (those of its
packs_folder, which the program is sealed with), a game folder with older ones, and, for a
registered game, the settings file below XDG_CONFIG_HOME, where the game file's brand and
product name it.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import types
import unittest

try:
    from harness import cases
except ModuleNotFoundError as missing:
    if missing.name != "harness":
        raise
    sys.exit("%s: put tests/ of the source tree on PYTHONPATH, as ctest does" % missing)
from harness import texts
from harness.damage import DAMAGES, seal_rows
from harness.deltas import delta_name, release_delta_folder
from harness.game import Game
from harness.native import answered, dialog, notice

EXIT_UPDATED = 0
EXIT_USAGE = 2
EXIT_FAILED = 4

# The game file the cases are listed from; a run is given it with --game.
SECOND_GAME = os.path.join(os.path.dirname(os.path.abspath(__file__)), "second_game",
                           "game.toml")


def record_lines(names):
    return b"".join(b"F %s;\r\n" % name.encode("cp932") for name in names)


class SecondGameCase(unittest.TestCase):
    program = None
    game = None
    row = None

    def setUp(self):
        self.made_for = Game.from_file(self.game)
        self.root = tempfile.mkdtemp(prefix="update_patch-second-game.")
        self.addCleanup(shutil.rmtree, self.root)
        self.updater = os.path.join(self.root, "updater")
        self.folder = os.path.join(self.root, "games", "表示ソフト")
        self.config = os.path.join(self.root, "config")
        for folder in (self.updater, self.folder, self.config):
            os.makedirs(folder)
        shutil.copy2(self.program, os.path.join(self.updater, "update_patch"))
        self.new = self.made_for.sealed_packs()
        self.old = {name: b"old " + name.encode() for name in self.made_for.packs}
        for name, data in self.new.items():
            self.write(os.path.join(self.updater, name), data)
        for name, data in self.old.items():
            self.write(os.path.join(self.folder, name), data)
        self.write(os.path.join(self.folder, self.made_for.game_executable), b"MZ")
        self.write(os.path.join(self.folder, texts.RECORD), b"F save;\r\n")

    @staticmethod
    def write(path, data):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as stream:
            stream.write(data)

    def register(self):
        self.write(os.path.join(self.config, self.made_for.brand, self.made_for.settings_file),
                   b"[INSTALL]\r\nIsInstall=1\r\nInstallFold=" + self.folder.encode() + b"\r\n")

    def environment(self, debug=False):
        environment = {"XDG_CONFIG_HOME": self.config, "HOME": self.root, "PATH": "/usr/bin:/bin"}
        if debug:
            environment["UPDATE_PATCH_DEBUG"] = "1"
        return environment

    def run_program(self, *args, answers=b"", debug=False):
        return subprocess.run([os.path.join(self.updater, "update_patch"), *args], input=answers,
                              capture_output=True, timeout=60, env=self.environment(debug))

    @staticmethod
    def files_in(folder):
        found = {}
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), "rb") as stream:
                found[name] = stream.read()
        return found

    def game_files(self):
        return self.files_in(self.folder)

    def damage(self, damage, index):
        """Damages the shipped pack at `index` of the list; its path."""
        name = self.made_for.packs[index]
        path = os.path.join(self.updater, name)
        damaged = damage.apply(self.new[name])
        if damaged is None:
            os.remove(path)
        else:
            self.write(path, damaged)
        return path

    def question(self, text, answer):
        return notice(text, self.made_for.caption) + answered(answer)

    def transcript_to(self, text):
        """The transcript of a run that takes the save-data warning and the dialog, and ends
        with the notice `text`."""
        return (self.question(texts.SAVE_DATA_WARNING, b"y") +
                dialog(self.folder.encode(), b"y") + notice(text, self.made_for.caption))

    def runTest(self):
        if hasattr(self.row, "damage"):
            self.damaged_pack_is_never_installed()
        else:
            getattr(self, self.row.name)()

    def damaged_pack_is_never_installed(self):
        """One shipped pack differs from the pack its seal was made of: the update fails
        before any pack is put in place, every file of the game keeps its bytes and nothing is
        left beside them; the debug output names the pack and what differs."""
        self.register()
        before = self.game_files()
        name = self.made_for.packs[self.row.index]
        path = self.damage(self.row.damage, self.row.index)
        result = self.run_program("--yes", debug=True)
        difference = self.row.damage.difference(self.new[name])
        failed = texts.SOURCE_MISSING if difference is None else texts.COPY_FAILED
        # A program with deltas looks for one that makes the pack from the installed bytes.
        with_deltas = difference is None and self.made_for.previous_packs
        if with_deltas:
            failed = texts.NO_DELTA
        self.assertEqual(result.stdout, self.transcript_to(failed))
        if with_deltas:
            installed = self.old[name]
            self.assertEqual(result.stderr, b"update_patch: no delta %s: size %d, SHA-256 %s\n" % (
                os.path.join(self.folder, name).encode(), len(installed),
                hashlib.sha256(installed).hexdigest().encode()))
        elif difference is None:
            self.assertEqual(result.stderr,
                             b"update_patch: open %s: missing (2)\n" % path.encode())
        else:
            self.assertEqual(result.stderr,
                             b"update_patch: seal %s: %s\n" % (path.encode(), difference.encode()))
        self.assertEqual(result.returncode, EXIT_FAILED)
        self.assertEqual(self.game_files(), before)

    def damage_after_the_dialog_is_caught(self):
        """A pack swapped for another of its size after the packs were compared and the dialog
        answered is caught as it is copied."""
        self.register()
        before = self.game_files()
        program = subprocess.Popen([os.path.join(self.updater, "update_patch")],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=self.environment(debug=True))
        try:
            program.stdin.write(b"y\n")
            program.stdin.flush()
            prompt = ("%s / %s [y/N] " % (texts.OK_BUTTON, texts.CANCEL_BUTTON)).encode()
            shown = b""
            while not shown.endswith(prompt):
                byte = program.stdout.read(1)
                self.assertTrue(byte, "the program ended before its dialog: %r" % shown)
                shown += byte
            name = self.made_for.packs[-1]
            flipped = bytearray(self.new[name])
            flipped[0] ^= 1
            self.write(os.path.join(self.updater, name), bytes(flipped))
            stdout, stderr = program.communicate(b"y\n", timeout=60)
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()
        self.assertEqual(shown + stdout, self.transcript_to(texts.COPY_FAILED))
        self.assertEqual(stderr, b"update_patch: seal %s: SHA-256 differs\n"
                         % os.path.join(self.updater, name).encode())
        self.assertEqual(program.returncode, EXIT_FAILED)
        self.assertEqual(self.game_files(), before)

    def verify_tells_each_pack(self):
        """--verify checks the packs beside the program against the seal, a line each, and
        changes nothing: with all intact, status 0; with each damaged in its own way,
        status 4 and each line names its pack and what differs."""
        intact = self.run_program("--verify")
        self.assertEqual(intact.stdout, b"".join(
            b"%s: ok\n" % name.encode("utf-8") + self.deltas_told(name, "missing")
            for name in self.made_for.packs))
        self.assertEqual(intact.stderr, b"")
        self.assertEqual(intact.returncode, EXIT_UPDATED)
        expected = b""
        for index, damage in enumerate(self.damages_in_turn()):
            name = self.made_for.packs[index]
            self.damage(damage, index)
            said = damage.difference(self.new[name]) or "missing"
            expected += (b"%s: %s\n" % (name.encode("utf-8"), said.encode()) +
                         self.deltas_told(name, "missing"))
        updater = self.files_in(self.updater)
        game = self.game_files()
        damaged = self.run_program("--verify")
        self.assertEqual(damaged.stdout, expected)
        self.assertEqual(damaged.stderr, b"")
        self.assertEqual(damaged.returncode, EXIT_FAILED)
        self.assertEqual(self.files_in(self.updater), updater)
        self.assertEqual(self.game_files(), game)

    def deltas_told(self, name, verdict):
        """The lines --verify gives the deltas of the pack `name`, in the seal's order, with
        one verdict; the deltas are those the build put in the release-delta folder."""
        if not self.made_for.previous_packs:
            return b""
        deltas = sorted(file for file in os.listdir(self.release_delta())
                        if re.fullmatch(re.escape(name) + r"\.[0-9a-f]{16}\.vcdiff", file))
        return b"".join(b"%s: %s\n" % (delta.encode(), verdict.encode()) for delta in deltas)

    def damages_in_turn(self):
        """A damage for each pack, in list order: each kind once, then again from the first."""
        return [DAMAGES[index % len(DAMAGES)] for index in range(len(self.made_for.packs))]

    def registered_game_is_updated(self):
        """The settings file of this game's brand and product registers it; the packs are
        copied in list order and recorded in code page 932, but for the line the record holds
        already, which is found although its name ends a character in 0x5C."""
        first = self.made_for.packs[0]
        self.assertEqual(first.encode("cp932")[1:2], b"\\")
        self.write(os.path.join(self.folder, texts.RECORD),
                   b"F save;\r\n" + record_lines([first]))
        self.register()
        result = self.run_program(answers=b"y\ny\n")
        self.assertEqual(result.stdout, self.transcript_to(texts.FINISHED))
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, EXIT_UPDATED)
        self.assertEqual(self.game_files(), self.updated_files())

    def unregistered_folder_needs_this_games_executable(self):
        """A folder is a game folder by this game's executable, not the default game's."""
        os.rename(os.path.join(self.folder, self.made_for.game_executable),
                  os.path.join(self.folder, texts.GAME_EXECUTABLE))
        before = self.game_files()
        result = self.run_program("--yes", "--folder", self.folder)
        self.assertEqual(result.stdout,
                         self.question(texts.SAVE_DATA_WARNING, b"y") +
                         (self.made_for.browse_prompt + "\n> ").encode() + self.folder.encode() +
                         b"\n" + notice(texts.NOT_A_GAME_FOLDER, self.made_for.caption))
        self.assertEqual(result.returncode, EXIT_FAILED)
        self.assertEqual(self.game_files(), before)

    # ---- deltas from the game's earlier releases

    def release_delta(self):
        """The folder the build made beside the program for the players of earlier releases."""
        return release_delta_folder(self.program)

    def ship_release_delta(self):
        """The updater folder as a player of an earlier release downloads it."""
        shutil.rmtree(self.updater)
        shutil.copytree(self.release_delta(), self.updater)
        return self.files_in(self.updater)

    def install_release(self, release):
        """The game folder as the earlier release in `release` left it."""
        for name in self.made_for.packs:
            path = os.path.join(self.folder, name)
            if os.path.exists(path):
                os.remove(path)
        earlier = self.made_for.earlier_packs(release)
        for name, data in earlier.items():
            self.write(os.path.join(self.folder, name), data)
        return earlier

    def way(self, shipped, name, installed):
        """How --check says the update makes the pack `name` from `installed` bytes (None: not
        installed) with the files `shipped` beside the program."""
        if name in shipped:
            return "current" if installed == self.new[name] else "full pack"
        if installed == self.new[name]:
            return "current"
        if installed is not None and delta_name(name, installed) in shipped:
            return "delta"
        return "no delta for the installed bytes"

    def updated_files(self):
        return dict(self.new, **{self.made_for.game_executable: b"MZ",
                                 texts.RECORD: b"F save;\r\n" + record_lines(self.made_for.packs)})

    def ship_to_last_release(self):
        """The release-delta folder shipped to the game as the last earlier release left it;
        (the files shipped, the packs installed, a pack of them that only a delta makes)."""
        shipped = self.ship_release_delta()
        earlier = self.install_release(self.made_for.previous_packs[-1])
        return shipped, earlier, self.delta_only_pack(shipped, earlier)

    def delta_only_pack(self, shipped, earlier):
        """A pack that the earlier release has and that only a delta beside the program makes."""
        for name in self.made_for.packs:
            if name not in shipped and name in earlier and earlier[name] != self.new[name]:
                return name
        self.fail("no pack of that release is made by a delta alone")

    def delta_updates_each_earlier_release(self):
        """The release-delta folder updates every earlier release: --check says how each pack
        would be made, without the full packs, and the update makes every pack new, the ones
        only a delta makes among them, and records them."""
        self.assertTrue(self.made_for.previous_packs, "the game names no earlier releases")
        for release in self.made_for.previous_packs:
            with self.subTest(release=os.path.basename(release)):
                shipped = self.ship_release_delta()
                earlier = self.install_release(release)
                self.write(os.path.join(self.folder, texts.RECORD), b"F save;\r\n")
                self.register()
                check = self.run_program("--check")
                self.assertEqual(check.stdout, b"".join(
                    b"%s: %s\n" % (name.encode(), self.way(shipped, name, earlier.get(name))
                                   .encode()) for name in self.made_for.packs) +
                    b"The packs in %s differ from the shipped ones: an update is needed.\n"
                    % self.folder.encode())
                self.assertEqual(check.returncode, 1)
                result = self.run_program("--yes", debug=True)
                self.assertEqual(result.stdout, self.transcript_to(texts.FINISHED))
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.returncode, EXIT_UPDATED)
                self.assertEqual(self.game_files(), self.updated_files())
                self.assertEqual(self.files_in(self.updater), shipped)

    def modified_install_is_never_written(self):
        """A pack that the player changed has no delta: the update stops before any pack is put
        in place, with the warning that says to take the full packs, and the debug line names
        the pack, its size and its SHA-256; with the full pack beside, that one is copied."""
        shipped, earlier, name = self.ship_to_last_release()
        changed = bytearray(earlier[name])
        changed[len(changed) // 2] ^= 0x20
        self.write(os.path.join(self.folder, name), bytes(changed))
        self.register()
        before = self.game_files()
        result = self.run_program("--yes", debug=True)
        self.assertEqual(result.stdout, self.transcript_to(texts.NO_DELTA))
        self.assertEqual(result.stderr, b"update_patch: no delta %s: size %d, SHA-256 %s\n" % (
            os.path.join(self.folder, name).encode(), len(changed),
            hashlib.sha256(changed).hexdigest().encode()))
        self.assertEqual(result.returncode, EXIT_FAILED)
        self.assertEqual(self.game_files(), before)

        self.write(os.path.join(self.updater, name), self.new[name])
        result = self.run_program("--yes")
        self.assertEqual(result.returncode, EXIT_UPDATED, result.stdout)
        self.assertEqual(self.game_files(), self.updated_files())

    def damaged_delta_is_refused(self):
        """A delta damaged in the download makes no pack: the update fails before any pack is
        put in place, and every file of the game keeps its bytes."""
        shipped, earlier, name = self.ship_to_last_release()
        delta = os.path.join(self.updater, delta_name(name, earlier[name]))
        damaged = bytearray(shipped[os.path.basename(delta)])
        damaged[-1] ^= 0x01
        self.write(delta, bytes(damaged))
        self.register()
        before = self.game_files()
        result = self.run_program("--yes", debug=True)
        self.assertEqual(result.stdout, self.transcript_to(texts.COPY_FAILED))
        self.assertRegex(result.stderr, rb"^update_patch: (seal|delta) %s: [^\n]+\n$"
                         % re.escape(delta.encode()))
        self.assertEqual(result.returncode, EXIT_FAILED)
        self.assertEqual(self.game_files(), before)

    def verify_tells_each_delta(self):
        """--verify in the release-delta folder: each full pack that is there and each delta ok,
        each full pack that is not there missing, and status 0, since a delta of it is there; a
        damaged delta is told and fails."""
        shipped = self.ship_release_delta()
        result = self.run_program("--verify")
        lines = result.stdout.decode().splitlines()
        told = dict(line.rsplit(": ", 1) for line in lines)
        for name in self.made_for.packs:
            self.assertEqual(told.pop(name), "ok" if name in shipped else "missing", name)
        self.assertEqual(sorted(told), sorted(file for file in shipped if file.endswith(".vcdiff")))
        self.assertEqual(set(told.values()), {"ok"})
        self.assertEqual(result.returncode, EXIT_UPDATED)
        delta = sorted(told)[0]
        self.write(os.path.join(self.updater, delta), shipped[delta][:-1])
        result = self.run_program("--verify")
        self.assertIn(b"%s: size %d, sealed %d\n" % (delta.encode(), len(shipped[delta]) - 1,
                                                      len(shipped[delta])), result.stdout)
        self.assertEqual(result.returncode, EXIT_FAILED)

    def version_is_the_game_files(self):
        """--version prints the game file's file version."""
        result = self.run_program("--version")
        self.assertEqual(result.stdout, b"update_patch %s\n" % self.made_for.file_version.encode())
        self.assertEqual(result.returncode, 0)

    def __str__(self):
        return "second_game.native." + self.row.name


# One case a method of SecondGameCase, by its name, and one a damage of a pack at each place of
# the list.
CASES = [types.SimpleNamespace(name=name) for name in (
    "registered_game_is_updated", "unregistered_folder_needs_this_games_executable",
    "version_is_the_game_files", "damage_after_the_dialog_is_caught",
    "verify_tells_each_pack", "delta_updates_each_earlier_release",
    "modified_install_is_never_written", "damaged_delta_is_refused",
    "verify_tells_each_delta")] + seal_rows(
        Game.from_file(SECOND_GAME).packs,
        lambda name, damage, index: types.SimpleNamespace(name=name, damage=damage, index=index))


if __name__ == "__main__":
    sys.exit(cases.run_table(__doc__.splitlines()[0], CASES, SecondGameCase,
                             options=("program", "game")))
