#!/usr/bin/python3
"""The Linux program built from the second game's file, run as a process: it finds that game's
settings file, shows that game's texts, copies its four packs and records them.

  second_game_native_cases.py --list
  second_game_native_cases.py --program PATH --game GAME.toml CASE...

Each case lays out an updater folder with the program and the game's new packs, a game folder
with older ones, and, for a registered game, the settings file below XDG_CONFIG_HOME, where the
game file's brand and product name it.
"""

import os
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
from harness.game import Game
from harness.native import answered, dialog, notice

EXIT_UPDATED = 0
EXIT_FAILED = 4


def shipped(game):
    """New packs of different sizes, each with its own bytes."""
    return {name: name.encode() * (index + 2) + bytes(range(index * 40, index * 40 + 40))
            for index, name in enumerate(game.packs)}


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
        self.folder = os.path.join(self.root, "games", "azure")
        self.config = os.path.join(self.root, "config")
        for folder in (self.updater, self.folder, self.config):
            os.makedirs(folder)
        shutil.copy2(self.program, os.path.join(self.updater, "update_patch"))
        self.new = shipped(self.made_for)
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

    def run_program(self, *args, answers=b""):
        return subprocess.run([os.path.join(self.updater, "update_patch"), *args], input=answers,
                              capture_output=True, timeout=60,
                              env={"XDG_CONFIG_HOME": self.config, "HOME": self.root,
                                   "PATH": "/usr/bin:/bin"})

    def game_files(self):
        found = {}
        for name in os.listdir(self.folder):
            with open(os.path.join(self.folder, name), "rb") as stream:
                found[name] = stream.read()
        return found

    def question(self, text, answer):
        return notice(text, self.made_for.caption) + answered(answer)

    def runTest(self):
        getattr(self, self.row.name)()

    def registered_game_is_updated(self):
        """The settings file of this game's brand and product registers it; the four packs
        are copied in list order and recorded."""
        self.register()
        result = self.run_program(answers=b"y\ny\n")
        self.assertEqual(result.stdout,
                         self.question(texts.SAVE_DATA_WARNING, b"y") +
                         dialog(self.folder.encode(), b"y") +
                         notice(texts.FINISHED, self.made_for.caption))
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, EXIT_UPDATED)
        self.assertEqual(self.game_files(),
                         dict(self.new, **{self.made_for.game_executable: b"MZ",
                                           texts.RECORD: b"F save;\r\n" +
                                           record_lines(self.made_for.packs)}))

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

    def version_is_the_game_files(self):
        """--version prints the game file's file version."""
        result = self.run_program("--version")
        self.assertEqual(result.stdout, b"update_patch %s\n" % self.made_for.file_version.encode())
        self.assertEqual(result.returncode, 0)

    def __str__(self):
        return "second_game.native." + self.row.name


# One case a method of SecondGameCase, by its name.
CASES = [types.SimpleNamespace(name=name) for name in (
    "registered_game_is_updated", "unregistered_folder_needs_this_games_executable",
    "version_is_the_game_files")]


if __name__ == "__main__":
    sys.exit(cases.run_table(__doc__.splitlines()[0], CASES, SecondGameCase,
                             options=("program", "game")))
