"""One dataclass per kind of case row. A row is one case, named after its `name`; a field that
says "given the scenario" (or the bench, the folders, the test) holds a function of it.

A row named "bug_..." shows a fault of the program: its case fails until the fault is fixed,
and ctest expects that (WILL_FAIL), so the suite stays usable meanwhile.
"""

import dataclasses

_row = dataclasses.dataclass(frozen=True, kw_only=True)


def value(field, given):
    """A field that may be a function of the scenario (or whatever else it is `given`)."""
    return field(given) if callable(field) else field


# ---- the console updater as a process (tests/native/) -------------------------------------------

@_row
class NativeRow:
    """Bad input from outside (native_cases.py; ctest: native.NAME).

    scenario    keyword arguments of Scenario (game_length, installed, record, game_name)
    settings    the settings file's bytes, given the scenario
    answers     what the user types: bytes, or bytes given the scenario
    exit        the exit status
    transcript  what the program prints, given the scenario
    game_after  what the game folder holds afterwards (file name to bytes), given the scenario
    check       more layout and checks, given the test, the scenario and whether the run is
                over: called once before the run and once after it
    stderr      what it prints on standard error, given the scenario"""
    name: str
    settings: object
    answers: object
    exit: int
    transcript: object
    game_after: object
    scenario: dict = dataclasses.field(default_factory=dict)
    check: object = None
    stderr: object = b""


@_row
class ConsoleRow:
    """The console's own edges (console_cases.py; ctest: console.NAME).

    layout      changes to the scenario before the run, given the scenario; may give a dict of
                environment variables for the run (None removes one)
    args        the program's arguments, or they given the scenario
    stdin       its input: bytes, a path, or a generator of chunks (given the scenario)
    exit        the exit code
    stdout      what it prints, given the scenario
    stderr      what it prints on standard error, given the scenario (bytes or a regex)
    game_after  what the game folder holds afterwards, given the scenario
    untouched   the program must not even read its settings or its input
    input_unread  the program must not read its input
    columns     its standard error is a terminal of that many columns, and `stderr` what the
                terminal got"""
    name: str
    stdin: object
    exit: int
    stdout: object
    stderr: object
    game_after: object
    layout: object = None
    args: object = ()
    untouched: bool = False
    input_unread: bool = False
    columns: int = None


@_row
class TransactionRow:
    """Kills, stops and a second updater, and file modes (transaction_cases.py; ctest:
    native.NAME).

    test        what the case does, given the test
    deltas      the update is made by deltas, as the bench's `deltas` tells"""
    name: str
    test: object
    deltas: bool = False


# ---- the Windows program end to end (tests/e2e/) ------------------------------------------------

@_row
class IdentityRow:
    """The program under another file name or with arguments (identity_cases.py).

    program     the program's file name
    arguments   its command-line arguments"""
    name: str
    program: str
    arguments: list


@_row
class LookupRow:
    """Start-up and installation lookup (startup_cases.py). Each row lays out a scenario and
    answers each window (the warning by one of the means a user has).

    settings    "registered" for IsInstall=1 and the game folder, None for no settings file
    installed   the packs in the game folder
    held        installed packs that another program holds open without sharing
    steps       the driver's steps
    windows     the expected windows, given the bench
    compared    packs whose installed copy and shipped copy were both opened
    unread      installed packs that the comparison never looked at
    game_folder the name of the game folder, when not the default one"""
    name: str
    settings: object
    installed: dict
    steps: list
    windows: object
    compared: tuple
    unread: tuple
    held: tuple = ()
    game_folder: object = None


@_row
class BrowserRow:
    """Game folder selection in the folder browser (browser_cases.py). Every row answers the
    save-data warning with Yes and then the browser.

    game        "file" or "folder": what "larkvane.exe" in the game folder is
    installed   the packs in the game folder
    drive_holds_game  "larkvane.exe" also lies in the root of drive C:
    steps, windows, events  given the bench's folders (f.game, f.other, f.japanese, Windows
                form): the steps after the warning, the windows after it, the browser events
                expected
    compared    whether the comparison ran (on the game folder) or no pack was looked at all
    updated     whether the game folder's packs end up as the shipped ones; nothing else
                changes
    registered  the folder a settings file registers, given the folders, or None for no
                settings file"""
    name: str
    game: str
    installed: dict
    steps: object
    windows: object
    events: object
    compared: bool
    updated: bool
    drive_holds_game: bool = False
    registered: object = None


@_row
class UpdateRow:
    """The update run from the dialog "PATCH" of a registered game (update_cases.py). Each row
    answers the windows with its steps.

    shipped     the packs beside the program, when not all of the bench's SHIPPED
    install_fold  the registered folder, when not the game folder
    cwd         the program's working folder, given the bench (default: the program's folder)
    installed   the packs in the game folder before the run
    record      "Setup.dat" before the run, or None for none
    held        installed packs that another program holds open without sharing
    steps       the driver's steps
    windows     the expected windows, given the bench (the dialog shows the game folder)
    packs_after   the packs in the game folder after the run
    record_after  "Setup.dat" after the run, or None for none
    pack_list   the program's pack list, when not its own (harness/pack_list.py)"""
    name: str
    installed: dict
    record: object
    steps: list
    windows: object
    packs_after: dict
    record_after: object
    shipped: object = None
    install_fold: object = None
    cwd: object = None
    held: tuple = ()
    pack_list: tuple = None


# ---- the game file (tests/game/) --------------------------------------------------------------

@_row
class GameFileRow:
    """A game file that the configuration must refuse (game_file_cases.py; ctest:
    game_file.NAME).

    change      keys of the good file to replace, None to leave a key out
    text        the whole file instead, for one that is no TOML
    data        the whole file's bytes instead, for one that is no UTF-8
    pictures    files to put beside it: name to bytes, given the folder they go into
    refused     the one line the configuration stops with, given the file's path: text, or a
                pattern for a line that quotes a message of Python's own; or a list of the
                lines of a file with several problems, all told in one run"""
    name: str
    refused: object
    change: dict = dataclasses.field(default_factory=dict)
    text: str = None
    data: bytes = None
    pictures: dict = dataclasses.field(default_factory=dict)
