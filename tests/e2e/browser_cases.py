"""Game folder selection end to end: an unregistered game (no settings file, or one whose folder
holds no game), the real folder browser of Wine 8 and what the program decides on each folder
chosen in it.

The driver selects folders through the browser's own BFFM_SETSELECTIONW, which moves the
tree's selection just as a click does, and presses OK or Cancel as a click would. Wine's
classic browser has no edit field, and after every selection change it enables OK itself for
any file-system folder, so the program's own decisions on OK cannot be seen on the button.
They are read from Wine's trace instead, together with the program's debug strings, as one
ordered stream (e2e.browser_events).

The game is unregistered, or registered in a folder that does not hold it. The game folders
lie on drive C: below C:\\Games. Every row lays out the same folders:
  C:\\Games\\Larkvane  the game folder: "larkvane.exe" (a file, or a folder in one row), the
                      row's packs and an install record
  C:\\Games\\Other     no "larkvane.exe", but packs that differ from the shipped ones, so that
                      a comparison or a copy there would show
  C:\\Games\\ソフト     another game folder, whose name has a byte 0x5C inside a code page 932
                      character
"""

import os
import unittest

from harness import e2e
from harness.e2e import SHIPPED, differing
from harness.rows import BrowserRow
from harness.texts import (BROWSE_PROMPT, DATA_PAC, GAME_EXECUTABLE, PACKS, PATCH_PAC, RECORD,
                           SELECTED_DEBUG)
from harness.windows import (IDCANCEL, IDNO, IDOK, IDYES, NOT_A_GAME_FOLDER, OVERWRITE_QUESTION,
                             SAVE_DATA_WARNING, UPDATE_FINISHED, FolderBrowser, patch_dialog)

OTHER_LINES = b"F readme.txt;\r\nD save;\r\n"
BROWSER_TRACE = "file,shell,warn+debugstr"

# The browser as it opens: OK disabled, whatever the pre-selected drive holds.
OPENED = FolderBrowser(BROWSE_PROMPT, False)


def opening(drive_holds_game=False):
    """What one opening of the browser reports: the program pre-selects "C:", whose path
    comes back as "C:\\", so the candidate has two backslashes; Wine then checks the
    selection itself; last, the program disables OK."""
    return [("debug", SELECTED_DEBUG), ("debug", "C:\\\\" + GAME_EXECUTABLE),
            ("enable", 1 if drive_holds_game else 0), ("enable", 1), ("enable", 0)]


def change(folder, holds_game):
    """What a selection change reports: the two debug strings, the program's decision on OK,
    and Wine's own check of the new selection, a file-system folder."""
    return [("debug", SELECTED_DEBUG), ("debug", folder + "\\" + GAME_EXECUTABLE),
            ("enable", 1 if holds_game else 0), ("enable", 1)]


def select(path):
    return "select:" + path


# One row a case, a BrowserRow (harness/rows.py tells its fields). Every row answers the
# save-data warning with Yes and then the browser.
BROWSER_ROWS = [
    # Cancel, with the game folder selected: nothing is compared and nothing shown.
    BrowserRow(name="cancel_ends_without_comparison",
               game="file", installed=differing(SHIPPED, DATA_PAC),
               steps=lambda f: [select(f.game) + "+click:%d" % IDCANCEL],
               windows=lambda f: [OPENED],
               events=lambda f: opening() + change(f.game, True),
               compared=False, updated=False),
    # A folder without the game is refused, and the browser opens again at "C:".
    BrowserRow(name="folder_without_the_game_is_refused_and_the_browser_opens_again",
               game="file", installed=differing(SHIPPED, DATA_PAC),
               steps=lambda f: [select(f.other) + "+click:%d" % IDOK, "command:%d" % IDOK,
                                "click:%d" % IDCANCEL],
               windows=lambda f: [OPENED, NOT_A_GAME_FOLDER, OPENED],
               events=lambda f: opening() + change(f.other, False) + opening(),
               compared=False, updated=False),
    # The chosen game folder is compared and updated; being unregistered, its record stays.
    BrowserRow(name="chosen_game_folder_is_updated_and_its_record_left_alone",
               game="file", installed=differing(SHIPPED, DATA_PAC),
               steps=lambda f: [select(f.game) + "+click:%d" % IDOK, "click:%d" % IDOK,
                                "command:%d" % IDOK],
               windows=lambda f: [OPENED, patch_dialog(f.game), UPDATE_FINISHED],
               events=lambda f: opening() + change(f.game, True),
               compared=True, updated=True),
    BrowserRow(name="chosen_game_folder_with_current_packs_asks_to_overwrite",
               game="file", installed=SHIPPED,
               steps=lambda f: [select(f.game) + "+click:%d" % IDOK, "command:%d" % IDNO],
               windows=lambda f: [OPENED, OVERWRITE_QUESTION],
               events=lambda f: opening() + change(f.game, True),
               compared=True, updated=False),
    # Existence is tested, not the kind of entry.
    BrowserRow(name="subfolder_named_like_the_game_executable_counts",
               game="folder", installed=differing(SHIPPED, PATCH_PAC),
               steps=lambda f: [select(f.game) + "+click:%d" % IDOK, "click:%d" % IDCANCEL],
               windows=lambda f: [OPENED, patch_dialog(f.game)],
               events=lambda f: opening() + change(f.game, True),
               compared=True, updated=False),
    # OK follows each selection change: enabled for game folders only.
    BrowserRow(name="each_selection_change_decides_on_ok",
               game="file", installed=differing(SHIPPED, DATA_PAC),
               steps=lambda f: ["+".join([select(f.game), select(f.other), select(f.japanese),
                                          select(f.games), "click:%d" % IDCANCEL])],
               windows=lambda f: [OPENED],
               events=lambda f: (opening() + change(f.game, True) + change(f.other, False) +
                                 change(f.japanese, True) + change(f.games, False)),
               compared=False, updated=False),
    # A settings file that outlived its game names a folder without it: the browser opens as
    # for an unregistered game, the folder chosen is updated as an unregistered one, its
    # record left alone, and nothing is written where the settings point.
    *[BrowserRow(name="registered_folder_%s_opens_the_browser" % what, registered=install_fold,
                 game="file", installed=differing(SHIPPED, DATA_PAC),
                 steps=lambda f: [select(f.game) + "+click:%d" % IDOK, "click:%d" % IDOK,
                                  "command:%d" % IDOK],
                 windows=lambda f: [OPENED, patch_dialog(f.game), UPDATE_FINISHED],
                 events=lambda f: opening() + change(f.game, True),
                 compared=True, updated=True)
      for what, install_fold in (("empty", lambda f: ""),
                                 ("missing", lambda f: f.games + "\\Larkvane 1.0"),
                                 ("a_file", lambda f: f.other + "\\" + PACKS[0]),
                                 ("without_the_game", lambda f: f.other))],
    # The opening disables OK after the pre-selection, even where the drive holds the game.
    BrowserRow(name="drive_holding_the_game_still_opens_with_ok_disabled",
               game="file", installed=differing(SHIPPED, DATA_PAC), drive_holds_game=True,
               steps=lambda f: ["click:%d" % IDCANCEL],
               windows=lambda f: [OPENED],
               events=lambda f: opening(drive_holds_game=True),
               compared=False, updated=False),
]


class Folders:
    """The row's folders in the form the program sees them."""

    def __init__(self, bench, other, japanese):
        self.game = bench.windows_path(bench.game)
        self.other = bench.windows_path(other)
        self.japanese = bench.windows_path(japanese)
        self.games = bench.windows_path(bench.games)


class FolderSelection(e2e.Case):

    def check_row(self, row):
        bench = self.bench()
        bench.ship(SHIPPED)
        bench.move_game(os.path.join(bench.games, "Larkvane"))
        bench.install(dict(row.installed, **{RECORD: OTHER_LINES}))
        if row.game == "folder":
            os.makedirs(os.path.join(bench.game, GAME_EXECUTABLE))
        else:
            bench.install({GAME_EXECUTABLE: b"MZ"})
        other = os.path.join(bench.games, "Other")
        bench.install(differing(SHIPPED, *PACKS), other)
        japanese = os.path.join(bench.games, "ソフト")
        bench.install({GAME_EXECUTABLE: b"MZ"}, japanese)
        if row.drive_holds_game:
            bench.install({GAME_EXECUTABLE: b"MZ"}, bench.drive_c)
        folders = Folders(bench, other, japanese)
        if row.registered is not None:
            bench.register(install_fold=row.registered(folders))

        expected = bench.files()
        if row.updated:
            for name, data in SHIPPED.items():
                expected[os.path.join(bench.game, name)] = data

        run = bench.run(["command:%d" % IDYES] + row.steps(folders), trace=BROWSER_TRACE)
        self.assertRun(run, 1, [SAVE_DATA_WARNING] + row.windows(folders))
        self.assertEqual(row.events(folders), run.browser_events, run.describe())

        # The comparison starts with the first pack, in the game folder and beside the program.
        first = [bench.windows_path(os.path.join(folder, PACKS[0]))
                 for folder in (bench.game, bench.updater)]
        for name in PACKS:
            opened = run.trace.opened_named(name)
            if row.compared and name == PACKS[0]:
                self.assertEqual(sorted(p.lower() for p in first),
                                 sorted(p.lower() for p in set(opened)), "not compared there")
            elif not row.compared:
                self.assertEqual([], opened, "a pack was opened")
        self.assertFiles(expected, bench.files())


e2e.add_rows(FolderSelection, BROWSER_ROWS, FolderSelection.check_row)


if __name__ == "__main__":
    unittest.main()
