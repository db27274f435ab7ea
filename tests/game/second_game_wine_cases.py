#!/usr/bin/python3
"""The Windows program built from the second game's file, end to end under Wine: it finds that
game's settings file, shows that game's title on its notices, copies and records its packs,
and installs none of them when one differs from the packs its seal was made of. The game lies
in C:\\ゲーム\\表示ソフト and two packs have Japanese names whose code page 932 forms hold
0x5C, a backslash, as a second byte (ソ, 表), as the folder's name does.

  second_game_wine_cases.py --list
  second_game_wine_cases.py --template T --windows_x64 DIR --program EXE --game GAME.toml CASE...

The bench is that of tests/e2e (harness.e2e): a copy of the prefix template T, the driver of
the x86_64 tree DIR, and the program EXE. The program ships the packs of the game file's
packs_folder, which it is sealed with.
"""

import os
import sys
import types

try:
    from harness import cases
except ModuleNotFoundError as missing:
    if missing.name != "harness":
        raise
    sys.exit("%s: put tests/ of the source tree on PYTHONPATH, as ctest does" % missing)
from harness import e2e, texts
from harness.damage import seal_rows
from harness.deltas import release_delta_folder
from harness.game import Game
from harness.windows import IDOK, IDYES, Notice, patch_dialog

OTHER_LINES = b"F readme.txt;\r\n"

# The game file the cases are listed from; a run is given it with --game.
SECOND_GAME = os.path.join(os.path.dirname(os.path.abspath(__file__)), "second_game",
                           "game.toml")


class SecondGameCase(e2e.Case):
    template = None
    windows_x64 = None
    program = None
    game = None
    row = None

    def bench(self):
        os.environ["UPDATE_PATCH_WINE_TEMPLATE"] = self.template
        os.environ["UPDATE_PATCH_WINDOWS_X64_DIR"] = self.windows_x64
        bench = e2e.Bench(self.row.name, program_build=self.program,
                          made_for=Game.from_file(self.game))
        bench.__enter__()
        self.addCleanup(bench.__exit__, None, None, None)
        return bench

    def lay_out(self, bench, new):
        """Ships `new` ({name: bytes}) beside the program and installs the game, registered,
        with older packs of the same sizes and a record that names another file."""
        made_for = bench.made_for
        self.lay_out_release(bench, new, e2e.differing(made_for.sealed_packs(), *made_for.packs))

    def run_to_notice(self, bench, kind, text):
        """Answers the save-data warning and the dialog, which must come first, and then the
        notice of `kind` with `text`, the run's last."""
        made_for = bench.made_for
        run = bench.run(["command:%d" % IDYES, "click:%d" % IDOK, "command:%d" % IDOK])
        self.assertRun(run, 1, [
            Notice.of_kind("question", texts.SAVE_DATA_WARNING, title=made_for.caption),
            patch_dialog(bench.windows_path(bench.game)),
            Notice.of_kind(kind, text, title=made_for.caption),
        ])

    def updated(self, bench, before):
        """The files `before` the run once the update has put every sealed pack in place and
        recorded the packs, in list order, after the record's other lines."""
        made_for = bench.made_for
        expected = dict(before)
        for name, data in made_for.sealed_packs().items():
            expected[os.path.join(bench.game, name)] = data
        expected[os.path.join(bench.game, texts.RECORD)] = OTHER_LINES + b"".join(
            b"F %s;\r\n" % name.encode("cp932") for name in made_for.packs)
        return expected

    def runTest(self):
        if hasattr(self.row, "damage"):
            self.damaged_pack_is_never_installed()
        elif hasattr(self.row, "release"):
            self.delta_update()
        else:
            getattr(self, self.row.name)()

    def registered_game_is_updated(self):
        """The settings file of this game's brand and product registers it; every notice bears
        its title; the packs, those it is sealed with, are copied and recorded in list order,
        in code page 932."""
        bench = self.bench()
        self.lay_out(bench, bench.made_for.sealed_packs())
        before = bench.files()
        self.run_to_notice(bench, "plain", texts.FINISHED)
        self.assertFiles(self.updated(bench, before), bench.files())

    def damaged_pack_is_never_installed(self):
        """One shipped pack differs from the pack its seal was made of, or is missing: after
        the save-data warning and the dialog, the one notice says the copy failed (or that
        the source is missing), the program exits with 1, and every file keeps its bytes with
        nothing left beside them."""
        bench = self.bench()
        made_for = bench.made_for
        new = made_for.sealed_packs()
        name = made_for.packs[self.row.index]
        damaged = self.row.damage.apply(new[name])
        if damaged is None:
            del new[name]
        else:
            new[name] = damaged
        self.lay_out(bench, new)
        before = bench.files()
        failed = texts.SOURCE_MISSING if damaged is None else texts.COPY_FAILED
        # A program with deltas looks for one that makes the pack from the installed bytes.
        if damaged is None and made_for.previous_packs:
            failed = texts.NO_DELTA
        self.run_to_notice(bench, "warning", failed)
        self.assertFiles(before, bench.files())

    def release_delta(self):
        """{name: bytes} of the folder the build made for the players of earlier releases,
        but for the program, which the bench puts beside them itself."""
        folder = release_delta_folder(self.program)
        found = {}
        for name in os.listdir(folder):
            if name != os.path.basename(self.program):
                with open(os.path.join(folder, name), "rb") as stream:
                    found[name] = stream.read()
        return found

    def lay_out_release(self, bench, shipped, installed):
        """Ships `shipped` and installs the game, registered, with `installed` packs and a
        record that names another file."""
        bench.move_game(os.path.join(bench.drive_c, "ゲーム", "表示ソフト"))
        bench.ship(shipped)
        bench.install(installed)
        e2e._write(os.path.join(bench.game, texts.RECORD), OTHER_LINES)
        bench.register()

    def delta_update(self):
        """The release-delta folder updates the game as an earlier release left it: the packs
        only a delta makes are made from the installed ones, checked against the seal, and the
        whole set is put in place and recorded."""
        bench = self.bench()
        self.lay_out_release(bench, self.release_delta(),
                             bench.made_for.earlier_packs(self.row.release))
        before = bench.files()
        self.run_to_notice(bench, "plain", texts.FINISHED)
        # What the earlier release left are packs of the list, which all get replaced.
        self.assertFiles(self.updated(bench, before), bench.files())

    def delta_refused_for_a_modified_install(self):
        """A pack the player changed, which no delta starts from and whose full pack is not
        shipped: the warning that says to take the full packs, and no file of the game
        written."""
        bench = self.bench()
        made_for = bench.made_for
        shipped = self.release_delta()
        installed = made_for.earlier_packs(made_for.previous_packs[-1])
        new = made_for.sealed_packs()
        name = next(name for name in made_for.packs if name not in shipped and
                    name in installed and installed[name] != new[name])
        changed = bytearray(installed[name])
        changed[len(changed) // 2] ^= 0x20
        installed[name] = bytes(changed)
        self.lay_out_release(bench, shipped, installed)
        before = bench.files()
        self.run_to_notice(bench, "warning", texts.NO_DELTA)
        self.assertFiles(before, bench.files())

    def signed_image_updates_the_game(self):
        """The image of a release folder that the build signed (the program given): it holds
        a certificate table, and updates the registered game as the built image does."""
        with open(self.program, "rb") as stream:
            head = stream.read(4096)
        pe = int.from_bytes(head[0x3C:0x40], "little")
        # The fifth data directory of a PE32's optional header.
        entry = pe + 24 + 96 + 8 * 4
        offset, size = (int.from_bytes(head[at:at + 4], "little") for at in (entry, entry + 4))
        self.assertTrue(offset and size, f"{self.program} has no certificate table")
        self.assertEqual(offset + size, os.path.getsize(self.program),
                         "the certificate table is not at the end of the image")
        self.registered_game_is_updated()

    def __str__(self):
        return "second_game.e2e." + self.row.name


# One case a method of SecondGameCase, by its name, one an update from each earlier release by
# its deltas, and one a damage of a pack at each place of the list.
CASES = [types.SimpleNamespace(name=name) for name in (
    "registered_game_is_updated", "delta_refused_for_a_modified_install",
    "signed_image_updates_the_game")] + [
    types.SimpleNamespace(name="delta_update_from_" + os.path.basename(release).replace(".", "_"),
                          release=release)
    for release in Game.from_file(SECOND_GAME).previous_packs] + seal_rows(
    Game.from_file(SECOND_GAME).packs,
    lambda name, damage, index: types.SimpleNamespace(name=name, damage=damage, index=index))


if __name__ == "__main__":
    sys.exit(cases.run_table(__doc__.splitlines()[0], CASES, SecondGameCase,
                             options=("template", "windows_x64", "program", "game")))
