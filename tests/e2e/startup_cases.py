"""Start-up and installation lookup, end to end: the save-data warning, the settings file and
the pack comparison on the real Windows calls, up to the window that each lookup leads to.

Nothing is confirmed here, so nothing may change on disk. The update itself is in
update_cases.py. The folder browser for an unregistered game adds its window to the first row
when it arrives.
"""

import os
import unittest

from harness import e2e
from harness.e2e import SHIPPED, differing
from harness.rows import LookupRow
from harness.texts import BROWSE_PROMPT, CSV_PAC, DATA_PAC, PACKS, PATCH_PAC
from harness.windows import (IDCANCEL, IDNO, IDYES, OVERWRITE_QUESTION, SAVE_DATA_WARNING,
                             FolderBrowser, patch_dialog)


class DecliningTheWarning(e2e.Case):

    def test_declining_ends_before_the_settings_are_looked_at(self):
        bench = self.bench()
        bench.ship(SHIPPED)
        bench.install(SHIPPED)
        bench.register()
        before = bench.files()

        declined = bench.run(["command:%d" % IDNO])
        self.assertRun(declined, 0, [SAVE_DATA_WARNING])
        self.assertFalse(declined.trace.mentions(os.path.basename(bench.settings)),
                         "the settings file was looked at")
        for name in PACKS:
            self.assertFalse(declined.trace.mentions(name), name + " was looked at")

        # The same prefix and files, answered Yes: the trace does show the settings file
        # being opened, so its absence above means something.
        accepted = bench.run(["command:%d" % IDYES, "command:%d" % IDNO])
        self.assertRun(accepted, 1, [SAVE_DATA_WARNING, OVERWRITE_QUESTION])
        self.assertTrue(accepted.trace.opened(bench.settings_windows), accepted.trace.calls)

        self.assertFiles(before, bench.files())


# One row a case, a LookupRow (harness/rows.py tells its fields): a layout, the steps that
# answer each window (the warning by one of the means a user has), the windows the user must
# see, and which packs the comparison read.
LOOKUP_ROWS = [
    LookupRow(name="no_settings_file_opens_the_folder_browser",
              settings=None, installed=SHIPPED,
              steps=["key:enter", "command:2"],
              windows=lambda bench: [SAVE_DATA_WARNING, FolderBrowser(BROWSE_PROMPT, False)],
              compared=(), unread=PACKS),
    LookupRow(name="registered_game_with_a_differing_pack_shows_the_dialog",
              settings="registered", installed=differing(SHIPPED, DATA_PAC),
              steps=["click:%d" % IDYES, "click:%d" % IDCANCEL],
              windows=lambda bench: [SAVE_DATA_WARNING,
                                     patch_dialog(bench.windows_path(bench.game))],
              compared=(CSV_PAC, DATA_PAC), unread=(PATCH_PAC,)),
    LookupRow(name="registered_game_with_current_packs_asks_to_overwrite",
              settings="registered", installed=SHIPPED,
              steps=["command:%d" % IDYES, "command:%d" % IDNO],
              windows=lambda bench: [SAVE_DATA_WARNING, OVERWRITE_QUESTION],
              compared=PACKS, unread=()),
    # Another program holding a pack is a difference, not an error: the comparison stops
    # there.
    LookupRow(name="pack_held_by_another_program_counts_as_differing",
              settings="registered", installed=SHIPPED, held=(DATA_PAC,),
              steps=["command:%d" % IDYES, "key:escape"],
              windows=lambda bench: [SAVE_DATA_WARNING,
                                     patch_dialog(bench.windows_path(bench.game))],
              compared=(CSV_PAC,), unread=(PATCH_PAC,)),
    # The folder reaches the program in code page 932, through the settings file, and comes
    # back whole in the dialog.
    LookupRow(name="registered_game_in_a_japanese_folder_is_compared_and_shown",
              settings="registered", installed=differing(SHIPPED, PATCH_PAC),
              game_folder="ゲーム フォルダー",
              steps=["command:%d" % IDYES, "close"],
              windows=lambda bench: [SAVE_DATA_WARNING,
                                     patch_dialog(bench.windows_path(bench.game))],
              compared=PACKS, unread=()),
]


class InstallationLookup(e2e.Case):

    def check_row(self, row):
        bench = self.bench()
        bench.ship(SHIPPED)
        if row.game_folder is not None:
            bench.move_game(row.game_folder)
        bench.install(row.installed)
        if row.settings == "registered":
            bench.register()
        before = bench.files()

        run = bench.run(row.steps,
                        hold=[os.path.join(bench.game, name) for name in row.held])
        self.assertRun(run, 1, row.windows(bench))

        trace = run.trace
        self.assertTrue(trace.searched(bench.settings_windows), "the settings file was not sought")
        self.assertEqual(row.settings is not None, trace.opened(bench.settings_windows),
                         "the settings file was read, or not, against the layout")
        for name in row.compared:
            for folder in (bench.game, bench.updater):
                path = bench.windows_path(os.path.join(folder, name))
                self.assertTrue(trace.opened(path), path + " was not read")
        for name in row.unread:
            path = bench.windows_path(os.path.join(bench.game, name))
            self.assertEqual([], trace.calls_on(path), path + " was looked at")

        self.assertFiles(before, bench.files())


e2e.add_rows(InstallationLookup, LOOKUP_ROWS, InstallationLookup.check_row)


if __name__ == "__main__":
    unittest.main()
