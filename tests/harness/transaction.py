"""The bench of the transaction cases (tests/native/transaction_cases.py): the packs of a few
MiB, the game folder's files named by what they hold, the calls of the program as the shim
(stop_at_call.c) counts them and the stops it makes at them, the program run in the
background, and the runs and checks that every case is made of."""

import fcntl
import functools
import hashlib
import os
import random
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness.deltas import release_delta_folder
from harness.native import (EXIT_UPDATED, GAME_EXE, OLD_RECORD, WARNING_ACCEPTED, Scenario,
                            changed, dialog, notice, question, updated_record)
from harness.texts import (DATA_PAC, FINISHED, GAME_EXECUTABLE, OVERWRITE_QUESTION, PATCH_PAC,
                           RECORD)

# In the place of "csv.pac", a name of the same list in both of its forms: a character whose
# code page 932 form holds a backslash.
FIRST_PAC = "ソ.pac"
PACKS = (FIRST_PAC, DATA_PAC, PATCH_PAC)
TARGETS = (RECORD,) + PACKS
ANSWERS = b"y\ny\ny\n"
BOTH = ("before", "after")
MIB = 1 << 20

# Only stops a hang: a run takes a fraction of a second.
RUN_TIMEOUT = 60


@functools.cache
def packs():
    """The installed and the shipped packs: pseudo-random, of sizes off the copy's 1 MiB
    blocks, so that every copy ends in a short write. Each new pack is its old one changed as
    a release changes a pack, so that a delta makes it: bytes added at the end, a block cut
    out and one rewritten, a block put in."""
    def pseudo_random(seed, size):
        return random.Random(seed).randbytes(size)
    old = {FIRST_PAC: pseudo_random(11, 3 * MIB + 123),
           DATA_PAC: pseudo_random(12, 4 * MIB + 77),
           PATCH_PAC: pseudo_random(13, 3 * MIB + 5000)}
    data = old[DATA_PAC]
    new = {FIRST_PAC: old[FIRST_PAC] + pseudo_random(21, 2 * MIB + 876),
           DATA_PAC: (data[:MIB] + pseudo_random(22, 4096) + data[MIB + 4096:2 * MIB] +
                      data[3 * MIB + 76:]),
           PATCH_PAC: (old[PATCH_PAC][:2 * MIB] + pseudo_random(23, MIB - 679) +
                       old[PATCH_PAC][2 * MIB:])}
    return old, new


def old_packs():
    return packs()[0]


def new_packs():
    return packs()[1]


def without(name):
    return lambda: {key: data for key, data in old_packs().items() if key != name}


# ---- what a game folder holds, named -----------------------------------------------------------

def digest(data):
    return hashlib.sha1(data).hexdigest()


@functools.cache
def known_contents():
    known = {digest(OLD_RECORD): "old record",
             digest(updated_record(OLD_RECORD, PACKS)): "updated record",
             digest(GAME_EXE): "game executable"}
    for name in PACKS:
        known[digest(old_packs()[name])] = "old " + name
        known[digest(new_packs()[name])] = "new " + name
    return known


def describe(data):
    """A name for known bytes; other bytes by their size and digest, so that two summaries are
    equal only when the bytes are."""
    if not isinstance(data, bytes):
        return repr(data)
    found = digest(data)
    return known_contents().get(found, "%d other bytes, SHA-1 %s" % (len(data), found))


def summary(files):
    return {name: describe(data) for name, data in files.items()}


def old_name(target):
    return "old record" if target == RECORD else "old " + target


def updated_summary():
    done = {name: "new " + name for name in PACKS}
    done.update({RECORD: "updated record", GAME_EXECUTABLE: "game executable"})
    return done


def finished_run(scenario, current):
    """The transcript of a run that updates the game; `current`: the packs were new already."""
    return (WARNING_ACCEPTED + (question(OVERWRITE_QUESTION, b"y") if current else b"") +
            dialog(scenario.game, b"y") + notice(FINISHED))


def all_new(found):
    """Whether a summary of the game folder shows every pack new."""
    return all(found.get(name) == "new " + name for name in PACKS)


def staged_or_kept(files):
    return sorted(name for name in files if name.endswith(".tmp"))


def folder_held(folder):
    """Whether another process holds `folder` as the program does; tried once, released at
    once."""
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


# ---- calls of the program, as the shim counts them ---------------------------------------------

class Call:
    """The `nth` call of a kind in a run, with the names it was given."""

    def __init__(self, kind, nth, names):
        self.kind, self.nth, self.names = kind, nth, names

    def __str__(self):
        names = " (%s)" % " ".join(self.names) if self.names else ""
        return "%s %d%s" % (self.kind, self.nth, names)


def read_trace(path, scenario):
    calls = []
    with open(path, "rb") as stream:
        for line in stream.read().decode().splitlines():
            kind, nth, when, *names = line.split(" ")
            if when != "before":
                continue
            # Paths below the scenario are shown from its folder, which differs from run to run.
            names = [os.path.relpath(name, os.fsdecode(scenario.root)) if name.startswith("/")
                     else name for name in names]
            calls.append(Call(kind, int(nth), names))
    return calls


def staged_writes(calls, target):
    """The writes of `calls` to the file that stages `target` in the game folder."""
    staged = os.path.join("games", "game", target + ".tmp")
    return [call for call in calls if call.kind == "write" and call.names[:1] == [staged]]


class Stop:
    """A signal the program sends itself before or after a call; or, `interrupt`ed, the call
    failing once with EINTR, as when a signal arrives during it. As a `power_loss`, the kill
    also loses the changes of modes and owners that no fsync of their file made durable."""

    def __init__(self, call, when, signal_number=signal.SIGKILL, interrupt=False,
                 power_loss=False):
        self.call, self.when, self.signal_number = call, when, signal_number
        self.interrupt, self.power_loss = interrupt, power_loss

    def environment(self):
        environment = {"STOP_AT_CALL": self.call.kind, "STOP_AT_NTH": str(self.call.nth),
                       "STOP_AT_WHEN": self.when, "STOP_AT_SIGNAL": str(int(self.signal_number))}
        if self.interrupt:
            environment["STOP_AT_EINTR"] = "1"
        if self.power_loss:
            environment["STOP_AT_POWER_LOSS"] = "1"
        return environment

    def __str__(self):
        return "%s %s" % (self.when, self.call)


def process_state(pid):
    with open("/proc/%d/stat" % pid, "rb") as stream:
        return stream.read().rsplit(b")", 1)[1].split()[0]


class Background:
    """The program running beside the test, to be signalled when the test chooses; its answers
    and output go through files, which a stopped program cannot block."""

    def __init__(self, case, scenario, program, environment):
        folder = tempfile.mkdtemp(dir=case.scratch)
        self.output = os.path.join(folder, "stdout")
        self.errors = os.path.join(folder, "stderr")
        answers = os.path.join(folder, "stdin")
        with open(answers, "wb") as stream:
            stream.write(ANSWERS)
        with open(answers, "rb") as stdin, open(self.output, "wb") as stdout, \
                open(self.errors, "wb") as stderr:
            self.process = subprocess.Popen([program], stdin=stdin, stdout=stdout,
                                            stderr=stderr, cwd=scenario.cwd, env=environment)
        case.addCleanup(self.end)

    def signal(self, number):
        if self.process.returncode is None:
            os.kill(self.process.pid, number)

    def stopped(self):
        """Waits until the program is stopped (True) or has ended (False)."""
        deadline = time.monotonic() + RUN_TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            if process_state(self.process.pid) == b"T":
                return True
            time.sleep(0.001)
        raise AssertionError("the program neither stopped nor ended")

    def kill(self):
        self.signal(signal.SIGKILL)
        return self.process.wait(RUN_TIMEOUT)

    def resume(self):
        self.signal(signal.SIGCONT)
        return self.process.wait(RUN_TIMEOUT)

    def end(self):
        if self.process.poll() is None:
            self.kill()

    def state(self):
        """What the program is now, for a failure's message: ended by what, or its state."""
        returncode = self.process.poll()
        if returncode is None:
            return "running, state %s" % process_state(self.process.pid).decode()
        if returncode < 0:
            return "ended by %s" % signal.Signals(-returncode).name
        return "ended with %d" % returncode

    def stdout(self):
        with open(self.output, "rb") as stream:
            return stream.read()

    def stderr(self):
        with open(self.errors, "rb") as stream:
            return stream.read()


# ---- the bench ---------------------------------------------------------------------------------

class TransactionBench(unittest.TestCase):
    """Runs the program of `program`, with the shim of `shim` preloaded when a run asks for it,
    each case in a scratch folder of its own. With `deltas`, it runs `delta_program` instead,
    built with the same packs sealed and an earlier release of them that is the old packs,
    and ships the release-delta folder made beside it: every new pack is made by a delta from
    its old one."""
    program = None
    shim = None
    delta_program = None
    deltas = False
    # Every run as on a file system without hard links.
    no_link = False
    # Every read and write of every run moving only part of what it asks for.
    short_transfers = False

    def setUp(self):
        base = os.environ.get("TMPDIR") or "/tmp"
        self.scratch = tempfile.mkdtemp(prefix="update_patch_traces.", dir=base)
        self.addCleanup(shutil.rmtree, self.scratch)

    # ---- running the program

    def scenario(self, installed=old_packs, second_updater=False):
        """A registered game with `installed` packs and "Setup.dat", and the shipped packs of a
        few MiB beside the program; with `second_updater`, a second folder of the program and
        its packs."""
        if self.deltas:
            scenario = Scenario(self.delta_program, installed=installed(), shipped={})
            self.addCleanup(self.remove, scenario)
            shipped = release_delta_folder(self.delta_program)
            for name in os.listdir(shipped):
                if name != "update_patch":
                    shutil.copyfile(os.path.join(shipped, name),
                                    os.path.join(os.fsdecode(scenario.updater), name))
        else:
            scenario = Scenario(self.program, installed=installed(), packs=PACKS)
            self.addCleanup(self.remove, scenario)
            for name, data in new_packs().items():
                scenario.write(os.path.join(scenario.updater, name.encode()), data)
        scenario.installed = installed()
        scenario.write_settings(scenario.registered())
        if second_updater:
            scenario.second_program = os.path.join(
                shutil.copytree(scenario.updater, os.path.join(scenario.root, b"second")),
                b"update_patch")
        return scenario

    @staticmethod
    def remove(scenario):
        if os.path.exists(scenario.root):
            scenario.remove()

    def environment(self, scenario, stop=None, trace=None):
        environment = scenario.environment()
        if stop or trace or self.no_link or self.short_transfers:
            environment["LD_PRELOAD"] = self.shim
        if self.no_link:
            environment["STOP_AT_NO_LINK"] = "1"
        if self.short_transfers:
            environment["STOP_AT_SHORT"] = "1"
        if stop:
            environment.update(stop.environment())
        if trace:
            environment["STOP_AT_TRACE"] = trace
        return environment

    def run_program(self, scenario, program=None, stop=None, trace=None, umask=-1):
        return subprocess.run([program or scenario.program], input=ANSWERS, capture_output=True,
                              cwd=scenario.cwd, env=self.environment(scenario, stop, trace),
                              timeout=RUN_TIMEOUT, umask=umask)

    def background(self, scenario, program=None, stop=None):
        return Background(self, scenario, program or scenario.program,
                          self.environment(scenario, stop))

    def clean_run(self, installed=old_packs, traced=True):
        """Runs the update once without a stop and checks it. Returns the calls it made, or
        how long it took when not `traced`, as the runs to be stopped take about as long."""
        scenario = self.scenario(installed)
        trace = os.path.join(tempfile.mkdtemp(dir=self.scratch), "trace") if traced else None
        started = time.monotonic()
        result = self.run_program(scenario, trace=trace)
        duration = time.monotonic() - started
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (EXIT_UPDATED, finished_run(scenario, False), b""), "the clean run")
        self.assertEqual(summary(scenario.game_files()), updated_summary(), "the clean run")
        self.remove(scenario)
        return read_trace(trace, scenario) if traced else duration

    def random_moments(self, count, seed):
        """Delays spread over the time a clean run takes."""
        duration = self.clean_run(traced=False)
        generator = random.Random(seed)
        return sorted(generator.uniform(0, duration) for _ in range(count))

    # ---- what must hold

    def check_consistent(self, scenario, when, started=None):
        """Every pack is old or new, and missing only if it was; the record is old or updated;
        a kept predecessor is what its target held when the run `started` (the old file by
        default); nothing else is new in the game folder. Where no hard link can be made, the
        old file is moved aside before the new one takes its name, so a target may also be
        missing while its kept predecessor holds it, for the rerun to put back. Returns the
        summary it checked."""
        found = summary(scenario.game_files())
        started = started or {target: old_name(target) for target in TARGETS}
        for target in TARGETS:
            if (self.no_link and target not in found and
                    found.get(target + ".old.tmp") == started.get(target)):
                continue
            if target == RECORD:
                allowed = ["old record", "updated record"]
            else:
                allowed = ["new " + target, "old " + target if target in scenario.installed else None]
            self.assertIn(found.get(target), allowed, "%s %s" % (target, when))
        self.assertEqual(found.get(GAME_EXECUTABLE), "game executable", when)
        for target in TARGETS:
            kept = found.get(target + ".old.tmp")
            if kept is not None:
                self.assertEqual(kept, started.get(target), "%s.old.tmp %s" % (target, when))
        leftovers = {target + suffix for target in TARGETS for suffix in (".tmp", ".old.tmp")}
        strangers = sorted(set(found) - set(TARGETS) - {GAME_EXECUTABLE} - leftovers)
        self.assertEqual(strangers, [], "new in the game folder " + when)
        return found

    def check_outside(self, scenario, outside):
        after = scenario.outside_game()
        self.assertEqual(changed(outside, after), [], "changed outside the game folder")

    def check_finished(self, scenario, result, current):
        self.assertEqual(result.returncode, EXIT_UPDATED, "exit code (a negative one is a signal)")
        self.assertEqual(result.stdout, finished_run(scenario, current))
        self.assertEqual(result.stderr, b"")
        self.assertEqual(summary(scenario.game_files()), updated_summary())

    def finish(self, scenario, outside, program=None, found=None):
        """Runs the program again, answering yes to everything: the update is finished, with
        every pack's line in the record once, and nothing left over anywhere. `found`: the
        game folder's summary, when known."""
        current = all_new(found or summary(scenario.game_files()))
        result = self.run_program(scenario, program)
        self.check_finished(scenario, result, current)
        self.check_outside(scenario, outside)

    def killed(self, scenario, result, when):
        self.assertEqual(result.returncode, -signal.SIGKILL,
                         "the run was to be killed %s: %r" % (when, result.stderr))
        # Whatever the program printed before it was killed is the start of a clean run's.
        self.assertTrue(finished_run(scenario, False).startswith(result.stdout), result.stdout)
        self.assertEqual(result.stderr, b"")
        # The rerun is still checked when the game was left broken.
        with self.subTest(check="the game folder after the kill"):
            return self.check_consistent(scenario, "after the kill " + when)
        return None
