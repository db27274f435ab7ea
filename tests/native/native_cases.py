#!/usr/bin/python3
"""Bad input from outside, given to the real console updater as a process.

  native_cases.py --list
  native_cases.py --program PATH CASE...

Each case lays out a scenario folder: the updater folder with a copy of the program and its
shipped packs, a game folder with older packs, "Setup.dat" and the game executable, a sentinel
folder beside the game folder, and a settings file under XDG_CONFIG_HOME. It feeds the answers
on standard input and checks the whole transcript, the exit code, the game folder afterwards,
and that nothing else in the scenario folder changed.
"""

import os
import shutil
import sys
import unittest

try:
    from harness import cases
except ModuleNotFoundError as missing:
    if missing.name != "harness":
        raise
    sys.exit("%s: put tests/ of the source tree on PYTHONPATH, as ctest does" % missing)
from harness.native import (CHOSEN_UPDATED, EXIT_DECLINED, EXIT_FAILED, EXIT_RECORD_NOT_UPDATED,
                            EXIT_UPDATED, OLD, OLD_RECORD, SHIPPED, UNCHANGED, UPDATED,
                            WARNING_ACCEPTED, Scenario, browser, changed, dialog, game_files,
                            no_game_line, notice, question, random_bytes, unregistered_run,
                            updated_record, updated_run)
from harness.rows import NativeRow, value
from harness.texts import (CANNOT_CREATE, COPY_FAILED, CSV_PAC, DATA_PAC, FINISHED,
                           GAME_EXECUTABLE, NO_FREE_SPACE_ANSWER, OVERWRITE_QUESTION, PACKS,
                           PATCH_PAC, RECORD, RECORD_FAILED, SOURCE_MISSING)

# A path and its NUL in the program's path buffers.
MAX_PATH = 260
# Why a folder is no game folder when the game executable's path would not fit.
EXECUTABLE_TOO_LONG = (b"whose path with %s is longer than the 259 bytes the program takes"
                       % GAME_EXECUTABLE.encode())

# Names the program could write in the root when it took an empty folder for the root.
ROOT_NAMES = [name + suffix for name in PACKS + (RECORD,)
              for suffix in ("", ".tmp", ".old.tmp")]

# The game's files as a folder copied from a Windows disk may name them.
OTHER_CASE = {CSV_PAC: CSV_PAC.upper(), DATA_PAC: DATA_PAC.title(), RECORD: RECORD.upper(),
              GAME_EXECUTABLE: GAME_EXECUTABLE.upper()}


# ---- the cases ---------------------------------------------------------------------------------
#
# One row a case, a NativeRow (harness/rows.py tells its fields); ctest shows it as
# native.NAME.

GARBAGE_LINES = b"\x81\r\n\xfc\xff\x80\xa0\x40\r\n\xe0\n\x9f\x0a\x0d\xfd\xfe[\x81]\r\n"


def fold_of(length, scenario):
    """An "InstallFold" of `length` bytes below the game folder; only its first 259 bytes are
    read, which name no folder."""
    folder = scenario.game + b"/" + b"d" * (length - len(scenario.game) - 1)
    assert len(folder) == length
    return folder


def not_a_game_folder(folder, why=None):
    """The line that says the registered `folder` (given the scenario) holds no game, and that
    the folder is asked for instead; `why` says what the folder is instead, if not that."""
    return lambda scenario: no_game_line(scenario, folder(scenario), why=why)


def chosen_instead(scenario):
    """The transcript of a run that chose the game folder in the browser, and updated it."""
    return (WARNING_ACCEPTED + browser(scenario.game) + dialog(scenario.game, b"y") +
            notice(FINISHED))


def choosing_the_game(scenario):
    return b"y\n" + scenario.game + b"\ny\n"


def cannot_copy_first_pack(folder):
    return lambda s: (WARNING_ACCEPTED + dialog(folder(s), b"y") + notice(CANNOT_CREATE) +
                      notice(COPY_FAILED))


def path_lengths(*pairs):
    """Checks that paths in the game folder have the lengths that a row relies on."""
    def check(test, scenario, after):
        if not after:
            for name, length in pairs:
                test.assertEqual(len(scenario.in_game(name)), length, name)
    return check


def root_untouched(test, scenario, after):
    # The program runs as root in CI, so the root is writable to it: look for what it would
    # write there, and clear away what a faulty program left.
    present = [name for name in ROOT_NAMES if os.path.lexists("/" + name)]
    if not after:
        scenario.root_before = present
        return
    created = [name for name in present if name not in scenario.root_before]
    for name in created:
        os.remove("/" + name)
    test.assertEqual(created, [], "written in the root")


def stale_temporary_files(test, scenario, after):
    if not after:
        for name in (CSV_PAC + ".tmp", RECORD + ".tmp", DATA_PAC + ".old.tmp",
                     RECORD + ".old.tmp"):
            scenario.write(scenario.in_game(name), b"stale")


def temporary_names_linked_to_the_sentinel(test, scenario, after):
    if not after:
        for name in (CSV_PAC, RECORD):
            for suffix in (".tmp", ".old.tmp"):
                target = os.path.join(scenario.sentinel, (name + suffix).encode())
                scenario.write(target, b"sentinel " + name.encode())
                os.symlink(target, scenario.in_game(name + suffix))


def fifo_at(*names, folder="game"):
    """Replaces the named files of the game folder (or the updater folder) by FIFOs, which
    nothing may wait on."""
    def check(test, scenario, after):
        if not after:
            top = scenario.game if folder == "game" else scenario.updater
            for name in names:
                path = os.path.join(top, name.encode())
                if os.path.lexists(path):
                    os.remove(path)
                os.mkfifo(path)
    return check


def with_fifos(files, *names):
    return dict(files, **{name: "fifo" for name in names})


def read_only_record(test, scenario, after):
    if not after:
        os.chmod(scenario.in_game(RECORD), 0o444)


def names_in_other_case(test, scenario, after):
    """A game folder copied from a Windows disk: the names in other cases."""
    if not after:
        for name, other in OTHER_CASE.items():
            os.rename(scenario.in_game(name), scenario.in_game(other))


def in_other_case(files):
    return {OTHER_CASE.get(name, name): data for name, data in files.items()}


CASES = [
    # ---- a settings file of garbage bytes
    # No section to be found: the game counts as unregistered and the folder browser asks.
    NativeRow(name="settings_of_random_bytes_are_no_registration", exit=EXIT_DECLINED,
              settings=lambda s: random_bytes(1, 4096),
              answers=b"y\n\n", transcript=unregistered_run, game_after=lambda s: UNCHANGED),
    NativeRow(name="settings_of_nuls_are_no_registration", exit=EXIT_DECLINED,
              settings=lambda s: b"\x00" * 4096,
              answers=b"y\n\n", transcript=unregistered_run, game_after=lambda s: UNCHANGED),
    # Random lines before the section do not hide it.
    NativeRow(name="random_bytes_before_the_section_do_not_hide_it", exit=EXIT_UPDATED,
              settings=lambda s: s.registered(before=random_bytes(2, 4096) + b"\r\n"),
              answers=b"y\ny\n", transcript=updated_run, game_after=lambda s: UPDATED),
    # A value ends at a NUL; lines of NULs are skipped.
    NativeRow(name="nuls_end_a_value", exit=EXIT_UPDATED,
              settings=lambda s: (b"[INSTALL]\r\n\x00\x00\x00\r\nIsInstall=1\x009\r\nInstallFold=" +
                                  s.game + b"\x00" + s.sentinel + b"\r\n"),
              answers=b"y\ny\n", transcript=updated_run, game_after=lambda s: UPDATED),
    # A line of a megabyte before the section, and one without a break after it.
    NativeRow(name="overlong_lines_around_the_section", exit=EXIT_UPDATED,
              settings=lambda s: s.registered(before=b"x" * 1000000 + b"\r\n",
                                              after=b"Comment=" + b"y" * 1000000),
              answers=b"y\ny\n", transcript=updated_run, game_after=lambda s: UPDATED),
    # Lead bytes without second bytes, bytes that start no character, a lead byte last.
    NativeRow(name="invalid_shift_jis_lines_around_the_section", exit=EXIT_UPDATED,
              settings=lambda s: s.registered(before=GARBAGE_LINES, after=GARBAGE_LINES + b"\x9f"),
              answers=b"y\ny\n", transcript=updated_run, game_after=lambda s: UPDATED),
    # The "]" after a lead byte is its second byte: no section, so no registration.
    NativeRow(name="invalid_shift_jis_hides_the_section_name", exit=EXIT_DECLINED,
              settings=lambda s: b"[INSTALL\x81]\r\nIsInstall=1\r\nInstallFold=" + s.game + b"\r\n",
              answers=b"y\n\n", transcript=unregistered_run, game_after=lambda s: UNCHANGED),
    # A folder ending in a lone lead byte is another folder, which does not exist: no game
    # there, so the folder is asked for, and the one chosen is updated.
    NativeRow(name="invalid_shift_jis_in_the_folder_names_no_folder", exit=EXIT_UPDATED,
              settings=lambda s: s.registered(folder=s.game + b"\x81"),
              answers=choosing_the_game, transcript=chosen_instead,
              stderr=not_a_game_folder(lambda s: s.game + b"\x81", b"which does not exist"),
              game_after=lambda s: CHOSEN_UPDATED),

    # ---- a very long "InstallFold": cut to 259 bytes, which name no folder, so it is asked for
    NativeRow(name="install_fold_of_300_bytes_is_cut", exit=EXIT_DECLINED,
              settings=lambda s: s.registered(folder=fold_of(300, s)),
              answers=b"y\n\n", transcript=unregistered_run,
              stderr=not_a_game_folder(lambda s: fold_of(300, s)[:259], b"which does not exist"),
              game_after=lambda s: UNCHANGED),
    NativeRow(name="install_fold_of_5000_bytes_is_cut", exit=EXIT_DECLINED,
              settings=lambda s: s.registered(folder=fold_of(5000, s)),
              answers=b"y\n\n", transcript=unregistered_run,
              stderr=not_a_game_folder(lambda s: fold_of(5000, s)[:259], b"which does not exist"),
              game_after=lambda s: UNCHANGED),

    # ---- an "InstallFold" naming a file: no game folder, so it is asked for
    NativeRow(name="install_fold_naming_a_file", exit=EXIT_UPDATED,
              settings=lambda s: s.registered(folder=s.in_game(GAME_EXECUTABLE)),
              answers=choosing_the_game, transcript=chosen_instead,
              stderr=not_a_game_folder(lambda s: s.in_game(GAME_EXECUTABLE), b"which is no folder"),
              game_after=lambda s: CHOSEN_UPDATED),
    # ---- an "InstallFold" of a folder without the game, moved away: nothing is written there
    NativeRow(name="install_fold_without_the_game", exit=EXIT_UPDATED,
              settings=lambda s: s.registered(folder=s.sentinel), answers=choosing_the_game,
              transcript=chosen_instead, stderr=not_a_game_folder(lambda s: s.sentinel),
              game_after=lambda s: CHOSEN_UPDATED),

    # ---- a game folder at the edge of the path buffers
    # "patch.pac.old.tmp" and "Setup.dat.old.tmp", the longest names a swap uses, fill the
    # buffer with their NUL: all goes through.
    NativeRow(name="swap_paths_that_just_fit", exit=EXIT_UPDATED,
              scenario=dict(game_length=MAX_PATH - 1 - len("/" + PATCH_PAC + ".old.tmp")),
              settings=lambda s: s.registered(), answers=b"y\ny\n",
              transcript=updated_run, game_after=lambda s: UPDATED,
              check=path_lengths((PATCH_PAC + ".old.tmp", 259), (RECORD + ".old.tmp", 259))),
    # One byte more: "patch.pac" fits but the name that keeps it during the swap does not.
    # That is found out before any pack is written, so the game stays wholly old.
    NativeRow(name="swap_path_that_no_longer_fits", exit=EXIT_FAILED,
              scenario=dict(game_length=MAX_PATH - len("/" + PATCH_PAC + ".old.tmp")),
              settings=lambda s: s.registered(), answers=b"y\ny\n",
              transcript=lambda s: (WARNING_ACCEPTED + dialog(s.game, b"y") +
                                    notice(CANNOT_CREATE) + notice(COPY_FAILED)),
              game_after=lambda s: UNCHANGED,
              check=path_lengths((PATCH_PAC, 252), (PATCH_PAC + ".old.tmp", 260))),
    # Current packs in a folder whose game executable's path has 259 bytes: a game folder, as
    # the browser takes one; its packs are compared and found current, and an overwrite stops
    # at the first name the swap would use, which does not fit.
    NativeRow(name="executable_path_of_259_bytes_makes_a_game_folder", exit=EXIT_FAILED,
              scenario=dict(game_length=MAX_PATH - 1 - len("/" + GAME_EXECUTABLE),
                            installed=SHIPPED),
              settings=lambda s: s.registered(), answers=b"y\ny\ny\n",
              transcript=lambda s: (WARNING_ACCEPTED + question(OVERWRITE_QUESTION, b"y") +
                                    dialog(s.game, b"y") + notice(CANNOT_CREATE) +
                                    notice(COPY_FAILED)),
              game_after=lambda s: game_files(SHIPPED, OLD_RECORD),
              check=path_lengths((GAME_EXECUTABLE, 259), (PATCH_PAC, 256))),
    # One byte more: the executable cannot be looked for, so the folder is no game folder, as
    # in the browser, and nothing below it is compared or written.
    NativeRow(name="executable_path_of_260_bytes_is_no_game_folder", exit=EXIT_DECLINED,
              scenario=dict(game_length=MAX_PATH - len("/" + GAME_EXECUTABLE), installed=SHIPPED),
              settings=lambda s: s.registered(), answers=b"y\n\n", transcript=unregistered_run,
              stderr=not_a_game_folder(lambda s: s.game, EXECUTABLE_TOO_LONG),
              game_after=lambda s: game_files(SHIPPED, OLD_RECORD),
              check=path_lengths((GAME_EXECUTABLE, 260), (PATCH_PAC, 257))),
    # An "InstallFold" that fills the buffer: read whole, and no game executable fits below it.
    NativeRow(name="install_fold_of_259_bytes_is_read_whole", exit=EXIT_DECLINED,
              scenario=dict(game_length=MAX_PATH - 1),
              settings=lambda s: s.registered(), answers=b"y\n\n", transcript=unregistered_run,
              stderr=not_a_game_folder(lambda s: s.game, EXECUTABLE_TOO_LONG),
              game_after=lambda s: UNCHANGED),
    # One byte more is cut: the folder without its last byte is the one told, and the folder
    # that was named is not touched either.
    NativeRow(name="install_fold_of_260_bytes_loses_its_last_byte", exit=EXIT_DECLINED,
              scenario=dict(game_length=MAX_PATH - 1),
              settings=lambda s: s.registered(folder=s.game + b"x"), answers=b"y\n\n",
              transcript=unregistered_run,
              stderr=not_a_game_folder(lambda s: s.game, EXECUTABLE_TOO_LONG),
              game_after=lambda s: UNCHANGED,
              check=lambda test, s, after: after or shutil.copytree(s.game, s.game + b"x")),

    # ---- a "Setup.dat" of random bytes: rewritten as read, with the lines of the packs
    NativeRow(name="record_of_random_bytes_is_kept_as_read", exit=EXIT_UPDATED,
              scenario=dict(record=random_bytes(3, 4096)),
              settings=lambda s: s.registered(), answers=b"y\ny\n", transcript=updated_run,
              game_after=lambda s: game_files(SHIPPED, updated_record(random_bytes(3, 4096)))),
    # Without a NUL or 0x1A to end the text, every byte is part of a line.
    NativeRow(name="record_of_random_text_is_kept_whole", exit=EXIT_UPDATED,
              scenario=dict(record=random_bytes(4, 4096, leave_out=b"\x00\x1a")),
              settings=lambda s: s.registered(), answers=b"y\ny\n", transcript=updated_run,
              game_after=lambda s: game_files(
                  SHIPPED, updated_record(random_bytes(4, 4096, leave_out=b"\x00\x1a")))),

    # ---- what an earlier run left in the game folder
    # Staged and kept files of an interrupted run are cleared and gone afterwards.
    NativeRow(name="stale_temporary_files_are_replaced", exit=EXIT_UPDATED,
              settings=lambda s: s.registered(), answers=b"y\ny\n", transcript=updated_run,
              game_after=lambda s: UPDATED, check=stale_temporary_files),
    # A temporary name that is a link to a file outside the game folder is not written
    # through: the program writes a file of its own there and changes nothing outside.
    NativeRow(name="temporary_name_linked_outside_the_game_folder", exit=EXIT_UPDATED,
              settings=lambda s: s.registered(), answers=b"y\ny\n", transcript=updated_run,
              game_after=lambda s: UPDATED, check=temporary_names_linked_to_the_sentinel),

    # ---- FIFOs where files should be: nothing waits on them, and each is refused as Windows
    # refuses what is no file, with the notice of its step
    NativeRow(name="fifo_at_an_installed_pack_cannot_be_replaced", exit=EXIT_FAILED,
              settings=lambda s: s.registered(), answers=b"y\ny\n",
              transcript=cannot_copy_first_pack(lambda s: s.game),
              game_after=lambda s: with_fifos(UNCHANGED, DATA_PAC), check=fifo_at(DATA_PAC)),
    NativeRow(name="fifo_at_every_installed_pack_cannot_be_replaced", exit=EXIT_FAILED,
              settings=lambda s: s.registered(), answers=b"y\ny\n",
              transcript=cannot_copy_first_pack(lambda s: s.game),
              game_after=lambda s: with_fifos(UNCHANGED, *PACKS), check=fifo_at(*PACKS)),
    NativeRow(name="fifo_at_the_record_is_an_unreadable_record", exit=EXIT_RECORD_NOT_UPDATED,
              settings=lambda s: s.registered(), answers=b"y\ny\n",
              transcript=lambda s: (WARNING_ACCEPTED + dialog(s.game, b"y") +
                                    notice(CANNOT_CREATE, title=s.in_game(RECORD)) +
                                    notice(RECORD_FAILED)),
              game_after=lambda s: with_fifos(game_files(SHIPPED, b""), RECORD),
              check=fifo_at(RECORD)),
    NativeRow(name="fifo_at_a_shipped_pack_is_a_missing_source", exit=EXIT_FAILED,
              settings=lambda s: s.registered(), answers=b"y\ny\n",
              transcript=lambda s: (WARNING_ACCEPTED + dialog(s.game, b"y") +
                                    notice(SOURCE_MISSING)),
              game_after=lambda s: UNCHANGED, check=fifo_at(PATCH_PAC, folder="updater")),

    # ---- a game folder copied from a Windows disk: names match whatever their case, and the
    # names that exist are the ones written over
    NativeRow(name="names_in_other_cases_are_the_game_files", exit=EXIT_UPDATED,
              settings=lambda s: s.registered(), answers=b"y\ny\n", transcript=updated_run,
              game_after=lambda s: in_other_case(UPDATED), check=names_in_other_case),
    NativeRow(name="game_executable_in_another_case_makes_a_game_folder", exit=EXIT_UPDATED,
              settings=lambda s: b"", answers=lambda s: b"y\n" + s.game + b"\ny\n",
              transcript=lambda s: (WARNING_ACCEPTED + browser(s.game) + dialog(s.game, b"y") +
                                    notice(FINISHED)),
              game_after=lambda s: in_other_case(CHOSEN_UPDATED),
              check=names_in_other_case),

    # ---- a record without write permission is read-only, as on Windows, also to root; its
    # notice is titled with its path, printed as the file system's bytes in a Japanese folder
    NativeRow(name="read_only_record_in_a_japanese_folder_is_kept", exit=EXIT_RECORD_NOT_UPDATED,
              scenario=dict(game_name="ルナフェリオ".encode()),
              settings=lambda s: s.registered(), answers=b"y\ny\n",
              transcript=lambda s: (WARNING_ACCEPTED + dialog(s.game, b"y") +
                                    notice(CANNOT_CREATE, title=s.in_game(RECORD)) +
                                    notice(RECORD_FAILED)),
              game_after=lambda s: game_files(SHIPPED, OLD_RECORD), check=read_only_record),

    # ---- a relative folder, here the game folder seen from the working folder: as on Windows
    # it names no disk whose free space could be told, so nothing is written anywhere
    NativeRow(name="relative_install_fold_is_not_updated", exit=EXIT_FAILED,
              settings=lambda s: s.registered(folder=os.path.relpath(s.game, s.cwd)),
              answers=b"y\ny\n",
              transcript=lambda s: (WARNING_ACCEPTED + dialog(os.path.relpath(s.game, s.cwd), b"y") +
                                    notice(NO_FREE_SPACE_ANSWER)),
              game_after=lambda s: UNCHANGED),
    NativeRow(name="relative_folder_chosen_in_the_browser_is_not_updated", exit=EXIT_FAILED,
              settings=lambda s: b"",
              answers=lambda s: b"y\n" + os.path.relpath(s.game, s.cwd) + b"\ny\n",
              transcript=lambda s: (WARNING_ACCEPTED + browser(os.path.relpath(s.game, s.cwd)) +
                                    dialog(os.path.relpath(s.game, s.cwd), b"y") +
                                    notice(NO_FREE_SPACE_ANSWER)),
              game_after=lambda s: UNCHANGED),

    # ---- a pack list (in a copy of the program) that names a pack twice, the second time as
    # it is or in other letters' case: one file, staged, put and kept once, so the run ends as
    # with the name once; each name has its record line unless an equal one is there
    NativeRow(name="pack_named_twice_is_updated_once", exit=EXIT_UPDATED,
              scenario=dict(packs=(DATA_PAC, CSV_PAC, DATA_PAC)),
              settings=lambda s: s.registered(), answers=b"y\ny\n", transcript=updated_run,
              game_after=lambda s: game_files(
                  dict(OLD, **{DATA_PAC: SHIPPED[DATA_PAC], CSV_PAC: SHIPPED[CSV_PAC]}),
                  updated_record(OLD_RECORD, (DATA_PAC, CSV_PAC)))),
    NativeRow(name="pack_named_again_in_another_case_is_updated_once", exit=EXIT_UPDATED,
              scenario=dict(packs=(DATA_PAC, DATA_PAC.upper(), PATCH_PAC)),
              settings=lambda s: s.registered(), answers=b"y\ny\n", transcript=updated_run,
              game_after=lambda s: game_files(
                  dict(OLD, **{DATA_PAC: SHIPPED[DATA_PAC], PATCH_PAC: SHIPPED[PATCH_PAC]}),
                  updated_record(OLD_RECORD, (DATA_PAC, DATA_PAC.upper(), PATCH_PAC)))),

    # ---- an empty "InstallFold": no game folder, so it is asked for; nothing in the root
    NativeRow(name="empty_install_fold_writes_nothing_in_the_root", exit=EXIT_UPDATED,
              settings=lambda s: b"[INSTALL]\r\nIsInstall=1\r\nInstallFold=\r\n",
              answers=choosing_the_game, transcript=chosen_instead,
              stderr=not_a_game_folder(lambda s: b""), game_after=lambda s: CHOSEN_UPDATED,
              check=root_untouched),
]


class NativeCase(unittest.TestCase):
    program = None
    row = None

    def runTest(self):
        row = self.row
        scenario = Scenario(self.program, **row.scenario)
        self.addCleanup(scenario.remove)
        scenario.write_settings(row.settings(scenario))
        check = row.check
        if check:
            check(self, scenario, False)
        outside = scenario.outside_game()

        result = scenario.run(value(row.answers, scenario))

        if check:
            check(self, scenario, True)
        self.assertEqual(result.returncode, row.exit, "exit status (a negative one is a signal)")
        self.assertEqual(result.stdout, row.transcript(scenario))
        self.assertEqual(result.stderr, value(row.stderr, scenario))
        after = scenario.outside_game()
        self.assertEqual(changed(outside, after), [], "changed outside the game folder")
        self.assertEqual(scenario.game_files(), row.game_after(scenario))

    def __str__(self):
        return "native." + self.row.name


if __name__ == "__main__":
    sys.exit(cases.run_table(__doc__.splitlines()[0], CASES, NativeCase))
