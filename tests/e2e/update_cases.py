"""The update run end to end, started from the dialog "PATCH" of a registered game: the packs
copied into the game folder, the install record "Setup.dat", the closing notices, and what is
left on disk when another program holds a pack or a shipped pack is missing. A registered
folder without the game is no registration (browser_cases.py).

Every file of the scenario is compared afterwards, so a stray temporary file fails a case too.
Every case also checks that the dialog had gone when the first notice of the run came: the
user must never see both.
"""

import os
import unittest

from harness import e2e, pack_list
from harness.e2e import SHIPPED, differing, record_lines
from harness.rows import UpdateRow
from harness.texts import CSV_PAC, DATA_PAC, GAME_EXECUTABLE, PACKS, PATCH_PAC, RECORD
from harness.windows import (CANNOT_CREATE, COPY_FAILED, IDOK, IDYES, OVERWRITE_QUESTION,
                             SAVE_DATA_WARNING, SOURCE_MISSING, UPDATE_FINISHED, Dialog,
                             patch_dialog)

OTHER_LINES = b"F readme.txt;\r\nD save;\r\n"

# One row a case, an UpdateRow (harness/rows.py tells its fields). The game is registered;
# each row answers the windows with its steps.
UPDATE_ROWS = [
    # The typical run: each pack copied in list order, one line each unless already there.
    UpdateRow(name="differing_packs_are_copied_and_recorded",
              installed=differing(SHIPPED, DATA_PAC),
              record=OTHER_LINES + record_lines(DATA_PAC),
              steps=["command:%d" % IDYES, "click:%d" % IDOK, "command:%d" % IDOK],
              windows=lambda bench: [SAVE_DATA_WARNING,
                                     patch_dialog(bench.windows_path(bench.game)),
                                     UPDATE_FINISHED],
              packs_after=SHIPPED,
              record_after=OTHER_LINES + record_lines(DATA_PAC, CSV_PAC, PATCH_PAC)),
    # A game folder without record gets one, from the default button.
    UpdateRow(name="missing_record_is_created",
              installed={DATA_PAC: b"old"}, record=None,
              steps=["key:enter", "key:enter", "key:enter"],
              windows=lambda bench: [SAVE_DATA_WARNING,
                                     patch_dialog(bench.windows_path(bench.game)),
                                     UPDATE_FINISHED],
              packs_after=SHIPPED,
              record_after=record_lines(CSV_PAC, DATA_PAC, PATCH_PAC)),
    # Current packs, overwritten on request: copied again, the record left alone.
    UpdateRow(name="current_packs_overwritten_on_request_leave_the_record_alone",
              installed=SHIPPED, record=OTHER_LINES,
              steps=["command:%d" % IDYES, "command:%d" % IDYES, "click:%d" % IDOK,
                     "command:%d" % IDOK],
              windows=lambda bench: [SAVE_DATA_WARNING, OVERWRITE_QUESTION,
                                     patch_dialog(bench.windows_path(bench.game)), UPDATE_FINISHED],
              packs_after=SHIPPED, record_after=OTHER_LINES),
    # A pack held open elsewhere, as by the game left running, cannot be replaced. That is
    # found out before anything is written: every pack and the record stay byte for byte.
    UpdateRow(name="pack_held_by_another_program_leaves_the_game_as_it_was",
              installed=differing(SHIPPED, CSV_PAC, DATA_PAC, PATCH_PAC), record=OTHER_LINES,
              held=(DATA_PAC,),
              steps=["command:%d" % IDYES, "click:%d" % IDOK, "command:%d" % IDOK,
                     "command:%d" % IDOK],
              windows=lambda bench: [SAVE_DATA_WARNING,
                                     patch_dialog(bench.windows_path(bench.game)),
                                     CANNOT_CREATE, COPY_FAILED],
              packs_after=differing(SHIPPED, CSV_PAC, DATA_PAC, PATCH_PAC),
              record_after=OTHER_LINES),
    # A pack missing beside the updater stops the run before the game folder is touched;
    # the comparison took the missing pack for a difference.
    UpdateRow(name="missing_shipped_pack_stops_the_update_before_any_change",
              shipped={name: data for name, data in SHIPPED.items() if name != DATA_PAC},
              installed=differing(SHIPPED, CSV_PAC), record=OTHER_LINES,
              steps=["command:%d" % IDYES, "key:enter", "command:%d" % IDOK],
              windows=lambda bench: [SAVE_DATA_WARNING,
                                     patch_dialog(bench.windows_path(bench.game)),
                                     SOURCE_MISSING],
              packs_after=differing(SHIPPED, CSV_PAC), record_after=OTHER_LINES),
    # A pack list (in a copy of the program) that names a pack three times, once in other
    # letters' case: on Windows one file, staged, put and kept once, as with the name once.
    # The other packs are not in the list and stay as they were; each name gets its record
    # line unless an equal one is there.
    UpdateRow(name="pack_named_twice_is_updated_once",
              pack_list=(DATA_PAC, DATA_PAC.upper(), DATA_PAC),
              installed=differing(SHIPPED, CSV_PAC, DATA_PAC, PATCH_PAC), record=OTHER_LINES,
              steps=["command:%d" % IDYES, "click:%d" % IDOK, "command:%d" % IDOK],
              windows=lambda bench: [SAVE_DATA_WARNING,
                                     patch_dialog(bench.windows_path(bench.game)),
                                     UPDATE_FINISHED],
              packs_after=differing(SHIPPED, CSV_PAC, PATCH_PAC),
              record_after=OTHER_LINES + record_lines(DATA_PAC, DATA_PAC.upper())),
]


class UpdateRun(e2e.Case):

    def check_row(self, row):
        bench = self.bench()
        if row.pack_list is not None:
            pack_list.copy_with_pack_list(bench.program, bench.program, row.pack_list)
        bench.ship(row.shipped if row.shipped is not None else SHIPPED)
        bench.install(row.installed)
        record = os.path.join(bench.game, RECORD)
        if row.record is not None:
            bench.install({RECORD: row.record})
        bench.register(install_fold=row.install_fold)

        expected = {path: data for path, data in bench.files().items()
                    if os.path.dirname(path) != bench.game or
                    os.path.basename(path) == GAME_EXECUTABLE}
        for name, data in row.packs_after.items():
            expected[os.path.join(bench.game, name)] = data
        if row.record_after is not None:
            expected[record] = row.record_after

        cwd = row.cwd(bench) if row.cwd is not None else None
        run = bench.run(row.steps, cwd=cwd,
                        hold=[os.path.join(bench.game, name) for name in row.held])
        windows = row.windows(bench)
        self.assertRun(run, 1, windows)
        dialog = [i for i, window in enumerate(windows) if isinstance(window, Dialog)]
        self.assertEqual(1, len(dialog), "each row shows the dialog once")
        self.assertGoneWhenNextCame(run, dialog[0])
        self.assertFiles(expected, bench.files())
        # Nothing strays to the root of a drive, as a folder lost on the way would make it.
        for name in PACKS + (RECORD,):
            self.assertFalse(os.path.exists(os.path.join(bench.drive_c, name)), name)


e2e.add_rows(UpdateRun, UPDATE_ROWS, UpdateRun.check_row)


if __name__ == "__main__":
    unittest.main()
