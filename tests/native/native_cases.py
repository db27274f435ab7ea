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

import argparse
import os
import random
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

CAPTION = "ルナフェリオ 更新プログラム"
SAVE_DATA_WARNING = ("この更新プログラムを実行すると、セーブデータは使用できなくなります。\n"
                     "よろしいですか？")
OVERWRITE_QUESTION = "既に更新処理が行われています。\r\n上書き処理を行いますか？"
BROWSE_PROMPT = "ルナフェリオ のフォルダーを選択して下さい。"
DIALOG_TITLE = "更新処理"
DIALOG_GROUP = "下記のインストール先に更新処理を行います。"
FINISHED = "更新処理が終了しました。"
NO_FREE_SPACE_ANSWER = "ディスクの空き容量が取得できません。"
COPY_FAILED = "アップデートファイルのコピーに失敗しました。"
CANNOT_CREATE = "ファイル作成失敗"
RECORD_FAILED = "インストール情報の更新に失敗しました。"
SOURCE_MISSING = "コピー元のファイルが見つかりません。"

PACKS = ("csv.pac", "data.pac", "patch.pac")
SHIPPED = {"csv.pac": b"new csv pack\x00\x1a\r\n" * 3,
           "data.pac": bytes(range(256)) * 5,
           "patch.pac": b"new patch"}
OLD = {name: b"old " + name.encode() for name in PACKS}
GAME_EXE = b"MZ game"
OLD_RECORD = b"F larkvane.exe;\r\nF save\\system.dat;\r\n"
ADDED_LINES = [b"F %s;\r\n" % name.encode() for name in PACKS]

# A path and its NUL in the program's path buffers.
MAX_PATH = 260

# Names the program could write in the root when it took an empty folder for the root.
ROOT_NAMES = [name + suffix for name in PACKS + ("Setup.dat",)
              for suffix in ("", ".tmp", ".old.tmp")]


# ---- what the program prints -----------------------------------------------------------------

def notice(text, title=CAPTION):
    title = title if isinstance(title, bytes) else title.encode()
    return b"[" + title + b"]\n" + text.encode() + b"\n"


def answered(answer):
    """A question's prompt and the answer echoed, as a transcript of piped answers shows."""
    return b"[y/N] " + answer + b"\n"


def question(text, answer):
    return notice(text) + answered(answer)


def dialog(folder, answer):
    return ("[%s]\n%s\n  " % (DIALOG_TITLE, DIALOG_GROUP)).encode() + folder + \
        "\n実行 / 終了 ".encode() + answered(answer)


def browser(answer):
    return (BROWSE_PROMPT + "\n> ").encode() + answer + b"\n"


WARNING_ACCEPTED = question(SAVE_DATA_WARNING, b"y")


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


def updated_record(data):
    """The record rewritten with the line of every pack that it does not hold yet."""
    lines = record_lines(data)
    for line in ADDED_LINES:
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

def snapshot(top, leave_out=()):
    """Every folder, file and link below `top`, with its bytes, except the folders in
    `leave_out`."""
    found = {}
    for folder, folders, files in os.walk(top):
        folders[:] = [f for f in folders if os.path.join(folder, f) not in leave_out]
        for name in folders + files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                found[os.fsdecode(os.path.relpath(path, top))] = ("link", os.readlink(path))
            elif stat.S_ISFIFO(os.lstat(path).st_mode):
                found[os.fsdecode(os.path.relpath(path, top))] = "fifo"
            elif name in folders:
                found[os.fsdecode(os.path.relpath(path, top))] = "folder"
            else:
                with open(path, "rb") as stream:
                    found[os.fsdecode(os.path.relpath(path, top))] = stream.read()
    return found


class Scenario:
    """The updater folder, the settings, and a game folder whose path has `game_length` bytes
    when given, with a sentinel folder beside it."""

    def __init__(self, program, game_length=None, installed=OLD, record=OLD_RECORD,
                 game_name=b"game"):
        self.game_name = game_name
        base = os.environ.get("TMPDIR") or "/tmp"
        self.root = tempfile.mkdtemp(prefix="update_patch_native.", dir=base).encode()
        try:
            self._lay_out(program, game_length, installed, record)
        except BaseException:
            self.remove()
            raise

    def _lay_out(self, program, game_length, installed, record):
        self.updater = self._folder(b"updater")
        self.program = os.path.join(self.updater, b"update_patch")
        shutil.copy2(program, self.program)
        for name, data in SHIPPED.items():
            self.write(os.path.join(self.updater, name.encode()), data)
        self.config = self._folder(b"config")
        self._folder(b"config/Quenlith")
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
            self.write(self.in_game("Setup.dat"), record)
        self.write(self.in_game("larkvane.exe"), GAME_EXE)
        self.sentinel = os.path.join(parent, b"sentinel")
        os.mkdir(self.sentinel)
        self.write(os.path.join(self.sentinel, b"csv.pac"), b"sentinel")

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
        self.write(os.path.join(self.config, b"Quenlith/larkvane.ini"), data)

    def registered(self, folder=None, before=b"", after=b""):
        """A settings file that registers `folder` (the game folder by default)."""
        folder = self.game if folder is None else folder
        return before + b"[INSTALL]\r\nIsInstall=1\r\nInstallFold=" + folder + b"\r\n" + after

    def game_files(self):
        return snapshot(self.game)

    def outside_game(self):
        return snapshot(self.root, leave_out=(self.game,))

    def run(self, answers):
        environment = {"XDG_CONFIG_HOME": self.config, "HOME": self.home, "PATH": b"/usr/bin:/bin"}
        return subprocess.run([self.program], input=answers, capture_output=True, cwd=self.cwd,
                              env=environment, timeout=120)

    def remove(self):
        shutil.rmtree(self.root)


def game_files(packs, record):
    """What a game folder holds: the packs, the record and the executable."""
    return dict(packs, **{"Setup.dat": record, "larkvane.exe": GAME_EXE})


UPDATED = game_files(SHIPPED, updated_record(OLD_RECORD))
UNCHANGED = game_files(OLD, OLD_RECORD)


# ---- the cases ---------------------------------------------------------------------------------
#
# One row a case:
#   name        the case, as ctest shows it: native.NAME
#   scenario    keyword arguments of Scenario (game_length, installed, record, game_name)
#   settings    the settings file's bytes, given the scenario
#   answers     what the user types
#   transcript  what the program prints, given the scenario
#   game_after  what the game folder holds afterwards (file name to bytes), given the scenario
#   check       more layout and checks, given the test, the scenario and whether the run is
#               over: called once before the run and once after it
# A row named "bug_..." shows a fault of the program: its case fails until the fault is
# fixed, and ctest expects that (WILL_FAIL), so the suite stays usable meanwhile.

GARBAGE_LINES = b"\x81\r\n\xfc\xff\x80\xa0\x40\r\n\xe0\n\x9f\x0a\x0d\xfd\xfe[\x81]\r\n"


def fold_of(length, scenario):
    """An "InstallFold" of `length` bytes below the game folder; only its first 259 bytes are
    read, which name no folder."""
    folder = scenario.game + b"/" + b"d" * (length - len(scenario.game) - 1)
    assert len(folder) == length
    return folder


def updated_run(scenario):
    return WARNING_ACCEPTED + dialog(scenario.game, b"y") + notice(FINISHED)


def unregistered_run(scenario):
    return WARNING_ACCEPTED + browser(b"")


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
        for name in ("csv.pac.tmp", "Setup.dat.tmp", "data.pac.old.tmp", "Setup.dat.old.tmp"):
            scenario.write(scenario.in_game(name), b"stale")


def temporary_names_linked_to_the_sentinel(test, scenario, after):
    if not after:
        for name in ("csv.pac", "Setup.dat"):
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
        os.chmod(scenario.in_game("Setup.dat"), 0o444)


def names_in_other_case(test, scenario, after):
    """A game folder copied from a Windows disk: the names in other cases."""
    if not after:
        for name, other in (("csv.pac", "CSV.PAC"), ("data.pac", "Data.Pac"),
                            ("Setup.dat", "SETUP.DAT"), ("larkvane.exe", "LARKVANE.EXE")):
            os.rename(scenario.in_game(name), scenario.in_game(other))


def in_other_case(files):
    renamed = {"csv.pac": "CSV.PAC", "data.pac": "Data.Pac", "Setup.dat": "SETUP.DAT",
               "larkvane.exe": "LARKVANE.EXE"}
    return {renamed.get(name, name): data for name, data in files.items()}


CASES = [
    # ---- a settings file of garbage bytes
    # No section to be found: the game counts as unregistered and the folder browser asks.
    dict(name="settings_of_random_bytes_are_no_registration",
         settings=lambda s: random_bytes(1, 4096),
         answers=b"y\n\n", transcript=unregistered_run, game_after=lambda s: UNCHANGED),
    dict(name="settings_of_nuls_are_no_registration",
         settings=lambda s: b"\x00" * 4096,
         answers=b"y\n\n", transcript=unregistered_run, game_after=lambda s: UNCHANGED),
    # Random lines before the section do not hide it.
    dict(name="random_bytes_before_the_section_do_not_hide_it",
         settings=lambda s: s.registered(before=random_bytes(2, 4096) + b"\r\n"),
         answers=b"y\ny\n", transcript=updated_run, game_after=lambda s: UPDATED),
    # A value ends at a NUL; lines of NULs are skipped.
    dict(name="nuls_end_a_value",
         settings=lambda s: (b"[INSTALL]\r\n\x00\x00\x00\r\nIsInstall=1\x009\r\nInstallFold=" +
                             s.game + b"\x00" + s.sentinel + b"\r\n"),
         answers=b"y\ny\n", transcript=updated_run, game_after=lambda s: UPDATED),
    # A line of a megabyte before the section, and one without a break after it.
    dict(name="overlong_lines_around_the_section",
         settings=lambda s: s.registered(before=b"x" * 1000000 + b"\r\n",
                                         after=b"Comment=" + b"y" * 1000000),
         answers=b"y\ny\n", transcript=updated_run, game_after=lambda s: UPDATED),
    # Lead bytes without second bytes, bytes that start no character, a lead byte last.
    dict(name="invalid_shift_jis_lines_around_the_section",
         settings=lambda s: s.registered(before=GARBAGE_LINES, after=GARBAGE_LINES + b"\x9f"),
         answers=b"y\ny\n", transcript=updated_run, game_after=lambda s: UPDATED),
    # The "]" after a lead byte is its second byte: no section, so no registration.
    dict(name="invalid_shift_jis_hides_the_section_name",
         settings=lambda s: b"[INSTALL\x81]\r\nIsInstall=1\r\nInstallFold=" + s.game + b"\r\n",
         answers=b"y\n\n", transcript=unregistered_run, game_after=lambda s: UNCHANGED),
    # A folder ending in a lone lead byte is another folder, which does not exist. Its disk
    # has room, as on Windows, but nothing can be written in it.
    dict(name="invalid_shift_jis_in_the_folder_names_no_folder",
         settings=lambda s: s.registered(folder=s.game + b"\x81"),
         answers=b"y\ny\n",
         transcript=cannot_copy_first_pack(lambda s: s.game + b"\x81"),
         game_after=lambda s: UNCHANGED),

    # ---- a very long "InstallFold": cut to 259 bytes, which name no folder
    dict(name="install_fold_of_300_bytes_is_cut",
         settings=lambda s: s.registered(folder=fold_of(300, s)),
         answers=b"y\ny\n",
         transcript=cannot_copy_first_pack(lambda s: fold_of(300, s)[:259]),
         game_after=lambda s: UNCHANGED),
    dict(name="install_fold_of_5000_bytes_is_cut",
         settings=lambda s: s.registered(folder=fold_of(5000, s)),
         answers=b"y\ny\n",
         transcript=cannot_copy_first_pack(lambda s: fold_of(5000, s)[:259]),
         game_after=lambda s: UNCHANGED),

    # ---- an "InstallFold" naming a file: nothing can be created below it
    dict(name="install_fold_naming_a_file",
         settings=lambda s: s.registered(folder=s.in_game("larkvane.exe")),
         answers=b"y\ny\n",
         transcript=cannot_copy_first_pack(lambda s: s.in_game("larkvane.exe")),
         game_after=lambda s: UNCHANGED),

    # ---- a game folder at the edge of the path buffers
    # "patch.pac.old.tmp" and "Setup.dat.old.tmp", the longest names a swap uses, fill the
    # buffer with their NUL: all goes through.
    dict(name="swap_paths_that_just_fit",
         scenario=dict(game_length=MAX_PATH - 1 - len("/patch.pac.old.tmp")),
         settings=lambda s: s.registered(), answers=b"y\ny\n",
         transcript=updated_run, game_after=lambda s: UPDATED,
         check=path_lengths(("patch.pac.old.tmp", 259), ("Setup.dat.old.tmp", 259))),
    # One byte more: "patch.pac" fits but the name that keeps it during the swap does not.
    # That is found out before any pack is written, so the game stays wholly old.
    dict(name="swap_path_that_no_longer_fits",
         scenario=dict(game_length=MAX_PATH - len("/patch.pac.old.tmp")),
         settings=lambda s: s.registered(), answers=b"y\ny\n",
         transcript=lambda s: (WARNING_ACCEPTED + dialog(s.game, b"y") + notice(CANNOT_CREATE) +
                               notice(COPY_FAILED)),
         game_after=lambda s: UNCHANGED,
         check=path_lengths(("patch.pac", 252), ("patch.pac.old.tmp", 260))),
    # Current packs whose longest installed path, and the record path, have 259 bytes: they
    # are compared and found current; an overwrite then stops at the first temporary file.
    dict(name="installed_path_of_259_bytes_is_compared",
         scenario=dict(game_length=MAX_PATH - 1 - len("/patch.pac"), installed=SHIPPED),
         settings=lambda s: s.registered(), answers=b"y\ny\ny\n",
         transcript=lambda s: (WARNING_ACCEPTED + question(OVERWRITE_QUESTION, b"y") +
                               dialog(s.game, b"y") + notice(CANNOT_CREATE) +
                               notice(COPY_FAILED)),
         game_after=lambda s: game_files(SHIPPED, OLD_RECORD),
         check=path_lengths(("patch.pac", 259), ("Setup.dat", 259))),
    # One byte more: "patch.pac" cannot be looked at, so it counts as a difference and the
    # dialog comes without the overwrite question.
    dict(name="installed_path_of_260_bytes_is_a_difference",
         scenario=dict(game_length=MAX_PATH - len("/patch.pac"), installed=SHIPPED),
         settings=lambda s: s.registered(), answers=b"y\ny\n",
         transcript=cannot_copy_first_pack(lambda s: s.game),
         game_after=lambda s: game_files(SHIPPED, OLD_RECORD),
         check=path_lengths(("csv.pac", 258), ("patch.pac", 260), ("Setup.dat", 260))),
    # An "InstallFold" that fills the buffer: read whole; no pack path below it fits.
    dict(name="install_fold_of_259_bytes_is_read_whole",
         scenario=dict(game_length=MAX_PATH - 1),
         settings=lambda s: s.registered(), answers=b"y\ny\n",
         transcript=cannot_copy_first_pack(lambda s: s.game),
         game_after=lambda s: UNCHANGED),
    # One byte more is cut: the folder without its last byte is the one used, and the folder
    # that was named is not touched either.
    dict(name="install_fold_of_260_bytes_loses_its_last_byte",
         scenario=dict(game_length=MAX_PATH - 1),
         settings=lambda s: s.registered(folder=s.game + b"x"), answers=b"y\ny\n",
         transcript=cannot_copy_first_pack(lambda s: s.game),
         game_after=lambda s: UNCHANGED,
         check=lambda test, s, after: after or shutil.copytree(s.game, s.game + b"x")),

    # ---- a "Setup.dat" of random bytes: rewritten as read, with the lines of the packs
    dict(name="record_of_random_bytes_is_kept_as_read",
         scenario=dict(record=random_bytes(3, 4096)),
         settings=lambda s: s.registered(), answers=b"y\ny\n", transcript=updated_run,
         game_after=lambda s: game_files(SHIPPED, updated_record(random_bytes(3, 4096)))),
    # Without a NUL or 0x1A to end the text, every byte is part of a line.
    dict(name="record_of_random_text_is_kept_whole",
         scenario=dict(record=random_bytes(4, 4096, leave_out=b"\x00\x1a")),
         settings=lambda s: s.registered(), answers=b"y\ny\n", transcript=updated_run,
         game_after=lambda s: game_files(
             SHIPPED, updated_record(random_bytes(4, 4096, leave_out=b"\x00\x1a")))),

    # ---- what an earlier run left in the game folder
    # Staged and kept files of an interrupted run are cleared and gone afterwards.
    dict(name="stale_temporary_files_are_replaced",
         settings=lambda s: s.registered(), answers=b"y\ny\n", transcript=updated_run,
         game_after=lambda s: UPDATED, check=stale_temporary_files),
    # A temporary name that is a link to a file outside the game folder is not written
    # through: the program writes a file of its own there and changes nothing outside.
    dict(name="temporary_name_linked_outside_the_game_folder",
         settings=lambda s: s.registered(), answers=b"y\ny\n", transcript=updated_run,
         game_after=lambda s: UPDATED, check=temporary_names_linked_to_the_sentinel),

    # ---- FIFOs where files should be: nothing waits on them, and each is refused as Windows
    # refuses what is no file, with the notice of its step
    dict(name="fifo_at_an_installed_pack_cannot_be_replaced",
         settings=lambda s: s.registered(), answers=b"y\ny\n",
         transcript=cannot_copy_first_pack(lambda s: s.game),
         game_after=lambda s: with_fifos(UNCHANGED, "data.pac"), check=fifo_at("data.pac")),
    dict(name="fifo_at_every_installed_pack_cannot_be_replaced",
         settings=lambda s: s.registered(), answers=b"y\ny\n",
         transcript=cannot_copy_first_pack(lambda s: s.game),
         game_after=lambda s: with_fifos(UNCHANGED, *PACKS), check=fifo_at(*PACKS)),
    dict(name="fifo_at_the_record_is_an_unreadable_record",
         settings=lambda s: s.registered(), answers=b"y\ny\n",
         transcript=lambda s: (WARNING_ACCEPTED + dialog(s.game, b"y") +
                               notice(CANNOT_CREATE, title=s.in_game("Setup.dat")) +
                               notice(RECORD_FAILED)),
         game_after=lambda s: with_fifos(game_files(SHIPPED, b""), "Setup.dat"),
         check=fifo_at("Setup.dat")),
    dict(name="fifo_at_a_shipped_pack_is_a_missing_source",
         settings=lambda s: s.registered(), answers=b"y\ny\n",
         transcript=lambda s: (WARNING_ACCEPTED + dialog(s.game, b"y") + notice(SOURCE_MISSING)),
         game_after=lambda s: UNCHANGED, check=fifo_at("patch.pac", folder="updater")),

    # ---- a game folder copied from a Windows disk: names match whatever their case, and the
    # names that exist are the ones written over
    dict(name="names_in_other_cases_are_the_game_files",
         settings=lambda s: s.registered(), answers=b"y\ny\n", transcript=updated_run,
         game_after=lambda s: in_other_case(UPDATED), check=names_in_other_case),
    dict(name="game_executable_in_another_case_makes_a_game_folder",
         settings=lambda s: b"", answers=lambda s: b"y\n" + s.game + b"\ny\n",
         transcript=lambda s: (WARNING_ACCEPTED + browser(s.game) + dialog(s.game, b"y") +
                               notice(FINISHED)),
         game_after=lambda s: in_other_case(game_files(SHIPPED, OLD_RECORD)),
         check=names_in_other_case),

    # ---- a record without write permission is read-only, as on Windows, also to root; its
    # notice is titled with its path, printed as the file system's bytes in a Japanese folder
    dict(name="read_only_record_in_a_japanese_folder_is_kept",
         scenario=dict(game_name="ルナフェリオ".encode()),
         settings=lambda s: s.registered(), answers=b"y\ny\n",
         transcript=lambda s: (WARNING_ACCEPTED + dialog(s.game, b"y") +
                               notice(CANNOT_CREATE, title=s.in_game("Setup.dat")) +
                               notice(RECORD_FAILED)),
         game_after=lambda s: game_files(SHIPPED, OLD_RECORD), check=read_only_record),

    # ---- an empty "InstallFold": no free space to tell for no folder, nothing written
    dict(name="empty_install_fold_writes_nothing_in_the_root",
         settings=lambda s: b"[INSTALL]\r\nIsInstall=1\r\nInstallFold=\r\n", answers=b"y\ny\n",
         transcript=lambda s: (WARNING_ACCEPTED + dialog(b"", b"y") +
                               notice(NO_FREE_SPACE_ANSWER)),
         game_after=lambda s: UNCHANGED, check=root_untouched),
]


class NativeCase(unittest.TestCase):
    program = None
    row = None

    def runTest(self):
        row = self.row
        scenario = Scenario(self.program, **row.get("scenario", {}))
        self.addCleanup(scenario.remove)
        scenario.write_settings(row["settings"](scenario))
        check = row.get("check")
        if check:
            check(self, scenario, False)
        outside = scenario.outside_game()

        answers = row["answers"]
        result = scenario.run(answers(scenario) if callable(answers) else answers)

        if check:
            check(self, scenario, True)
        self.assertEqual(result.returncode, 1, "exit code (a negative one is a signal)")
        self.assertEqual(result.stdout, row["transcript"](scenario))
        self.assertEqual(result.stderr, b"")
        after = scenario.outside_game()
        changed = sorted(path for path in set(outside) | set(after)
                         if outside.get(path) != after.get(path))
        self.assertEqual(changed, [], "changed outside the game folder")
        self.assertEqual(scenario.game_files(), row["game_after"](scenario))

    def __str__(self):
        return "native." + self.row["name"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--program")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()

    rows = {row["name"]: row for row in CASES}
    if len(rows) != len(CASES):
        raise SystemExit("two cases of one name")
    if args.list:
        print(";".join(row["name"] for row in CASES))
        return 0
    if not args.program or not args.cases:
        parser.error("--program and at least one case are needed")
    unknown = [name for name in args.cases if name not in rows]
    if unknown:
        parser.error("no such case: " + ", ".join(unknown))
    suite = unittest.TestSuite()
    for name in args.cases:
        case = NativeCase()
        case.program = os.path.abspath(args.program)
        case.row = rows[name]
        suite.addTest(case)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() and not result.skipped else 1


if __name__ == "__main__":
    sys.exit(main())
