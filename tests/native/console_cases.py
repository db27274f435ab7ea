#!/usr/bin/python3
"""The console updater at its edges, run as a process: its arguments, answers without end,
settings files that cannot be read, where the settings file is looked for, and what scripts
use: the exit statuses, --yes, --folder and --check.

  console_cases.py --list
  console_cases.py --program PATH CASE...

Each case lays out the scenario of harness.native (updater folder, game folder, sentinel,
settings under XDG_CONFIG_HOME), changes what the row asks for, runs the program as
harness.console does and checks its exit code, what it printed, the game folder afterwards,
and that nothing else changed.
"""

import os
import re
import sys
import unittest

try:
    from harness import cases
except ModuleNotFoundError as missing:
    if missing.name != "harness":
        raise
    sys.exit("%s: put tests/ of the source tree on PYTHONPATH, as ctest does" % missing)
from harness.console import Watch, run, then, zeros
from harness.native import (CHOSEN_UPDATED, EXIT_CANNOT_COMPARE, EXIT_DECLINED, EXIT_FAILED,
                            EXIT_RECORD_NOT_UPDATED, EXIT_STALE_REGISTRATION,
                            EXIT_UPDATE_NEEDED, EXIT_UPDATED, EXIT_USAGE, OLD_RECORD, SETTINGS,
                            SHIPPED, UNCHANGED, UPDATED, WARNING_ACCEPTED, Scenario, answered,
                            browser, changed, dialog, game_files, no_game_line, notice,
                            question, unregistered_run, updated_run)
from harness.rows import ConsoleRow, value
from harness.texts import (CANNOT_CREATE, CAPTION, DATA_PAC, FILE_VERSION, FINISHED,
                           INVALID_FOLDER_TITLE, NO_APP_DATA, NOT_A_GAME_FOLDER,
                           OVERWRITE_QUESTION, PACKS, RECORD, RECORD_FAILED, SAVE_DATA_WARNING,
                           SOURCE_MISSING)

MAX_ANSWER = 4096
# Files outside the game folder of this size or more are compared by size and time, never read:
# a sparse settings file of 4 GiB is one.
LARGE_FILE = 1 << 20


# ---- the cases ----------------------------------------------------------------------------------
#
# One row a case, a ConsoleRow (harness/rows.py tells its fields); ctest shows it as
# console.NAME.

def settings_at(scenario, folder):
    path = os.path.join(folder, SETTINGS)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return path


def registering(scenario, folder, installed=None):
    """A settings file in `folder` that registers `installed` (the game folder by default)."""
    with open(settings_at(scenario, folder), "wb") as stream:
        stream.write(scenario.registered(folder=installed))


def in_root(scenario, name):
    return os.path.join(scenario.root, name)


def folder_at_settings(s):
    os.mkdir(settings_at(s, s.config))


def root_link_at_settings(s):
    os.symlink("/", settings_at(s, s.config))


def fifo_at_settings(s):
    os.mkfifo(settings_at(s, s.config))


def huge_settings(s):
    # Sparse: no disk space, but more than the program may allocate.
    with open(settings_at(s, s.config), "wb") as stream:
        stream.truncate(4 << 30)


def settings_in_second_system_folder(s):
    for name in (b"sys1", b"sys2"):
        os.mkdir(in_root(s, name))
    registering(s, in_root(s, b"sys2"))
    return {"XDG_CONFIG_DIRS": in_root(s, b"sys1") + b":" + in_root(s, b"sys2")}


def settings_in_first_system_folder(s):
    for name in (b"sys1", b"sys2"):
        os.mkdir(in_root(s, name))
    registering(s, in_root(s, b"sys1"))
    # Registers a folder that is no game: reading it would show in the transcript.
    registering(s, in_root(s, b"sys2"), installed=s.sentinel)
    return {"XDG_CONFIG_DIRS": in_root(s, b"sys1") + b":" + in_root(s, b"sys2")}


def per_user_settings_first(s):
    registering(s, s.config)
    os.mkdir(in_root(s, b"sys1"))
    registering(s, in_root(s, b"sys1"), installed=s.sentinel)
    return {"XDG_CONFIG_DIRS": in_root(s, b"sys1")}


def settings_below_home(s):
    registering(s, os.path.join(s.home, b".config"))
    registering(s, s.config, installed=s.sentinel)  # not looked at: XDG_CONFIG_HOME is unset
    return {"XDG_CONFIG_HOME": None}


def settings_in_relative_system_folder(s):
    # Relative to the folder the program runs in; such an entry is ignored.
    registering(s, os.path.join(s.cwd, b"relative"))
    return {"XDG_CONFIG_DIRS": b"relative"}


def settings_in_system_folder_without_per_user_folder(s):
    os.mkdir(in_root(s, b"sys1"))
    registering(s, in_root(s, b"sys1"))
    return {"XDG_CONFIG_HOME": in_root(s, b"missing"), "XDG_CONFIG_DIRS": in_root(s, b"sys1")}


def no_configuration_folder(s):
    return {"XDG_CONFIG_HOME": in_root(s, b"missing"), "XDG_CONFIG_DIRS": in_root(s, b"gone")}


def registered_settings(s):
    registering(s, s.config)


def one_error_line(argument):
    return re.compile(rb"\Aupdate_patch: [^\n]*'" + re.escape(argument) + rb"'[^\n]*\n\Z")


def cut_answer(fill):
    return fill * MAX_ANSWER


def endless_line_at_the_browser(s):
    kept = cut_answer(b"x")
    return (WARNING_ACCEPTED + browser(kept) + notice(kept.decode(), INVALID_FOLDER_TITLE) +
            browser(b""))


def current_packs(s):
    """The game's packs equal the shipped ones, and the game is registered."""
    for name, data in SHIPPED.items():
        s.write(s.in_game(name), data)
    registered_settings(s)


def unchanged_current(s):
    return game_files(SHIPPED, OLD_RECORD)


def read_only_record(s):
    registered_settings(s)
    os.chmod(s.in_game(RECORD), 0o444)


def installed_pack_unopenable(s):
    """A folder where the game's data.pac should be: it exists, and opens as no file."""
    registered_settings(s)
    os.remove(s.in_game(DATA_PAC))
    os.mkdir(s.in_game(DATA_PAC))
    return {"UPDATE_PATCH_DEBUG": b"1"}


def without_a_shipped_pack(s):
    registered_settings(s)
    os.remove(os.path.join(s.updater, PACKS[-1].encode()))


def registering_no_game(s):
    """A settings file that outlived its game: the folder it names holds no game."""
    registering(s, s.config, installed=s.sentinel)


def pasted(folder):
    """A folder as a terminal pastes a dragged one: in quotes, a blank after it."""
    return b"'" + folder + b"' "


def answered_yes(text):
    """A question and the answer that --yes gives it, as printed."""
    return notice(text) + b"[y/N] y\n"


def checked(folder, current, missing=None):
    """What --check prints: how an update would make each pack, then the verdict; the game's
    packs are either all current or all older than the full packs shipped, but for a pack
    `missing` beside the program (given its folder)."""
    each = b"".join(b"%s: %s\n" % (name.encode(), b"no full pack beside the program"
                                   if missing and name == missing[0] else
                                   b"current" if current else b"full pack")
                    for name in PACKS)
    if missing:
        return each + (b"The packs in %s cannot be compared: %s is not beside this program in "
                       b"%s; put the shipped packs there.\n"
                       % (folder, missing[0].encode(), missing[1]))
    return each + (b"The packs in %s are current.\n" % folder if current else
                   b"The packs in %s differ from the shipped ones: an update is needed.\n"
                   % folder)


def usage_error(argument):
    return dict(layout=registered_settings, stdin=b"y\ny\n", exit=EXIT_USAGE, untouched=True,
                stdout=b"", stderr=one_error_line(argument), game_after=lambda s: UNCHANGED)


HELP = re.compile(rb"\AUsage: update_patch \[--yes\] \[--folder FOLDER\] \[--check\] \| --verify \| "
                  rb"--help \| --version\n(.*\n)*.*--yes .*\n(.*\n)*.*--folder FOLDER .*\n(.*\n)*"
                  rb".*--check .*\n(.*\n)*.*--verify .*\n(.*\n)*.*--help .*\n.*--version .*\n"
                  rb"(.*\n)*Exit status:\n"
                  rb"  0 .*\n  1 .*\n  2 .*\n  3 .*\n  4 .*\n  5 .*\n  6 .*\n(.*\n)*  7 .*\n"
                  rb"(.*\n)*  8 .*\n(.*\n)*\Z")

CASES = [
    # ---- arguments: answered before anything is read or written
    ConsoleRow(name="help_prints_the_usage", args=["--help"], layout=registered_settings,
               stdin=b"y\ny\n", exit=0, untouched=True, stdout=HELP, stderr=b"",
               game_after=lambda s: UNCHANGED),
    ConsoleRow(name="version_prints_the_file_version", args=["--version"],
               layout=registered_settings, stdin=b"y\ny\n", exit=0, untouched=True,
               stdout=b"update_patch %s\n" % FILE_VERSION.encode(),
               stderr=b"", game_after=lambda s: UNCHANGED),
    ConsoleRow(name="unknown_option_is_refused", args=["--versions"], **usage_error(b"--versions")),
    ConsoleRow(name="a_folder_argument_is_refused", args=["/tmp"], **usage_error(b"/tmp")),
    ConsoleRow(name="an_argument_after_help_is_refused", args=["--help", "-y"],
               **usage_error(b"-y")),
    ConsoleRow(name="folder_option_without_a_folder_is_refused", args=["--yes", "--folder"],
               **usage_error(b"--folder")),
    ConsoleRow(name="folder_option_with_an_empty_folder_is_refused",
               args=["--folder", "", "--yes"], **usage_error(b"--folder")),
    ConsoleRow(name="folder_option_given_twice_is_refused",
               args=["--folder", "/tmp", "--folder", "/tmp"], **usage_error(b"--folder")),
    ConsoleRow(name="verify_with_an_answer_is_refused", args=["--verify", "--yes"],
               **usage_error(b"--yes")),
    ConsoleRow(name="verify_with_a_folder_is_refused", args=["--folder", "/tmp", "--verify"],
               **usage_error(b"--folder")),
    # A program built without a seal has nothing to check the packs against.
    ConsoleRow(name="verify_without_a_seal_is_refused", args=["--verify"],
               layout=registered_settings, stdin=b"y\ny\n", exit=EXIT_USAGE, untouched=True,
               stdout=b"", stderr=b"update_patch: this program was built without a seal of its "
               b"packs, so there is nothing to check them against\n",
               game_after=lambda s: UNCHANGED),

    # ---- answers without end: bounded memory, and an end
    ConsoleRow(name="endless_line_answers_no_with_its_first_4096_bytes",
               stdin=lambda s: b"x" * (50 << 20), exit=EXIT_DECLINED,
               stdout=lambda s: notice(SAVE_DATA_WARNING) + b"[y/N] " + cut_answer(b"x") + b"\n",
               stderr=b"", game_after=lambda s: UNCHANGED),
    ConsoleRow(name="endless_line_typed_into_the_folder_browser",
               stdin=lambda s: b"y\n" + b"x" * (50 << 20), exit=EXIT_DECLINED,
               stdout=endless_line_at_the_browser, stderr=b"", game_after=lambda s: UNCHANGED),
    ConsoleRow(name="dev_zero_declines_and_ends", stdin=lambda s: "/dev/zero",
               exit=EXIT_DECLINED, stdout=lambda s: notice(SAVE_DATA_WARNING) + b"[y/N] \n",
               stderr=b"", game_after=lambda s: UNCHANGED),
    ConsoleRow(name="endless_nuls_cancel_the_folder_browser",
               stdin=lambda s: then(b"y\n", zeros()), exit=EXIT_DECLINED,
               stdout=unregistered_run, stderr=b"", game_after=lambda s: UNCHANGED),

    # ---- settings that cannot be read count as none: the browser opens
    ConsoleRow(name="settings_file_that_is_a_folder", layout=folder_at_settings,
               stdin=b"y\n\n", exit=EXIT_DECLINED, stdout=unregistered_run, stderr=b"",
               game_after=lambda s: UNCHANGED),
    ConsoleRow(name="settings_file_that_links_to_the_root", layout=root_link_at_settings,
               stdin=b"y\n\n", exit=EXIT_DECLINED, stdout=unregistered_run, stderr=b"",
               game_after=lambda s: UNCHANGED),
    ConsoleRow(name="settings_file_that_is_a_fifo", layout=fifo_at_settings, stdin=b"y\n\n",
               exit=EXIT_DECLINED, stdout=unregistered_run, stderr=b"",
               game_after=lambda s: UNCHANGED),
    # More than the program may allocate: it ends as after a failure, not by an abort.
    ConsoleRow(name="settings_file_larger_than_memory", layout=huge_settings, stdin=b"y\n\n",
               exit=EXIT_FAILED, stdout=lambda s: WARNING_ACCEPTED, stderr=b"",
               game_after=lambda s: UNCHANGED),

    # ---- where the settings file is looked for
    ConsoleRow(name="settings_in_a_later_system_folder", layout=settings_in_second_system_folder,
               stdin=b"y\ny\n", exit=EXIT_UPDATED, stdout=updated_run, stderr=b"",
               game_after=lambda s: UPDATED),
    ConsoleRow(name="first_system_folder_with_settings_wins",
               layout=settings_in_first_system_folder, stdin=b"y\ny\n", exit=EXIT_UPDATED,
               stdout=updated_run, stderr=b"", game_after=lambda s: UPDATED),
    ConsoleRow(name="per_user_settings_come_first", layout=per_user_settings_first,
               stdin=b"y\ny\n", exit=EXIT_UPDATED, stdout=updated_run, stderr=b"",
               game_after=lambda s: UPDATED),
    ConsoleRow(name="settings_below_home_without_xdg_config_home", layout=settings_below_home,
               stdin=b"y\ny\n", exit=EXIT_UPDATED, stdout=updated_run, stderr=b"",
               game_after=lambda s: UPDATED),
    ConsoleRow(name="relative_system_folder_is_ignored", layout=settings_in_relative_system_folder,
               stdin=b"y\n\n", exit=EXIT_DECLINED, stdout=unregistered_run, stderr=b"",
               game_after=lambda s: UNCHANGED),
    ConsoleRow(name="system_settings_without_a_per_user_folder",
               layout=settings_in_system_folder_without_per_user_folder, stdin=b"y\ny\n",
               exit=EXIT_UPDATED, stdout=updated_run, stderr=b"", game_after=lambda s: UPDATED),

    # ---- the exit status tells how the run ended
    ConsoleRow(name="declined_warning_ends_with_3", layout=registered_settings, stdin=b"n\n",
               exit=EXIT_DECLINED, stdout=lambda s: notice(SAVE_DATA_WARNING) + answered(b"n"),
               stderr=b"", game_after=lambda s: UNCHANGED),
    ConsoleRow(name="closed_dialog_ends_with_3", layout=registered_settings, stdin=b"y\nn\n",
               exit=EXIT_DECLINED, stdout=lambda s: WARNING_ACCEPTED + dialog(s.game, b"n"),
               stderr=b"", game_after=lambda s: UNCHANGED),
    ConsoleRow(name="declined_overwrite_ends_with_3", layout=current_packs, stdin=b"y\nn\n",
               exit=EXIT_DECLINED,
               stdout=lambda s: WARNING_ACCEPTED + question(OVERWRITE_QUESTION, b"n"),
               stderr=b"", game_after=unchanged_current),
    ConsoleRow(name="failed_update_ends_with_4_and_changes_nothing",
               layout=without_a_shipped_pack, stdin=b"y\ny\n", exit=EXIT_FAILED,
               stdout=lambda s: (WARNING_ACCEPTED + dialog(s.game, b"y") +
                                 notice(SOURCE_MISSING)),
               stderr=b"", game_after=lambda s: UNCHANGED),
    ConsoleRow(name="record_that_cannot_be_updated_ends_with_5", layout=read_only_record,
               stdin=b"y\ny\n", exit=EXIT_RECORD_NOT_UPDATED,
               stdout=lambda s: (WARNING_ACCEPTED + dialog(s.game, b"y") +
                                 notice(CANNOT_CREATE, title=s.in_game(RECORD)) +
                                 notice(RECORD_FAILED)),
               stderr=b"", game_after=lambda s: game_files(SHIPPED, OLD_RECORD)),
    ConsoleRow(name="no_configuration_folder_at_all", layout=no_configuration_folder, stdin=b"y\n",
               exit=EXIT_FAILED, stdout=lambda s: notice(NO_APP_DATA, CAPTION), stderr=b"",
               game_after=lambda s: UNCHANGED),

    # ---- --yes: every question answered Yes, the input left unread
    ConsoleRow(name="yes_answers_every_question", args=["--yes"], layout=registered_settings,
               stdin=b"n\nn\n", input_unread=True, exit=EXIT_UPDATED,
               stdout=lambda s: (answered_yes(SAVE_DATA_WARNING) + dialog(s.game, b"y") +
                                 notice(FINISHED)),
               stderr=b"", game_after=lambda s: UPDATED),
    ConsoleRow(name="yes_overwrites_current_packs", args=["--yes"], layout=current_packs,
               stdin=b"n\nn\nn\n", input_unread=True, exit=EXIT_UPDATED,
               stdout=lambda s: (answered_yes(SAVE_DATA_WARNING) +
                                 answered_yes(OVERWRITE_QUESTION) + dialog(s.game, b"y") +
                                 notice(FINISHED)),
               stderr=b"", game_after=unchanged_current),
    # No question is a folder: the browser still reads one.
    ConsoleRow(name="yes_still_reads_the_folder_of_an_unregistered_game", args=["--yes"],
               stdin=b"\n", exit=EXIT_DECLINED,
               stdout=lambda s: answered_yes(SAVE_DATA_WARNING) + browser(b""),
               stderr=b"", game_after=lambda s: UNCHANGED),

    # ---- --folder: the folder of an unregistered game, without asking
    ConsoleRow(name="folder_of_an_unregistered_game", args=lambda s: ["--yes", "--folder", s.game],
               stdin=b"", exit=EXIT_UPDATED,
               stdout=lambda s: (answered_yes(SAVE_DATA_WARNING) + browser(s.game) +
                                 dialog(s.game, b"y") + notice(FINISHED)),
               stderr=b"", game_after=lambda s: CHOSEN_UPDATED),
    # Relative to the working folder, as a shell user means it.
    ConsoleRow(name="relative_folder_is_taken_from_the_working_folder",
               args=["--folder", "../games/game"], stdin=b"y\ny\n", exit=EXIT_UPDATED,
               stdout=lambda s: (WARNING_ACCEPTED + browser(s.cwd + b"/../games/game") +
                                 dialog(s.cwd + b"/../games/game", b"y") + notice(FINISHED)),
               stderr=b"", game_after=lambda s: CHOSEN_UPDATED),
    ConsoleRow(name="folder_that_is_no_game_folder_fails",
               args=lambda s: ["--yes", "--folder", s.sentinel], stdin=b"", exit=EXIT_FAILED,
               stdout=lambda s: (answered_yes(SAVE_DATA_WARNING) + browser(s.sentinel) +
                                 notice(NOT_A_GAME_FOLDER)),
               stderr=b"", game_after=lambda s: UNCHANGED),
    ConsoleRow(name="folder_that_does_not_exist_fails",
               args=lambda s: ["--yes", "--folder", s.root + b"/missing"], stdin=b"",
               exit=EXIT_FAILED,
               stdout=lambda s: (answered_yes(SAVE_DATA_WARNING) + browser(s.root + b"/missing") +
                                 notice((s.root + b"/missing").decode(), INVALID_FOLDER_TITLE)),
               stderr=b"", game_after=lambda s: UNCHANGED),
    # The settings name a registered game's folder; the one given is not looked at.
    ConsoleRow(name="folder_of_a_registered_game_is_the_registered_one",
               args=lambda s: ["--folder", s.sentinel], layout=registered_settings,
               stdin=b"y\ny\n", exit=EXIT_UPDATED, stdout=updated_run,
               stderr=lambda s: (b"update_patch: --folder %s is not used: the settings file %s "
                                 b"registers the game in %s\n"
                                 % (s.sentinel, os.path.join(s.config, SETTINGS), s.game)),
               game_after=lambda s: UPDATED),
    # A registration whose folder holds no game is none: the folder given is the game's.
    ConsoleRow(name="folder_given_where_the_registered_one_holds_no_game",
               args=lambda s: ["--yes", "--folder", s.game], layout=registering_no_game,
               stdin=b"", exit=EXIT_UPDATED,
               stdout=lambda s: (answered_yes(SAVE_DATA_WARNING) + browser(s.game) +
                                 dialog(s.game, b"y") + notice(FINISHED)),
               stderr=lambda s: no_game_line(s, s.sentinel, b"the folder given with --folder "
                                                            b"is taken instead"),
               game_after=lambda s: CHOSEN_UPDATED),

    # ---- the folder prompt: a path as a terminal pastes it, and a registration without the
    # game that asks for the folder, which then is updated as an unregistered game's
    ConsoleRow(name="registered_folder_without_the_game_asks_and_takes_a_pasted_folder",
               layout=registering_no_game, stdin=lambda s: b"y\n" + pasted(s.game) + b"\ny\n",
               exit=EXIT_UPDATED,
               stdout=lambda s: (WARNING_ACCEPTED + browser(pasted(s.game)) +
                                 dialog(s.game, b"y") + notice(FINISHED)),
               stderr=lambda s: no_game_line(s, s.sentinel),
               game_after=lambda s: CHOSEN_UPDATED),
    ConsoleRow(name="folder_typed_with_blanks_and_double_quotes",
               stdin=lambda s: b"y\n  \"" + s.game + b"\"\t\ny\n", exit=EXIT_UPDATED,
               stdout=lambda s: (WARNING_ACCEPTED + browser(b"  \"" + s.game + b"\"\t") +
                                 dialog(s.game, b"y") + notice(FINISHED)),
               stderr=b"", game_after=lambda s: CHOSEN_UPDATED),
    # The end of input at the prompt ends its line: nothing typed stands beside the next.
    ConsoleRow(name="end_of_input_at_the_folder_prompt_ends_its_line", stdin=b"y\n",
               exit=EXIT_DECLINED, stdout=unregistered_run, stderr=b"",
               game_after=lambda s: UNCHANGED),

    # ---- the progress line on a narrow terminal: cut to one column less, never wrapped
    ConsoleRow(name="progress_lines_fit_a_narrow_terminal", args=["--yes"],
               layout=registered_settings, stdin=b"", exit=EXIT_UPDATED,
               stdout=lambda s: (answered_yes(SAVE_DATA_WARNING) + dialog(s.game, b"y") +
                                 notice(FINISHED)),
               columns=16, stderr=re.compile(rb"\A(?:\r[ -~]{1,15}\r\n){3}\Z"),
               game_after=lambda s: UPDATED),

    # ---- --check: compares, asks nothing, changes nothing; 1 as diff's for a difference
    ConsoleRow(name="check_of_current_packs_ends_with_0", args=["--check"], layout=current_packs,
               stdin=b"y\ny\n", input_unread=True, exit=EXIT_UPDATED,
               stdout=lambda s: checked(s.game, True), stderr=b"",
               game_after=unchanged_current),
    ConsoleRow(name="check_of_differing_packs_ends_with_1", args=["--check"],
               layout=registered_settings, stdin=b"y\ny\n", input_unread=True,
               exit=EXIT_UPDATE_NEEDED, stdout=lambda s: checked(s.game, False), stderr=b"",
               game_after=lambda s: UNCHANGED),
    # Why a pack differs, where a call failed, is in the debug output.
    ConsoleRow(name="check_tells_why_an_installed_pack_cannot_be_compared", args=["--check"],
               layout=installed_pack_unopenable, stdin=b"", input_unread=True,
               exit=EXIT_UPDATE_NEEDED,
               stdout=lambda s: checked(s.game, False),
               stderr=lambda s: b"update_patch: open %s: denied (21)\n" % s.in_game(DATA_PAC),
               game_after=lambda s: dict(UNCHANGED, **{DATA_PAC: "folder"})),
    ConsoleRow(name="check_of_an_unregistered_game_needs_its_folder", args=["--check"],
               stdin=b"y\n/tmp\n", input_unread=True, exit=EXIT_FAILED, stdout=b"",
               stderr=b"update_patch: the game is not registered; name its folder with --folder\n",
               game_after=lambda s: UNCHANGED),
    ConsoleRow(name="check_of_a_folder_given", args=lambda s: ["--check", "--folder", s.game],
               stdin=b"", exit=EXIT_UPDATE_NEEDED,
               stdout=lambda s: browser(s.game) + checked(s.game, False), stderr=b"",
               game_after=lambda s: UNCHANGED),
    ConsoleRow(name="check_of_a_folder_that_is_no_game_folder",
               args=lambda s: ["--folder", s.sentinel, "--check"], stdin=b"", exit=EXIT_FAILED,
               stdout=lambda s: browser(s.sentinel) + notice(NOT_A_GAME_FOLDER), stderr=b"",
               game_after=lambda s: UNCHANGED),
    # A shipped pack that is not there leaves nothing to compare with: 6, not "differ".
    ConsoleRow(name="check_without_a_shipped_pack_ends_with_6", args=["--check"],
               layout=without_a_shipped_pack, stdin=b"", exit=EXIT_CANNOT_COMPARE,
               stdout=lambda s: checked(s.game, False, missing=(PACKS[-1], s.updater)),
               stderr=b"", game_after=lambda s: UNCHANGED),
    # A registered folder without the game: 7, with the line that says so and what to do.
    ConsoleRow(name="check_of_a_registration_without_the_game_ends_with_7", args=["--check"],
               layout=registering_no_game, stdin=b"", exit=EXIT_STALE_REGISTRATION, stdout=b"",
               stderr=lambda s: no_game_line(s, s.sentinel,
                                             b"name the game's folder with --folder"),
               game_after=lambda s: UNCHANGED),
    ConsoleRow(name="check_of_a_registration_without_the_game_takes_the_folder_given",
               args=lambda s: ["--check", "--folder", s.game], layout=registering_no_game,
               stdin=b"", exit=EXIT_UPDATE_NEEDED,
               stdout=lambda s: browser(s.game) + checked(s.game, False),
               stderr=lambda s: no_game_line(s, s.sentinel, b"the folder given with --folder "
                                                            b"is taken instead"),
               game_after=lambda s: UNCHANGED),
    ConsoleRow(name="check_without_configuration_folder", args=["--check"],
               layout=no_configuration_folder, stdin=b"", exit=EXIT_FAILED,
               stdout=lambda s: notice(NO_APP_DATA, CAPTION), stderr=b"",
               game_after=lambda s: UNCHANGED),
]


class ConsoleCase(unittest.TestCase):
    program = None
    row = None

    def check_text(self, what, actual, expected):
        if isinstance(expected, re.Pattern):
            self.assertRegex(actual, expected, what)
        else:
            self.assertEqual(actual, expected, what)

    def runTest(self):
        row = self.row
        scenario = Scenario(self.program)
        self.addCleanup(scenario.remove)
        environment = row.layout(scenario) if row.layout is not None else None
        outside = scenario.outside_game(read_below=LARGE_FILE)
        watch = None
        if row.untouched:
            config = os.path.dirname(settings_at(scenario, scenario.config))
            watch = Watch([scenario.config, config, scenario.game, scenario.updater,
                           scenario.home, scenario.cwd])

        result, unread = run(scenario, args=value(row.args, scenario),
                             stdin=value(row.stdin, scenario), environment=environment,
                             keep_stdin=row.untouched or row.input_unread, columns=row.columns)

        self.assertEqual(result.returncode, row.exit, "exit status (a negative one is a signal)")
        self.check_text("standard output", result.stdout, value(row.stdout, scenario))
        self.check_text("standard error", result.stderr, value(row.stderr, scenario))
        if watch:
            # Starting the program opens and reads the program file itself; nothing else.
            touched = [(os.fsdecode(folder), name, hex(mask)) for folder, name, mask in
                       watch.events()
                       if not (folder == scenario.updater and name == b"update_patch")]
            self.assertEqual(touched, [], "read or written before the arguments were checked")
        if row.untouched or row.input_unread:
            self.assertEqual(unread, value(row.stdin, scenario), "input read")
        self.assertEqual(scenario.game_files(), row.game_after(scenario))
        after = scenario.outside_game(read_below=LARGE_FILE)
        self.assertEqual(changed(outside, after), [], "changed outside the game folder")

    def __str__(self):
        return "console." + self.row.name


if __name__ == "__main__":
    sys.exit(cases.run_table(__doc__.splitlines()[0], CASES, ConsoleCase))
