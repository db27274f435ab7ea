"""The update run end to end, started from the dialog "PATCH" of a registered game: the packs
copied into the game folder, the install record "Setup.dat", the closing notices, and what is
left on disk when another program holds a pack, a shipped pack is missing or the folder names
no drive.

Every file of the scenario is compared afterwards, so a stray temporary file fails a case too.
Every case also checks that the dialog had gone when the first notice of the run came: the
user must never see both.
"""

import os
import unittest

import e2e
from e2e import (CANNOT_CREATE, COPY_FAILED, IDOK, IDYES, NO_FREE_SPACE_ANSWER,
                 OVERWRITE_QUESTION, PACKS, SAVE_DATA_WARNING, SHIPPED, SOURCE_MISSING,
                 UPDATE_FINISHED, Dialog, differing, patch_dialog, record_lines)

OTHER_LINES = b"F readme.txt;\r\nD save;\r\n"

# One row a case. The game is registered; each row answers the windows with its steps.
#   shipped: the packs beside the program (default: all of SHIPPED)
#   install_fold: the registered folder, when not the game folder
#   cwd: the program's working folder, given the bench (default: the program's folder)
#   installed: the packs in the game folder before the run
#   record: "Setup.dat" before the run, or None for none
#   held: installed packs that another program holds open without sharing
#   windows: the expected windows, given the bench (the dialog shows the game folder)
#   packs_after: the packs in the game folder after the run
#   record_after: "Setup.dat" after the run, or None for none
UPDATE_ROWS = [
    # The typical run: each pack copied in list order, one line each unless already there.
    dict(name="differing_packs_are_copied_and_recorded",
         installed=differing(SHIPPED, "data.pac"),
         record=OTHER_LINES + record_lines("data.pac"),
         steps=["command:%d" % IDYES, "click:%d" % IDOK, "command:%d" % IDOK],
         windows=lambda bench: [SAVE_DATA_WARNING, patch_dialog(bench.windows_path(bench.game)),
                                UPDATE_FINISHED],
         packs_after=SHIPPED,
         record_after=OTHER_LINES + record_lines("data.pac", "csv.pac", "patch.pac")),
    # A game folder without record gets one, from the default button.
    dict(name="missing_record_is_created",
         installed={"data.pac": b"old"}, record=None,
         steps=["key:enter", "key:enter", "key:enter"],
         windows=lambda bench: [SAVE_DATA_WARNING, patch_dialog(bench.windows_path(bench.game)),
                                UPDATE_FINISHED],
         packs_after=SHIPPED,
         record_after=record_lines("csv.pac", "data.pac", "patch.pac")),
    # Current packs, overwritten on request: copied again, the record left alone.
    dict(name="current_packs_overwritten_on_request_leave_the_record_alone",
         installed=SHIPPED, record=OTHER_LINES,
         steps=["command:%d" % IDYES, "command:%d" % IDYES, "click:%d" % IDOK,
                "command:%d" % IDOK],
         windows=lambda bench: [SAVE_DATA_WARNING, OVERWRITE_QUESTION,
                                patch_dialog(bench.windows_path(bench.game)), UPDATE_FINISHED],
         packs_after=SHIPPED, record_after=OTHER_LINES),
    # A pack held open elsewhere, as by the game left running, cannot be replaced. That is
    # found out before anything is written: every pack and the record stay byte for byte.
    dict(name="pack_held_by_another_program_leaves_the_game_as_it_was",
         installed=differing(SHIPPED, "csv.pac", "data.pac", "patch.pac"), record=OTHER_LINES,
         held=("data.pac",),
         steps=["command:%d" % IDYES, "click:%d" % IDOK, "command:%d" % IDOK,
                "command:%d" % IDOK],
         windows=lambda bench: [SAVE_DATA_WARNING, patch_dialog(bench.windows_path(bench.game)),
                                CANNOT_CREATE, COPY_FAILED],
         packs_after=differing(SHIPPED, "csv.pac", "data.pac", "patch.pac"),
         record_after=OTHER_LINES),
    # A pack missing beside the updater stops the run before the game folder is touched;
    # the comparison took the missing pack for a difference.
    dict(name="missing_shipped_pack_stops_the_update_before_any_change",
         shipped={name: data for name, data in SHIPPED.items() if name != "data.pac"},
         installed=differing(SHIPPED, "csv.pac"), record=OTHER_LINES,
         steps=["command:%d" % IDYES, "key:enter", "command:%d" % IDOK],
         windows=lambda bench: [SAVE_DATA_WARNING, patch_dialog(bench.windows_path(bench.game)),
                                SOURCE_MISSING],
         packs_after=differing(SHIPPED, "csv.pac"), record_after=OTHER_LINES),
    # A registered but empty folder: the dialog shows it empty, and an empty drive name has no
    # free space to tell. The working folder is on the scratch drive C:, whose root the empty
    # folder stands for.
    dict(name="empty_registered_folder_has_no_free_space_to_tell",
         install_fold="", cwd=lambda bench: bench.drive_c,
         installed=differing(SHIPPED, "data.pac"), record=OTHER_LINES,
         steps=["command:%d" % IDYES, "click:%d" % IDOK, "command:%d" % IDOK],
         windows=lambda bench: [SAVE_DATA_WARNING, patch_dialog(""), NO_FREE_SPACE_ANSWER],
         packs_after=differing(SHIPPED, "data.pac"), record_after=OTHER_LINES),
]


class UpdateRun(e2e.Case):

    def check_row(self, row):
        bench = self.bench()
        bench.ship(row.get("shipped", SHIPPED))
        bench.install(row["installed"])
        record = os.path.join(bench.game, "Setup.dat")
        if row["record"] is not None:
            bench.install({"Setup.dat": row["record"]})
        bench.register(install_fold=row.get("install_fold"))

        expected = {path: data for path, data in bench.files().items()
                    if os.path.dirname(path) != bench.game}
        for name, data in row["packs_after"].items():
            expected[os.path.join(bench.game, name)] = data
        if row["record_after"] is not None:
            expected[record] = row["record_after"]

        cwd = row["cwd"](bench) if "cwd" in row else None
        run = bench.run(row["steps"], cwd=cwd,
                        hold=[os.path.join(bench.game, name) for name in row.get("held", ())])
        windows = row["windows"](bench)
        self.assertRun(run, 1, windows)
        dialog = [i for i, window in enumerate(windows) if isinstance(window, Dialog)]
        self.assertEqual(1, len(dialog), "each row shows the dialog once")
        self.assertGoneWhenNextCame(run, dialog[0])
        self.assertFiles(expected, bench.files())
        # Nothing strays to the root of a drive, as a folder lost on the way would make it.
        for name in PACKS + ("Setup.dat",):
            self.assertFalse(os.path.exists(os.path.join(bench.drive_c, name)), name)


e2e.add_rows(UpdateRun, UPDATE_ROWS, UpdateRun.check_row)


if __name__ == "__main__":
    unittest.main()
