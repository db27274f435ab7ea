"""The scenario of the console updater run as a process, and what it prints.

A scenario folder holds the updater folder with a copy of the program and its shipped packs, a
game folder with older packs, "Setup.dat" and the game executable, a sentinel folder beside
the game folder, and a settings folder for XDG_CONFIG_HOME.
"""

import os
import random
import shutil
import stat
import subprocess
import tempfile

from harness import pack_list, texts
from harness.texts import CAPTION, PACKS

# The console's exit statuses.
EXIT_UPDATED = 0  # also: --check found the packs current
EXIT_UPDATE_NEEDED = 1  # --check
EXIT_USAGE = 2
EXIT_DECLINED = 3  # a question answered No, or a choice cancelled
EXIT_FAILED = 4  # the game as it was
EXIT_RECORD_NOT_UPDATED = 5  # the packs in place, the record not
EXIT_CANNOT_COMPARE = 6  # --check: a shipped pack is not beside the program
EXIT_STALE_REGISTRATION = 7  # --check: the registered folder holds no game

SHIPPED = {texts.CSV_PAC: b"new csv pack\x00\x1a\r\n" * 3,
           texts.DATA_PAC: bytes(range(256)) * 5,
           texts.PATCH_PAC: b"new patch"}
OLD = {name: b"old " + name.encode() for name in PACKS}
GAME_EXE = b"MZ game"
OLD_RECORD = b"F %s;\r\nF save\\system.dat;\r\n" % texts.GAME_EXECUTABLE.encode()
# The settings file, below a configuration folder.
SETTINGS = os.path.join(texts.BRAND_NAME, texts.SETTINGS_FILE).encode()


# ---- what the program prints -----------------------------------------------------------------

def notice(text, title=CAPTION):
    title = title if isinstance(title, bytes) else title.encode()
    return b"[" + title + b"]\n" + text.encode() + b"\n"


def answered(answer):
    """A question's prompt and the answer echoed, as a transcript of piped answers shows."""
    return b"[y/N] " + answer + b"\n"


def question(text, answer):
    return notice(text) + answered(answer)


def shown(path):
    """A path's bytes as the console shows them: UTF-8 as it is, every other byte as "\\x81"."""
    return path.decode("utf-8", "backslashreplace").encode()


def dialog(folder, answer):
    return ("[%s]\n%s\n  " % (texts.DIALOG_TITLE, texts.DIALOG_GROUP)).encode() + \
        shown(folder) + ("\n%s / %s " % (texts.OK_BUTTON, texts.CANCEL_BUTTON)).encode() + \
        answered(answer)


def browser(answer):
    return (texts.BROWSE_PROMPT + "\n> ").encode() + answer + b"\n"


WARNING_ACCEPTED = question(texts.SAVE_DATA_WARNING, b"y")


def updated_run(scenario):
    return WARNING_ACCEPTED + dialog(scenario.game, b"y") + notice(texts.FINISHED)


def unregistered_run(scenario):
    return WARNING_ACCEPTED + browser(b"")


def no_game_line(scenario, folder, instead=b"asking for the game's folder instead", why=None):
    """The line that says the settings file registers `folder` (b"" for none), which holds no
    game, and what is done `instead`; `why` says what the folder is instead, if not that."""
    where = b"in no folder" if not folder else b"in %s, %s" % (
        shown(folder), why or b"which holds no " + texts.GAME_EXECUTABLE.encode())
    return (b"update_patch: the settings file %s registers the game %s (moved or uninstalled?); "
            b"%s\n" % (os.path.join(scenario.config, SETTINGS), where, instead))


# ---- the install record, as the program reads it -----------------------------------------------

def record_lines(data):
    """The lines of a record: CR LF, LF CR and a lone LF end a line as CR LF, a lone CR as
    itself; a double-byte character is never split; the text ends at a NUL or 0x1A that is not
    a second byte; text after the last break is a line that gets CR LF, and a CR before it
    when it ends in a lone lead byte."""
    lines, pending, i, lone_lead = [], bytearray(), 0, False
    while i < len(data):
        byte = data[i]
        if byte in (0x00, 0x1A):
            break
        if 0x81 <= byte <= 0x9F or 0xE0 <= byte <= 0xFC:
            pending += data[i:i + 2]
            lone_lead = i + 1 == len(data)
            i += 2
            continue
        if byte == 0x0D:
            pending.append(0x0D)
            i += 1
            if data[i:i + 1] == b"\n":
                pending.append(0x0A)
                i += 1
        elif byte == 0x0A:
            pending += b"\r\n"
            i += 1
            if data[i:i + 1] == b"\r":
                i += 1
        else:
            pending.append(byte)
            i += 1
            continue
        lines.append(bytes(pending))
        pending = bytearray()
    if pending:
        lines.append(bytes(pending) + (b"\r\r\n" if lone_lead else b"\r\n"))
    return lines


def updated_record(data, names=PACKS):
    """The record rewritten with the line of every pack name that it does not hold yet."""
    lines = record_lines(data)
    for line in (b"F %s;\r\n" % name.encode("cp932") for name in names):
        if line not in lines:
            lines.append(line)
    return b"".join(lines)


def random_bytes(seed, size, leave_out=b""):
    generator = random.Random(seed)
    data = bytearray()
    while len(data) < size:
        byte = generator.randrange(256)
        if byte not in leave_out:
            data.append(byte)
    return bytes(data)


# ---- the scenario ------------------------------------------------------------------------------

def snapshot(top, leave_out=(), read_below=None):
    """Every folder, file and link below `top`, with its bytes, except the folders in
    `leave_out`. With `read_below`, a file of that many bytes or more, or one that is neither a
    regular file nor a FIFO, is told by its mode, size and time instead, so that a huge sparse
    file is never read."""
    found = {}
    for folder, folders, files in os.walk(top):
        folders[:] = [f for f in folders if os.path.join(folder, f) not in leave_out]
        for name in folders + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            key = os.fsdecode(os.path.relpath(path, top))
            if os.path.islink(path):
                found[key] = ("link", os.readlink(path))
            elif stat.S_ISFIFO(info.st_mode):
                found[key] = "fifo"
            elif name in folders:
                found[key] = "folder"
            elif read_below is not None and (not stat.S_ISREG(info.st_mode) or
                                             info.st_size >= read_below):
                found[key] = (info.st_mode, info.st_size, info.st_mtime_ns)
            else:
                with open(path, "rb") as stream:
                    found[key] = stream.read()
    return found


def changed(before, after):
    """The paths of two snapshots whose entries differ, or that only one of them has."""
    return sorted(path for path in set(before) | set(after) if before.get(path) != after.get(path))


class Scenario:
    """The updater folder, the settings, and a game folder whose path has `game_length` bytes
    when given, with a sentinel folder beside it. With `packs`, the program's copy has that
    pack list instead of its own; `shipped`, the packs beside it."""

    def __init__(self, program, game_length=None, installed=OLD, record=OLD_RECORD,
                 game_name=b"game", packs=None, shipped=SHIPPED):
        self.game_name = game_name
        base = os.environ.get("TMPDIR") or "/tmp"
        self.root = tempfile.mkdtemp(prefix="update_patch_native.", dir=base).encode()
        try:
            self._lay_out(program, game_length, installed, record, packs, shipped)
        except BaseException:
            self.remove()
            raise

    def _lay_out(self, program, game_length, installed, record, packs, shipped):
        self.updater = self._folder(b"updater")
        self.program = os.path.join(self.updater, b"update_patch")
        if packs is None:
            shutil.copy2(program, self.program)
        else:
            pack_list.copy_with_pack_list(program, self.program, packs)
        for name, data in shipped.items():
            self.write(os.path.join(self.updater, name.encode()), data)
        self.config = self._folder(b"config")
        self._folder(os.path.join(b"config", texts.BRAND_NAME.encode()))
        self.cwd = self._folder(b"cwd")
        self.home = self._folder(b"home")

        parent = os.path.join(self.root, b"games")
        if game_length is not None:
            # parent/ppp.../game
            pad = game_length - len(parent) - len(b"/") - len(b"/" + self.game_name)
            if pad < 1 or pad > 255:
                raise AssertionError("no game folder of %d bytes can be made in %r"
                                     % (game_length, self.root))
            parent = os.path.join(parent, b"p" * pad)
        os.makedirs(parent)
        self.game = os.path.join(parent, self.game_name)
        os.mkdir(self.game)
        for name, data in installed.items():
            self.write(self.in_game(name), data)
        if record is not None:
            self.write(self.in_game(texts.RECORD), record)
        self.write(self.in_game(texts.GAME_EXECUTABLE), GAME_EXE)
        self.sentinel = os.path.join(parent, b"sentinel")
        os.mkdir(self.sentinel)
        self.write(os.path.join(self.sentinel, texts.CSV_PAC.encode()), b"sentinel")

    def _folder(self, name):
        path = os.path.join(self.root, name)
        os.mkdir(path)
        return path

    @staticmethod
    def write(path, data):
        with open(path, "wb") as stream:
            stream.write(data)

    def in_game(self, name):
        return os.path.join(self.game, name.encode() if isinstance(name, str) else name)

    def write_settings(self, data):
        self.write(os.path.join(self.config, SETTINGS), data)

    def registered(self, folder=None, before=b"", after=b""):
        """A settings file that registers `folder` (the game folder by default)."""
        folder = self.game if folder is None else folder
        return before + b"[INSTALL]\r\nIsInstall=1\r\nInstallFold=" + folder + b"\r\n" + after

    def game_files(self):
        return snapshot(self.game)

    def outside_game(self, read_below=None):
        return snapshot(self.root, leave_out=(self.game,), read_below=read_below)

    def environment(self):
        """The variables the program runs with: its settings folder, its home, a plain PATH."""
        return {"XDG_CONFIG_HOME": self.config, "HOME": self.home, "PATH": b"/usr/bin:/bin"}

    def run(self, answers):
        return subprocess.run([self.program], input=answers, capture_output=True, cwd=self.cwd,
                              env=self.environment(), timeout=120)

    def remove(self):
        shutil.rmtree(self.root)


def game_files(packs, record):
    """What a game folder holds: the packs, the record and the executable."""
    return dict(packs, **{texts.RECORD: record, texts.GAME_EXECUTABLE: GAME_EXE})


UPDATED = game_files(SHIPPED, updated_record(OLD_RECORD))
UNCHANGED = game_files(OLD, OLD_RECORD)
# An unregistered game's update: the packs, and the record as it was.
CHOSEN_UPDATED = game_files(SHIPPED, OLD_RECORD)
