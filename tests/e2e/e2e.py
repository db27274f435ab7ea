"""The bench for end-to-end cases: the real update_patch.exe in a scratch Wine prefix, answered
by our driver (e2e_driver.exe), which runs beside it in the same prefix.

A case opens a Bench, lays out the updater folder, the game folder and the settings file,
runs the program with a script of steps and checks what came back: the exit code, the windows
in order as the user saw them, the files the program opened, and the bytes on disk.

Configuration comes from the environment (run_cases.py sets it from its command line):
  UPDATE_PATCH_WINE_TEMPLATE     the prefix template (winetest.py make-template)
  UPDATE_PATCH_WINDOWS_X64_DIR   the x86_64 build tree (program and driver)
  UPDATE_PATCH_E2E_SCREENSHOTS   optional folder: every window is saved there as a PNG
"""

import dataclasses
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine"))
import winetest  # noqa: E402

# ---- what the program shows ------------------------------------------------------------------

CAPTION = "ルナフェリオ 更新プログラム"
BRAND_NAME = "Quenlith"
PRODUCT_NAME = "larkvane"
PACKS = ("csv.pac", "data.pac", "patch.pac")

IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7

# The buttons and icon of each kind of notice, as the user sees them.
NOTICE_KINDS = {
    "warning": ((IDOK,), "warning"),
    "error": ((IDOK,), "error"),
    "question": ((IDYES, IDNO), "question"),
    "yes_no": ((IDYES, IDNO), None),
    "plain": ((IDOK,), None),
}


@dataclasses.dataclass(frozen=True)
class Notice:
    """A message box as the user sees it.

    icon is the standard icon shown ("question", "warning", "error", "information"), None for
    no icon, or "" for an icon that the driver could not match. default is the button that
    Enter presses and that has the focus."""
    title: str
    text: str
    buttons: tuple
    icon: object
    default: int

    @staticmethod
    def read(window):
        return window.notice()

    @classmethod
    def of_kind(cls, kind, text, title=CAPTION):
        buttons, icon = NOTICE_KINDS[kind]
        return cls(title=title, text=text, buttons=buttons, icon=icon, default=buttons[0])


SAVE_DATA_WARNING = Notice.of_kind(
    "question", "この更新プログラムを実行すると、セーブデータは使用できなくなります。\nよろしいですか？")
OVERWRITE_QUESTION = Notice.of_kind(
    "yes_no", "既に更新処理が行われています。\r\n上書き処理を行いますか？")
NOT_A_GAME_FOLDER = Notice.of_kind("error", "ゲームフォルダーではありません。")
UPDATE_FINISHED = Notice.of_kind("plain", "更新処理が終了しました。")
COPY_FAILED = Notice.of_kind("warning", "アップデートファイルのコピーに失敗しました。")
CANNOT_CREATE = Notice.of_kind("warning", "ファイル作成失敗")
SOURCE_MISSING = Notice.of_kind("warning", "コピー元のファイルが見つかりません。")
NO_FREE_SPACE_ANSWER = Notice.of_kind("warning", "ディスクの空き容量が取得できません。")


@dataclasses.dataclass(frozen=True)
class DialogControl:
    id: int
    cls: str
    text: str
    style: int
    enabled: bool


@dataclasses.dataclass(frozen=True)
class Dialog:
    """A dialog as the user sees it: its title, its controls in tab order, and the control
    that has the keyboard focus."""
    title: str
    controls: tuple
    focus: object

    @staticmethod
    def read(window):
        return Dialog(title=window.title, focus=window.focus,
                      controls=tuple(DialogControl(id=c.id, cls=c.cls, text=c.text, style=c.style,
                                                   enabled=c.enabled)
                                     for c in window.controls if c.direct))


# Control styles as a made dialog shows them; the driver's own case checks them on a dialog
# laid out like "PATCH".
DEFPUSHBUTTON_STYLE = 0x50010001
PUSHBUTTON_STYLE = 0x50010000
GROUPBOX_STYLE = 0x50000007
# The template's WS_BORDER (0x50810880) becomes WS_EX_CLIENTEDGE once the dialog is made.
READONLY_EDIT_STYLE = 0x50010880
FOLDER_FIELD_ID = 1001


def patch_dialog(folder):
    """The confirmation dialog "PATCH" as the user first sees it, showing this folder."""
    return Dialog(title="更新処理", focus=IDOK, controls=(
        DialogControl(IDOK, "Button", "実行", DEFPUSHBUTTON_STYLE, True),
        DialogControl(IDCANCEL, "Button", "終了", PUSHBUTTON_STYLE, True),
        DialogControl(FOLDER_FIELD_ID, "Edit", folder, READONLY_EDIT_STYLE, True),
        DialogControl(-1, "Button", "下記のインストール先に更新処理を行います。", GROUPBOX_STYLE, True),
    ))


@dataclasses.dataclass(frozen=True)
class FolderBrowser:
    """The classic folder browser as the user sees it: the program's prompt above the tree,
    and whether OK can be pressed. Its title is Wine's own."""
    prompt: str
    ok_enabled: bool

    @staticmethod
    def read(window):
        if not any(c.cls == "SysTreeView32" for c in window.controls):
            raise AssertionError("window %r is no folder browser" % window.title)
        prompts = [c.text for c in window.controls
                   if c.cls.lower() == "static" and c.visible and c.direct and c.text]
        return FolderBrowser(prompt=prompts[0] if len(prompts) == 1 else prompts,
                             ok_enabled=window.control(IDOK).enabled)


BROWSE_PROMPT = "ルナフェリオ のフォルダーを選択して下さい。"


# ---- scenario data ---------------------------------------------------------------------------

# Shipped packs of different sizes, with bytes that a wrong offset or length would change.
SHIPPED = {
    "csv.pac": b"id,name\r\n" + b"".join(b"%d,row\r\n" % i for i in range(300)),
    "data.pac": bytes(range(256)) * 40,
    "patch.pac": b"PATCH\0" * 700,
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


# ---- windows as the driver records them ------------------------------------------------------

BS_TYPEMASK = 0x0F
BS_DEFPUSHBUTTON = 0x01
MESSAGE_BOX_TEXT_ID = 0xFFFF
MESSAGE_BOX_ICON_ID = 1088


@dataclasses.dataclass(frozen=True)
class Control:
    id: int
    cls: str
    text: str
    style: int
    enabled: bool
    visible: bool
    direct: bool
    icon: object  # True or False for a Static, None otherwise
    icon_kind: object


class Window:
    """One top-level window of the program as the driver recorded it."""

    def __init__(self, record):
        self.record = record
        self.step = record["step"]
        self.title = record["title"]
        self.cls = record["class"]
        self.style = record["style"]
        self.focus = record["focus"]["id"] if record["focus"] else None
        # The windows of the earlier steps as they were when this one came: dicts with
        # "exists" and "visible", in step order.
        self.earlier = record.get("earlier", [])
        self.controls = [
            Control(id=c["id"], cls=c["class"], text=c["text"], style=c["style"],
                    enabled=c["enabled"], visible=c["visible"], direct=c["direct"],
                    icon=c.get("icon"), icon_kind=c.get("icon_kind"))
            for c in record["children"]]

    def control(self, control_id):
        found = [c for c in self.controls if c.id == control_id]
        if len(found) != 1:
            raise AssertionError("window %r has %d controls with id %d"
                                 % (self.title, len(found), control_id))
        return found[0]

    def is_message_box(self):
        return any(c.id == MESSAGE_BOX_TEXT_ID and c.cls.lower() == "static" and c.direct
                   for c in self.controls)

    def notice(self):
        """The window read as a message box."""
        if not self.is_message_box():
            raise AssertionError("window %r is no message box: %r" % (self.title, self.controls))
        buttons = tuple(sorted(c.id for c in self.controls
                               if c.cls.lower() == "button" and c.visible and c.direct))
        defaults = [c.id for c in self.controls if c.cls.lower() == "button"
                    and (c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON]
        icon_control = [c for c in self.controls if c.id == MESSAGE_BOX_ICON_ID]
        icon = None
        if icon_control and icon_control[0].icon:
            icon = icon_control[0].icon_kind
        # The default button and the focus agree in a message box that nobody has touched.
        default = defaults[0] if len(defaults) == 1 and self.focus == defaults[0] else None
        return Notice(title=self.title, text=self.control(MESSAGE_BOX_TEXT_ID).text,
                      buttons=buttons, icon=icon, default=default)

    def __repr__(self):
        return "Window(step=%r, title=%r, controls=%r)" % (self.step, self.title, self.controls)


# ---- what the program did with files, from Wine's trace -------------------------------------

_TRACE_LINE = re.compile(r'^[0-9a-f]+:trace:file:(\w+) \(?L"((?:[^"\\]|\\.)*)"')
_DEBUGSTR_ESCAPE = re.compile(r'\\([0-9a-fA-F]{4}|x[0-9a-fA-F]{2}|.)')


def _unescape_debugstr(text):
    def one(match):
        escaped = match.group(1)
        if len(escaped) == 4:
            return chr(int(escaped, 16))
        if escaped.startswith("x") and len(escaped) == 3:
            return chr(int(escaped[1:], 16))
        return {"n": "\n", "r": "\r", "t": "\t"}.get(escaped, escaped)
    return _DEBUGSTR_ESCAPE.sub(one, text)


_DEBUG_STRING_LINE = re.compile(r'^[0-9a-f]+:warn:debugstr:OutputDebugStringA "(.*)"$')
_ENABLE_OK_LINE = re.compile(r'^[0-9a-f]+:trace:shell:BrsFolderDlgProc Enable (-?\d+)$')
_DEBUGSTR_BYTE = re.compile(rb'\\(x[0-9a-fA-F]{2}|.)')


def _debug_string(escaped):
    """The text of one OutputDebugStringA call: Wine escapes its bytes, which are code page 932."""
    def one(match):
        code = match.group(1)
        if code.startswith(b"x") and len(code) == 3:
            return bytes([int(code[1:], 16)])
        return {b"n": b"\n", b"r": b"\r", b"t": b"\t"}.get(code, code)
    raw = _DEBUGSTR_BYTE.sub(one, escaped.encode("latin-1", errors="strict"))
    return raw.decode("cp932", errors="replace")


def browser_events(text):
    """The program's debug strings and the browser's OK decisions, in the order they came.

    ("debug", text) for each OutputDebugStringA (from WINEDEBUG=warn+debugstr), ("enable", n)
    for each BFFM_ENABLEOK that the browser handled (from WINEDEBUG=trace+shell): the
    program's own, and those that Wine's browser sends itself after each selection change."""
    events = []
    for line in text.splitlines():
        match = _DEBUG_STRING_LINE.match(line)
        if match:
            events.append(("debug", _debug_string(match.group(1))))
            continue
        match = _ENABLE_OK_LINE.match(line)
        if match:
            events.append(("enable", int(match.group(1))))
    return events


class FileTrace:
    """The program's file calls as Wine's "file" trace channel shows them.

    Only the program runs with the channel on; the driver and Wine's own services are silent.
    Each kernelbase call names its path first: CreateFileW for every open (the private-profile
    reads too), FindFirstFileExW for a search."""

    def __init__(self, text):
        self.text = text
        self.calls = []
        for line in text.splitlines():
            match = _TRACE_LINE.match(line)
            if match:
                self.calls.append((match.group(1), _unescape_debugstr(match.group(2))))

    def calls_on(self, windows_path):
        wanted = windows_path.lower()
        return [function for function, path in self.calls if path.lower() == wanted]

    def opened(self, windows_path):
        return "CreateFileW" in self.calls_on(windows_path)

    def opened_named(self, name):
        """The paths of every opened file of this name, in whatever folder."""
        return [path for function, path in self.calls
                if function == "CreateFileW" and path.lower().rsplit("\\", 1)[-1] == name.lower()]

    def searched(self, windows_path):
        return "FindFirstFileExW" in self.calls_on(windows_path)

    def mentions(self, name):
        """Whether any trace line at all names the file, in whatever form."""
        return name.lower() in self.text.lower()


# ---- one run of the program -----------------------------------------------------------------

class Run:
    """What came back from one run of the driver."""

    def __init__(self, events, trace_text, driver_exit):
        self.events = events
        self.driver_exit = driver_exit
        self.windows = [Window(e) for e in events if e["event"] == "window"]
        self.rereads = [Window(e) for e in events if e["event"] == "reread"]
        self.unexpected = [Window(e) for e in events if e["event"] == "unexpected-window"]
        self.errors = [e["message"] for e in events if e["event"] == "error"]
        exits = [e for e in events if e["event"] == "exit"]
        self.exit_code = exits[-1]["code"] if exits else None
        self.completed = bool(exits) and exits[-1]["ok"]
        if not exits:
            self.errors.append("the driver gave no result (its exit code %s)" % driver_exit)
        self.trace = FileTrace(trace_text)
        self.browser_events = browser_events(trace_text)
        started = [e for e in events if e["event"] == "started"]
        self.command_line = started[0].get("command_line") if started else None

    def describe(self):
        """The driver's log, and the last of what Wine and the driver said besides the trace."""
        warnings = [line for line in self.trace.text.splitlines()
                    if ":trace:" not in line and ":fixme:" not in line]
        return "\n".join([json.dumps(e, ensure_ascii=False) for e in self.events] +
                         ["driver exit code %s" % self.driver_exit] + warnings[-20:])


def _config(name):
    value = os.environ.get(name)
    if not value:
        raise unittest.SkipTest("%s is not set; run the cases through run_cases.py" % name)
    return value


class Bench:
    """A Wine session with a scenario laid out in it. Use as a context manager."""

    def __init__(self, case_name="case"):
        self.case_name = case_name
        self.template = _config("UPDATE_PATCH_WINE_TEMPLATE")
        x64 = _config("UPDATE_PATCH_WINDOWS_X64_DIR")
        self.program_build = os.path.join(x64, "update_patch", "update_patch.exe")
        self.driver = os.path.join(x64, "tests", "e2e", "e2e_driver.exe")
        self.standin = os.path.join(x64, "tests", "e2e", "e2e_standin.exe")
        self.screenshots = os.environ.get("UPDATE_PATCH_E2E_SCREENSHOTS") or None
        self.session = None
        self.runs = 0

    def __enter__(self):
        self.session = winetest.Session(self.template).__enter__()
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
        self.settings_windows = "%s\\%s\\%s.ini" % (self.session.appdata_folder(), BRAND_NAME,
                                                    PRODUCT_NAME)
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

        install_fold defaults to the game folder; lines replaces the whole content."""
        if lines is None:
            if install_fold is None:
                install_fold = self.windows_path(self.game)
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
        args = ["--program", self.windows_path(program or self.program),
                "--timeout", str(timeout_ms)]
        if cwd:
            args += ["--cwd", self.windows_path(cwd)]
        if script:
            script_path = os.path.join(self.session.root, "script.%d.txt" % self.runs)
            _write(script_path, "".join("%s  # step %d\n" % (step, i + 1)
                                        for i, step in enumerate(steps)).encode())
            args += ["--script", self.windows_path(script_path)]
            steps = []
        if trace:
            channels = [c if "+" in c or "-" in c else "trace+" + c for c in trace.split(",")]
            args += ["--env", "WINEDEBUG=" + ",".join(channels)]
        for name, value in (env or {}).items():
            args += ["--env", "%s=%s" % (name, value)]
        for path in hold:
            args += ["--hold", self.windows_path(path)]
        for argument in arguments:
            args += ["--arg", argument]
        stderr_path = os.path.join(self.session.root, "stderr.%d.txt" % self.runs)
        with open(stderr_path, "wb") as stderr:
            driver = self.session.start(self.driver, args + steps, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=stderr)
            events = self._follow(driver, budget_s)
        with open(stderr_path, "rb") as stderr:
            trace_text = stderr.read().decode("utf-8", errors="replace")
        return Run(events, trace_text, driver.returncode)

    def _follow(self, driver, timeout_s):
        lines = queue.Queue()

        def read():
            for line in driver.stdout:
                lines.put(line)
            lines.put(None)

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        events = []
        deadline = time.monotonic() + timeout_s
        try:
            while True:
                try:
                    line = lines.get(timeout=max(0.1, deadline - time.monotonic()))
                except queue.Empty:
                    events.append({"event": "error", "message": "the driver hung"})
                    break
                if line is None:
                    break
                event = json.loads(line)
                events.append(event)
                if event["event"] == "paused":
                    self.screenshot("%s.run%d.step%d.png" % (self.case_name, self.runs,
                                                             event["step"]))
                    driver.stdin.write(b"\n")
                    driver.stdin.flush()
                if event["event"] == "exit":
                    break
        finally:
            try:
                driver.wait(timeout=max(1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                driver.kill()
                driver.wait()
            driver.stdin.close()
            # A program that the driver started may still hold the pipe; then leave it be.
            reader.join(timeout=5)
            if not reader.is_alive():
                driver.stdout.close()
        return events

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
        case.__name__ = "test_" + row["name"]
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
