"""The executable's identity end to end: the program ignores its command line and its own file
name, and so behaves with arguments, or under another name, exactly as the plain run of
update_cases.py does: the same windows, the same files afterwards.
"""

import os
import unittest

from harness import e2e
from harness.e2e import SHIPPED, differing, record_lines
from harness.rows import IdentityRow
from harness.texts import DATA_PAC, RECORD
from harness.windows import IDOK, IDYES, SAVE_DATA_WARNING, UPDATE_FINISHED, patch_dialog

OTHER_LINES = b"F readme.txt;\r\n"

# One row a case, an IdentityRow: the program's file name and its command-line arguments.
IDENTITY_ROWS = [
    # Options an updater might be thought to take, a path with a space, and Japanese text.
    IdentityRow(name="arguments_are_ignored",
                program="update_patch.exe",
                arguments=["/S", "--silent", "C:\\Other Folder", "実行", ""]),
    IdentityRow(name="renamed_copy_behaves_the_same",
                program="patch.exe", arguments=[]),
    # The folder of the program is found in code page 932, where "ソ" ends in the byte of a
    # backslash.
    IdentityRow(name="copy_with_a_japanese_name_behaves_the_same",
                program="ソフト更新.exe", arguments=[]),
]


class ExecutableIdentity(e2e.Case):

    def check_row(self, row):
        bench = self.bench()
        bench.ship(SHIPPED)
        bench.install(dict(differing(SHIPPED, DATA_PAC), **{RECORD: OTHER_LINES}))
        bench.register()
        if row.program != os.path.basename(bench.program):
            bench.rename_program(row.program)
        expected = bench.files()
        for name, data in SHIPPED.items():
            expected[os.path.join(bench.game, name)] = data
        expected[os.path.join(bench.game, RECORD)] = OTHER_LINES + record_lines(*SHIPPED)

        run = bench.run(["command:%d" % IDYES, "click:%d" % IDOK, "command:%d" % IDOK],
                        arguments=row.arguments)
        self.assertRun(run, 1, [SAVE_DATA_WARNING, patch_dialog(bench.windows_path(bench.game)),
                                UPDATE_FINISHED])
        self.assertFiles(expected, bench.files())

        # The program really had that name and those arguments.
        quoted = '"%s"' % bench.windows_path(bench.program)
        self.assertTrue(run.command_line.startswith(quoted), run.command_line)
        self.assertEqual(len(row.arguments) > 0, run.command_line != quoted, run.command_line)
        for argument in row.arguments:
            self.assertIn(argument, run.command_line)


e2e.add_rows(ExecutableIdentity, IDENTITY_ROWS, ExecutableIdentity.check_row)


if __name__ == "__main__":
    unittest.main()
