"""The driver's own case: a stand-in program of ours shows every kind of window that the
driver must read and answer, and tells in its notices what it received (the answers, its
working folder, the sharing violation on the held file) and exits with -1. It covers what the
real program's cases do not reach: every icon, Tab, the close box, a disabled control, a
script file."""

import os
import unittest

from harness import e2e
from harness.windows import (DEFPUSHBUTTON_STYLE, FOLDER_FIELD_ID, GROUPBOX_STYLE, IDCANCEL, IDNO,
                             IDOK, IDYES, PUSHBUTTON_STYLE, READONLY_EDIT_STYLE, Dialog,
                             DialogControl, Notice)

ERROR_SHARING_VIOLATION = 32
TITLE = "代役"
WS_DISABLED = 0x08000000


# As it first shows, each of the five times.
STANDIN_DIALOG = Dialog(
    title="代役の題", focus=IDOK, controls=(
        DialogControl(IDOK, "Button", "実行", DEFPUSHBUTTON_STYLE, True),
        DialogControl(IDCANCEL, "Button", "終了", PUSHBUTTON_STYLE, True),
        DialogControl(FOLDER_FIELD_ID, "Edit", "C:\\ゲーム\\フォルダー", READONLY_EDIT_STYLE, True),
        DialogControl(-1, "Button", "枠", GROUPBOX_STYLE, True),
        DialogControl(3, "Button", "他", PUSHBUTTON_STYLE | WS_DISABLED, False),
        DialogControl(4, "Button", "三", PUSHBUTTON_STYLE, True),
    ))


class Driver(e2e.Case):

    def test_driver_reads_and_answers_every_kind_of_window(self):
        bench = self.bench()
        held = os.path.join(bench.game, "held.pac")
        bench.install({"held.pac": b"held"})

        run = bench.run(
            [
                "command:%d" % IDOK,                   # the error notice
                "key:enter",                           # dialog: Enter presses the default button
                "key:escape",                          # Escape is Cancel
                "close",                               # so is the close box
                "click:4",                             # a click on a plain button
                "key:tab+sleep:300+read+key:enter",    # Enter presses the focused button
                "command:%d" % IDNO,                   # the warning
                "command:%d" % IDOK,                   # the information notice
                "key:enter",                           # the notice without an icon
            ],
            hold=[held], program=bench.standin, cwd=bench.game, script=True,
            env={"STANDIN_FILE": bench.windows_path(held)})

        self.assertRun(run, -1, [
            Notice(TITLE, "open: %d\ncwd: %s" % (ERROR_SHARING_VIOLATION,
                                                 bench.windows_path(bench.game)),
                   (IDOK,), "error", IDOK),
            STANDIN_DIALOG, STANDIN_DIALOG, STANDIN_DIALOG, STANDIN_DIALOG, STANDIN_DIALOG,
            Notice(TITLE, "dialogs: 1 2 2 4 2", (IDYES, IDNO), "warning", IDYES),
            Notice(TITLE, "answer: %d" % IDNO, (IDOK,), "information", IDOK),
            Notice(TITLE, "最後\r\nの行", (IDOK,), None, IDOK),
        ])
        self.assertEqual([IDCANCEL], [w.focus for w in run.rereads], run.describe())

    def test_driver_refuses_to_click_a_disabled_control(self):
        # A user cannot press a disabled button; the cases rely on the driver not doing it
        # either, since a posted click would still reach the dialog.
        bench = self.bench()
        run = bench.run(["command:%d" % IDOK, "click:3"], program=bench.standin)
        self.assertIn("the control with id 3 is disabled", run.errors, run.describe())
        self.assertFalse(run.completed, run.describe())
        self.assertEqual(STANDIN_DIALOG, Dialog.read(run.windows[1]))


if __name__ == "__main__":
    unittest.main()
