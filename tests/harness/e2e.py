"""The bench for end-to-end cases: the real update_patch.exe in a scratch Wine prefix, answered
by our driver (e2e_driver.exe), which runs beside it in the same prefix.

A case opens a Bench, lays out the updater folder, the game folder and the settings file,
runs the program with a script of steps and checks what came back: the exit code, the windows
in order as the user saw them, the files the program opened, and the bytes on disk.

Configuration comes from the environment (run_cases.py sets it from its command line):
  UPDATE_PATCH_WINE_TEMPLATE     the prefix template (tests/wine/winetest.py make-template)
  UPDATE_PATCH_WINDOWS_X64_DIR   the x86_64 build tree (the driver, the stand-in)
  UPDATE_PATCH_PROGRAM           the program under test; the shipped i686 image in ctest, the
                                 x86_64 build's when unset
  UPDATE_PATCH_E2E_SCREENSHOTS   optional folder: every window is saved there as a PNG
"""

import os
import shutil
import subprocess
import time
import unittest

from harness import driver, game, texts, wine
from harness.driver import Run

# ---- scenario data ---------------------------------------------------------------------------

# Shipped packs of different sizes, with bytes that a wrong offset or length would change.
SHIPPED = {
    texts.CSV_PAC: b"id,name\r\n" + b"".join(b"%d,row\r\n" % i for i in range(300)),
    texts.DATA_PAC: bytes(range(256)) * 40,
    texts.PATCH_PAC: b"PATCH\0" * 700,
}


def differing(packs, *names):
    """The packs with the named ones changed in their last byte: same size, other digest."""
    changed = dict(packs)
    for name in names:
        data = changed[name]
        changed[name] = data[:-1] + bytes([data[-1] ^ 0xFF])
    return changed


def record_lines(*names):
    """Install record lines as the program adds them for copied packs."""
    return b"".join(b"F %s;\r\n" % name.encode() for name in names)


def _config(name):
    value = os.environ.get(name)
    if not value:
        raise unittest.SkipTest("%s is not set; run the cases through run_cases.py" % name)
    return value


class Bench:
    """A Wine session with a scenario laid out in it. Use as a context manager."""

    def __init__(self, case_name="case", program_build=None, made_for=game.DEFAULT):
        """program_build: another build of the program, for made_for (a harness.game.Game)."""
        self.case_name = case_name
        self.made_for = made_for
        self.template = _config("UPDATE_PATCH_WINE_TEMPLATE")
        x64 = _config("UPDATE_PATCH_WINDOWS_X64_DIR")
        self.program_build = (program_build or os.environ.get("UPDATE_PATCH_PROGRAM")
                              or os.path.join(x64, "update_patch", "update_patch.exe"))
        self.driver = os.path.join(x64, "tests", "e2e", "e2e_driver.exe")
        self.standin = os.path.join(x64, "tests", "e2e", "e2e_standin.exe")
        wine.require_32bit_support(self.program_build)
        self.screenshots = os.environ.get("UPDATE_PATCH_E2E_SCREENSHOTS") or None
        self.session = None
        self.runs = 0

    def __enter__(self):
        self.session = wine.Session(self.template).__enter__()
        try:
            self._lay_out()
        except BaseException:
            self.session.__exit__(None, None, None)
            raise
        return self

    def _lay_out(self):
        root = self.session.root
        self.updater = os.path.join(root, "updater")
        self.game = os.path.join(root, "game")
        os.makedirs(self.updater)
        os.makedirs(self.game)
        self.program = os.path.join(self.updater, "update_patch.exe")
        shutil.copyfile(self.program_build, self.program)
        self.settings_windows = "%s\\%s\\%s" % (self.session.appdata_folder(), self.made_for.brand,
                                                 self.made_for.settings_file)
        self.settings = self.session.linux_path(self.settings_windows)
        self.drive_c = self.session.linux_path("C:\\")
        # Where game folders for the folder browser go: on drive C:, a short walk down the
        # browser's tree, away from the host's own folders.
        self.games = os.path.join(self.drive_c, "Games")

    def __exit__(self, *exc):
        self.session.__exit__(*exc)
        return False

    # -- layout --

    def windows_path(self, path):
        return self.session.windows_path(path)

    def ship(self, packs):
        """Puts the shipped packs beside the program: a dict of name to bytes."""
        for name, data in packs.items():
            _write(os.path.join(self.updater, name), data)

    def move_game(self, name):
        """Makes the game folder one of this name, beside the default one, or this path."""
        self.game = os.path.join(self.session.root, name)
        os.makedirs(self.game, exist_ok=True)

    def rename_program(self, name):
        """Gives the program another file name in the same folder."""
        renamed = os.path.join(os.path.dirname(self.program), name)
        os.rename(self.program, renamed)
        self.program = renamed

    def install(self, packs, folder=None):
        """Puts installed packs into the game folder (or another folder)."""
        folder = folder or self.game
        os.makedirs(folder, exist_ok=True)
        for name, data in packs.items():
            _write(os.path.join(folder, name), data)

    def register(self, is_install="1", install_fold=None, lines=None):
        """Writes the installer's settings file, code page 932 with CRLF, as the installer does.

        install_fold defaults to the game folder, which then holds the game's executable as an
        installed game does; lines replaces the whole content."""
        if lines is None:
            if install_fold is None:
                install_fold = self.windows_path(self.game)
                _write(os.path.join(self.game, self.made_for.game_executable), b"MZ")
            lines = ["[INSTALL]"]
            if is_install is not None:
                lines.append("IsInstall=%s" % is_install)
            lines.append("InstallFold=%s" % install_fold)
        _write(self.settings, ("\r\n".join(lines) + "\r\n").encode("cp932"))

    def files(self):
        """Every file of the scenario with its bytes, for before-and-after comparisons."""
        found = {}
        bases = [self.updater, self.game, os.path.dirname(self.settings)]
        if os.path.isdir(self.games):
            bases.append(self.games)
        for base in bases:
            for folder, _, names in os.walk(base):
                for name in names:
                    path = os.path.join(folder, name)
                    with open(path, "rb") as f:
                        found[path] = f.read()
        return found

    def _settle_access_times(self):
        """Puts the access times of the game folders on drive C: an hour ahead.

        Wine's folder items carry the folder's last access time, and the browser finds the
        folder to select by comparing items byte for byte. The first read of a new folder
        moves that time (relatime), so a tree item made before it would no longer match. An
        access time ahead of the change times stays put."""
        ahead = time.time() + 3600
        for folder, _, _ in os.walk(self.games):
            os.utime(folder, (ahead, os.stat(folder).st_mtime))

    # -- running --

    def run(self, steps, hold=(), trace="file", timeout_ms=15000, program=None, env=None,
            cwd=None, script=False, arguments=()):
        """Runs the program under the driver with the given steps; returns a Run.

        steps: driver steps such as "command:6" or "key:enter"; "end" is implied after them.
        hold: Linux paths that another process holds open without sharing for the whole run.
        trace: the Wine debug channels turned on in the program, comma-separated: a bare name
        is a trace channel ("file"), anything else is taken as it is ("warn+debugstr"). Read
        back as Run.trace and Run.browser_events.
        program: another program to run (a Linux path); env: variables for the program only;
        cwd: its working folder (a Linux path; the driver's default is the program's folder).
        script: hand the steps over in a script file rather than on the command line.
        arguments: command-line arguments for the program."""
        self.runs += 1
        if os.path.isdir(self.games):
            self._settle_access_times()
        steps = list(steps)
        budget_s = timeout_ms * (len(steps) + 2) / 1000 + 30
        if self.screenshots:
            steps = ["pause+" + s if s != "end" else s for s in steps]
        script_file = None
        if script:
            script_path = os.path.join(self.session.root, "script.%d.txt" % self.runs)
            _write(script_path, driver.script(steps).encode())
            script_file = self.windows_path(script_path)
            steps = []
        args = driver.command_line(
            self.windows_path(program or self.program), timeout_ms, steps,
            cwd=self.windows_path(cwd) if cwd else None, script_file=script_file, trace=trace,
            env=env, hold=[self.windows_path(path) for path in hold], arguments=arguments)
        stderr_path = os.path.join(self.session.root, "stderr.%d.txt" % self.runs)
        with open(stderr_path, "wb") as stderr:
            process = self.session.start(self.driver, args, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=stderr)
            events = driver.follow(process, budget_s, self._paused)
        with open(stderr_path, "rb") as stderr:
            trace_text = stderr.read().decode("utf-8", errors="replace")
        return Run(events, trace_text, process.returncode)

    def _paused(self, event):
        self.screenshot("%s.run%d.step%d.png" % (self.case_name, self.runs, event["step"]))

    def screenshot(self, name):
        """Saves the screen as it is now into the screenshot folder (or the session root)."""
        folder = self.screenshots or self.session.root
        os.makedirs(folder, exist_ok=True)
        return self.session.screenshot(os.path.join(folder, name))


def add_rows(cls, rows, check):
    """One test method per row of a table, named after the row, so each is its own case."""
    for row in rows:
        def case(self, row=row):
            check(self, row)
        case.__name__ = "test_" + row.name
        setattr(cls, case.__name__, case)


def _write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


# ---- the base of every case -----------------------------------------------------------------

class Case(unittest.TestCase):
    maxDiff = None

    def bench(self):
        """A fresh session with an empty scenario, closed when the case ends."""
        bench = Bench(self.id().split(".")[-1])
        bench.__enter__()
        self.addCleanup(bench.__exit__, None, None, None)
        return bench

    def assertRun(self, run, exit_code, windows):
        """The run showed exactly these windows, in order, and ended with this exit code.

        windows: what each window must look like, e.g. a Notice; each is compared with the
        same reading of the window the program showed."""
        detail = "\n" + run.describe()
        self.assertEqual([], run.errors, "the driver reported errors" + detail)
        self.assertEqual([], run.unexpected, "a window came that no step expected" + detail)
        expected = list(windows)
        seen = []
        for i, window in enumerate(run.windows):
            try:
                seen.append(expected[i].read(window) if i < len(expected) else window)
            except AssertionError:
                seen.append(window)
        self.assertEqual(expected, seen, detail)
        self.assertEqual(exit_code, run.exit_code, detail)
        self.assertTrue(run.completed, detail)

    def assertGoneWhenNextCame(self, run, index):
        """The window of run.windows[index] was closed or hidden when the next window came."""
        detail = "\n" + run.describe()
        self.assertGreater(len(run.windows), index + 1, "no window came after it" + detail)
        earlier = run.windows[index + 1].earlier
        self.assertGreater(len(earlier), index, "the driver did not report it" + detail)
        self.assertEqual(run.windows[index].record["hwnd"], earlier[index]["hwnd"], detail)
        self.assertFalse(earlier[index]["visible"],
                         "%r was still shown when %r came%s"
                         % (run.windows[index].title, run.windows[index + 1].title, detail))

    def assertFiles(self, expected, actual):
        """Both dicts of path to bytes hold the same files with the same bytes."""
        self.assertEqual(sorted(expected), sorted(actual), "other files than expected")
        problems = []
        for path in sorted(expected):
            want, got = expected[path], actual[path]
            if want == got:
                continue
            if max(len(want), len(got)) <= 200:
                problems.append("%s: %r, expected %r" % (path, got, want))
            else:
                at = next((i for i, (a, b) in enumerate(zip(want, got)) if a != b),
                          min(len(want), len(got)))
                problems.append("%s: %d bytes, expected %d, first difference at %d"
                                % (path, len(got), len(want), at))
        self.assertEqual([], problems)
