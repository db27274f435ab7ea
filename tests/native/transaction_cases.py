#!/usr/bin/python3
"""Kills, stops and a second updater at chosen moments of an update, given to the real console
updater as a process, and the file modes that an update keeps.

  transaction_cases.py --list
  transaction_cases.py --program PATH --shim PATH --delta_program PATH CASE...

The scenario is that of harness.native with packs of a few MiB, so that each copy takes many
writes, and the program's copy has a pack list whose first name is Japanese, "ソ.pac": its
staged and kept files are named in UTF-8 on disk as it is, and its code page 932 form, which
ends in 0x5C, goes into "Setup.dat". The shim (stop_at_call.c) is preloaded into the program to kill or stop it at a chosen
call; a clean run first tells where the calls fall. After a kill, every pack and "Setup.dat"
must be old or wholly new, and a rerun must finish the update and leave nothing behind.

The runs and checks that the cases are made of, and the shim's stops, are the bench of
harness.transaction; here are the cases' strategies and their rows.
"""

import os
import random
import signal
import subprocess
import sys
import tempfile
import time

try:
    from harness import cases
except ModuleNotFoundError as missing:
    if missing.name != "harness":
        raise
    sys.exit("%s: put tests/ of the source tree on PYTHONPATH, as ctest does" % missing)
from harness.native import (EXIT_FAILED, EXIT_RECORD_NOT_UPDATED, EXIT_UPDATED,
                            WARNING_ACCEPTED, dialog, notice, question)
from harness.rows import TransactionRow
from harness.texts import (CANNOT_CREATE, COPY_FAILED, DATA_PAC, OVERWRITE_QUESTION, PATCH_PAC,
                           RECORD, RECORD_FAILED)
from harness.transaction import (BOTH, FIRST_PAC, TARGETS, Call, Stop, TransactionBench, all_new,
                                 finished_run, folder_held, old_packs, read_trace,
                                 staged_or_kept, staged_writes, summary, updated_summary,
                                 without)


# ---- the case ----------------------------------------------------------------------------------

class TransactionCase(TransactionBench):
    row = None

    def runTest(self):
        self.deltas = self.row.deltas
        self.row.test(self)

    def __str__(self):
        return "native." + self.row.name

    # ---- kills at chosen calls

    def kill_at_calls(self, whens, installed=old_packs, hard_links=True):
        """Kills at every call of each kind in `whens`, before or after it or both, each in a
        fresh game."""
        self.no_link = not hard_links
        calls = self.clean_run(installed)
        for kind in whens:
            self.assertIn(kind, [call.kind for call in calls], "no call of that kind")
        stops = [Stop(call, when) for call in calls for when in whens.get(call.kind, ())]
        for stop in stops:
            with self.subTest(kill=str(stop)):
                scenario = self.scenario(installed)
                outside = scenario.outside_game()
                result = self.run_program(scenario, stop=stop)
                found = self.killed(scenario, result, str(stop))
                self.finish(scenario, outside, found=found)
                self.remove(scenario)

    def short_transfers_everywhere(self):
        """Every read and write moves only part of what it asks for: the settings, the record
        and every pack are still read whole, and every staged file written whole."""
        self.short_transfers = True
        scenario = self.scenario()
        outside = scenario.outside_game()
        result = self.run_program(scenario)
        self.check_finished(scenario, result, False)
        self.check_outside(scenario, outside)
        self.remove(scenario)

    def interrupt_each_call(self, kinds):
        """Every call of these kinds in turn fails once with EINTR, as when a signal arrives
        during it: the run goes on as if nothing had happened."""
        calls = self.clean_run()
        for kind in kinds:
            self.assertIn(kind, [call.kind for call in calls], "no call of that kind")
        for call in [call for call in calls if call.kind in kinds]:
            with self.subTest(interrupted=str(call)):
                scenario = self.scenario()
                outside = scenario.outside_game()
                trace = os.path.join(tempfile.mkdtemp(dir=self.scratch), "trace")
                result = self.run_program(scenario, stop=Stop(call, "before", interrupt=True),
                                          trace=trace)
                self.check_finished(scenario, result, False)
                self.check_outside(scenario, outside)
                # Made again at once: not taken for a file held elsewhere and waited for.
                waits = [c for c in read_trace(trace, scenario) if c.kind == "nanosleep"]
                self.assertEqual(waits, [], "waited after an interrupted call")
                self.remove(scenario)

    def kill_at_every_swap(self):
        """Every target is put in place by a rename of its staged file, after its old file got
        a second name: a kill before and after each of these calls."""
        calls = self.clean_run()
        swaps = [(call.kind, call.names) for call in calls if call.kind in ("link", "rename")]
        for target in TARGETS:
            game = os.path.join("games", "game", target)
            self.assertIn(("link", [game, game + ".old.tmp"]), swaps, target)
            self.assertIn(("rename", [game + ".tmp", game]), swaps, target)
        self.kill_at_calls({"rename": BOTH, "link": BOTH})

    def kill_at_random_moments(self, count, seed):
        """Kills from outside after a delay spread over the time a clean run takes."""
        for delay in self.random_moments(count, seed):
            when = "%.1f ms after the start" % (delay * 1000)
            with self.subTest(kill=when):
                scenario = self.scenario()
                outside = scenario.outside_game()
                program = self.background(scenario)
                time.sleep(delay)
                program.kill()
                result = subprocess.CompletedProcess(
                    [], program.process.returncode, program.stdout(), program.stderr())
                if result.returncode == -signal.SIGKILL:
                    self.killed(scenario, result, when)
                else:
                    # It ended first: then it must have finished the update.
                    self.check_finished(scenario, result, False)
                self.finish(scenario, outside)
                self.remove(scenario)

    def kill_again_during_the_rerun(self, count, seed):
        """A kill, then a kill of the rerun, then a last run. The rerun makes at least the calls
        of a clean run, and more removals when it clears what the kill left, so its calls are
        named by number only."""
        calls = self.clean_run()
        kinds = ("rename", "link", "unlink", "fsync", "write")
        firsts = [Stop(call, when) for call in calls if call.kind in kinds for when in BOTH]
        seconds = [Stop(Call(call.kind, call.nth, []), when) for call in calls
                   if call.kind in kinds for when in BOTH]
        generator = random.Random(seed)
        for _ in range(count):
            first, second = generator.choice(firsts), generator.choice(seconds)
            with self.subTest(first=str(first), second=str(second)):
                scenario = self.scenario()
                outside = scenario.outside_game()
                self.killed(scenario, self.run_program(scenario, stop=first), str(first))
                started = summary(scenario.game_files())
                result = self.run_program(scenario, stop=second)
                self.assertEqual(result.returncode, -signal.SIGKILL,
                                 "the rerun was to be killed %s" % second)
                self.check_consistent(scenario, "after the rerun was killed " + str(second),
                                      started)
                self.finish(scenario, outside)
                self.remove(scenario)

    # ---- Ctrl-C and SIGTERM during the update

    def stop_asked_during_the_update(self, signal_number):
        """The signal, as the user sends it, in the middle of each pack's copy and before the
        record and the first pack are put in place: the update undoes what it did, says so
        in one line and ends by the signal; the game is as it was, with nothing left beside
        it, and a rerun updates it."""
        calls = self.clean_run()
        points = []
        for target in TARGETS:
            writes = staged_writes(calls, target)
            self.assertTrue(writes, "no write of %s.tmp" % target)
            points.append(writes[len(writes) // 2])
        points += [call for call in calls if call.kind == "rename"][:2]
        name = signal.Signals(signal_number).name
        for call in points:
            with self.subTest(signal=name, before=str(call)):
                scenario = self.scenario()
                outside = scenario.outside_game()
                before = summary(scenario.game_files())
                result = self.run_program(scenario, stop=Stop(call, "before", signal_number))
                self.assertEqual(result.returncode, -signal_number, result.stderr)
                self.assertEqual(result.stdout, WARNING_ACCEPTED + dialog(scenario.game, b"y"))
                self.assertEqual(result.stderr, b"update_patch: stopped by %s: what the update "
                                 b"had written is removed, and nothing in %s was changed\n"
                                 % (name.encode(), scenario.game))
                self.assertEqual(summary(scenario.game_files()), before)
                self.assertFalse(folder_held(scenario.game), "the game folder is still held")
                self.finish(scenario, outside)
                self.remove(scenario)

    def second_signal_ends_at_once(self):
        """A second signal while the first is being answered ends the program at once, with
        no line; what it left, the rerun clears."""
        calls = self.clean_run()
        writes = staged_writes(calls, DATA_PAC)
        scenario = self.scenario()
        outside = scenario.outside_game()
        program = self.background(scenario, stop=Stop(writes[len(writes) // 2], "before",
                                                       signal.SIGSTOP))
        self.assertTrue(program.stopped(), program.stderr())
        # Both wait while it is stopped, and either may be answered first.
        program.signal(signal.SIGINT)
        program.signal(signal.SIGTERM)
        self.assertIn(program.resume(), (-signal.SIGINT, -signal.SIGTERM), program.stderr())
        self.assertEqual(program.stderr(), b"")
        found = self.check_consistent(scenario, "after the second signal")
        self.assertIn(DATA_PAC + ".tmp", found, "it went on to clear up")
        self.finish(scenario, outside, found=found)
        self.remove(scenario)

    # ---- a second updater on the same game folder

    def stop_points(self, calls, kinds):
        """Where to stop the first updater: after it takes the hold, before each call of
        `kinds` (of writes only the first and last to each file) and before its last call;
        with whether the game folder is held by then."""
        holds = [i for i, call in enumerate(calls) if call.kind == "flock"]
        self.assertTrue(holds, "the clean run took no hold on the game folder")
        hold = holds[0]
        points = [(Stop(calls[hold], "after", signal.SIGSTOP), True)]
        for i, call in enumerate(calls):
            if call.kind == "write":
                neighbours = [calls[j].names[0] for j in (i - 1, i + 1)
                              if 0 <= j < len(calls) and calls[j].kind == "write"]
                if neighbours.count(call.names[0]) == 2:
                    continue
            # The last call ends the update: the hold must outlast it.
            if call.kind in kinds or i == len(calls) - 1:
                points.append((Stop(call, "before", signal.SIGSTOP), i > hold))
        return points

    def start_and_stop_first(self, scenario, timing):
        """Starts the first updater and stops it at `timing`, a Stop or a delay. Returns it and
        whether it stopped before it ended."""
        if isinstance(timing, Stop):
            first = self.background(scenario, stop=timing)
            stopped = first.stopped()
            self.assertTrue(stopped, "the first updater ended before it was stopped %s: %r"
                            % (timing, first.stderr()))
            return first, stopped
        first = self.background(scenario)
        time.sleep(timing)
        first.signal(signal.SIGSTOP)
        return first, first.stopped()

    def first_ended(self, scenario, first):
        """The first updater ended before it could be stopped: it finished the update."""
        result = subprocess.CompletedProcess([], first.process.returncode, first.stdout(),
                                             first.stderr())
        self.check_finished(scenario, result, False)

    def second_while_first_stopped(self, timings, then):
        """The first updater is stopped at each timing, a Stop with whether the folder is held
        by then, or a delay; the second runs to its end; the first is then killed or resumed."""
        for timing, expect_held in timings:
            when = str(timing) if isinstance(timing, Stop) else "%.1f ms" % (timing * 1000)
            with self.subTest(stopped=when):
                scenario = self.scenario(second_updater=True)
                outside = scenario.outside_game()
                first, stopped = self.start_and_stop_first(scenario, timing)
                if not stopped:
                    self.first_ended(scenario, first)
                    self.finish(scenario, outside, scenario.second_program)
                    self.remove(scenario)
                    continue
                before = self.check_consistent(scenario,
                                               "while the first updater is stopped " + when)
                held = folder_held(scenario.game)
                if expect_held is None and staged_or_kept(before):
                    # The first updater writes in the game folder only while it holds it.
                    expect_held = True
                if expect_held is not None:
                    self.assertEqual(held, expect_held, "the game folder held")
                current = all_new(before)
                second = self.run_program(scenario, scenario.second_program)
                self.assertEqual(second.returncode, EXIT_FAILED if held else EXIT_UPDATED,
                                 "the second updater, the folder %sheld, the first %s:\n%s%s" % (
                                     "" if held else "not ", first.state(),
                                     second.stdout.decode(), second.stderr.decode()))
                self.assertEqual(second.stderr, b"")
                if held:
                    # It gives up before it writes anything.
                    self.assertEqual(second.stdout, WARNING_ACCEPTED +
                                     (question(OVERWRITE_QUESTION, b"y") if current else b"") +
                                     dialog(scenario.game, b"y") + notice(CANNOT_CREATE) +
                                     notice(COPY_FAILED))
                    self.assertEqual(summary(scenario.game_files()), before,
                                     "the game folder after the second updater gave up")
                else:
                    self.check_finished(scenario, second, current)
                found = None
                if then == "kill":
                    self.assertEqual(first.kill(), -signal.SIGKILL)
                    found = self.check_consistent(scenario,
                                                  "after the first updater was killed " + when)
                else:
                    self.assertEqual(first.resume(), EXIT_UPDATED, first.stderr())
                    self.assertEqual(first.stdout(), finished_run(scenario, False))
                    self.assertEqual(first.stderr(), b"")
                    found = summary(scenario.game_files())
                    self.assertEqual(found, updated_summary(), "after the first updater finished")
                self.finish(scenario, outside, found=found)
                self.remove(scenario)

    def second_while_first_stopped_at_calls(self, then, kinds):
        calls = self.clean_run()
        self.second_while_first_stopped(self.stop_points(calls, kinds), then)

    def second_while_first_stopped_at_random_moments(self, count, seed):
        timings = [(delay, None) for delay in self.random_moments(count, seed)]
        self.second_while_first_stopped(timings, "kill")

    def second_after_first_killed(self, count, seed):
        """The first updater is stopped, then killed; the second then finishes the update."""
        calls = self.clean_run()
        timings = [stop for stop, _ in self.stop_points(calls, ("write", "rename"))]
        timings += self.random_moments(count, seed)
        for timing in timings:
            when = str(timing) if isinstance(timing, Stop) else "%.1f ms" % (timing * 1000)
            with self.subTest(stopped=when):
                scenario = self.scenario(second_updater=True)
                outside = scenario.outside_game()
                first, stopped = self.start_and_stop_first(scenario, timing)
                found = None
                if stopped:
                    self.assertEqual(first.kill(), -signal.SIGKILL)
                    found = self.check_consistent(scenario,
                                                  "after the first updater was killed " + when)
                else:
                    self.first_ended(scenario, first)
                self.finish(scenario, outside, scenario.second_program, found)
                self.remove(scenario)

    # ---- file modes

    def modes_kept(self, rows):
        for umask, modes in rows:
            with self.subTest(umask=oct(umask), modes={k: oct(v) for k, v in modes.items()}):
                scenario = self.scenario()
                for name, mode in modes.items():
                    os.chmod(scenario.in_game(name), mode)
                outside = scenario.outside_game()
                self.check_finished(scenario, self.run_program(scenario, umask=umask), False)
                self.check_outside(scenario, outside)
                found = {name: oct(os.stat(scenario.in_game(name)).st_mode & 0o7777)
                         for name in modes}
                self.assertEqual(found, {name: oct(mode) for name, mode in modes.items()})
                self.remove(scenario)

    def modes_kept_after_a_power_loss(self, umask, modes):
        """A power loss after each rename and each fsync from the first put in place on: the
        renames stay, and a change of a mode or owner that no fsync of its file made durable is
        lost. The rerun finishes the update, and every file still has its mode."""
        calls = self.clean_run()
        first_put = next(i for i, call in enumerate(calls) if call.kind == "rename")
        stops = [Stop(call, "after", power_loss=True) for call in calls[first_put:]
                 if call.kind in ("rename", "fsync")]
        for stop in stops:
            with self.subTest(power_loss=str(stop)):
                scenario = self.scenario()
                for name, mode in modes.items():
                    os.chmod(scenario.in_game(name), mode)
                outside = scenario.outside_game()
                result = self.run_program(scenario, stop=stop, umask=umask)
                found = self.killed(scenario, result, str(stop))
                self.finish(scenario, outside, found=found)
                found = {name: oct(os.stat(scenario.in_game(name)).st_mode & 0o7777)
                         for name in modes}
                self.assertEqual(found, {name: oct(mode) for name, mode in modes.items()})
                self.remove(scenario)

    def read_only_record(self, mode):
        scenario = self.scenario()
        os.chmod(scenario.in_game(RECORD), mode)
        outside = scenario.outside_game()
        result = self.run_program(scenario)
        self.assertEqual(result.returncode, EXIT_RECORD_NOT_UPDATED)
        self.assertEqual(result.stdout, WARNING_ACCEPTED + dialog(scenario.game, b"y") +
                         notice(CANNOT_CREATE, title=scenario.in_game(RECORD)) +
                         notice(RECORD_FAILED))
        self.assertEqual(result.stderr, b"")
        expected = dict(updated_summary(), **{RECORD: "old record"})
        self.assertEqual(summary(scenario.game_files()), expected)
        self.assertEqual(oct(os.stat(scenario.in_game(RECORD)).st_mode & 0o7777), oct(mode))
        self.check_outside(scenario, outside)


# ---- the cases ---------------------------------------------------------------------------------
#
# One row a case, a TransactionRow (harness/rows.py tells its fields); ctest shows it as
# native.NAME.

CASES = [
    # ---- kills at chosen calls: each a fresh game, killed once, then run again
    TransactionRow(name="kill_around_each_swap",
                   test=lambda t: t.kill_at_every_swap()),
    TransactionRow(name="kill_around_each_fsync",
                   test=lambda t: t.kill_at_calls({"fsync": BOTH})),
    TransactionRow(name="kill_around_each_unlink",
                   test=lambda t: t.kill_at_calls({"unlink": BOTH})),
    TransactionRow(name="kill_before_each_write",
                   test=lambda t: t.kill_at_calls({"write": ("before",)})),
    TransactionRow(name="kill_before_each_open_and_around_the_hold",
                   test=lambda t: t.kill_at_calls({"open": ("before",), "flock": BOTH})),
    # A pack that the game lacks is created rather than replaced: no old file to keep.
    TransactionRow(name="kill_around_each_swap_when_a_pack_was_missing",
                   test=lambda t: t.kill_at_calls({"rename": BOTH, "link": BOTH, "fsync": BOTH},
                                                  installed=without(DATA_PAC))),
    # Where a link cannot be made (vfat, exFAT), the old file is renamed aside before the new
    # one takes its name: a kill between the two renames leaves the game without that pack or
    # without "Setup.dat" but with the old one kept beside it, which the rerun puts back.
    TransactionRow(name="kill_around_each_swap_without_hard_links",
                   test=lambda t: t.kill_at_calls({"rename": BOTH, "fsync": BOTH},
                                                  hard_links=False)),
    # ---- the same when deltas make the packs from the installed ones, reading them at offsets
    TransactionRow(name="kill_around_each_swap_of_a_delta_update", deltas=True,
                   test=lambda t: t.kill_at_every_swap()),
    TransactionRow(name="kill_around_each_fsync_of_a_delta_update", deltas=True,
                   test=lambda t: t.kill_at_calls({"fsync": BOTH})),
    TransactionRow(name="kill_before_each_read_and_write_of_a_delta_update", deltas=True,
                   test=lambda t: t.kill_at_calls({"pread": ("before",), "write": ("before",)})),
    TransactionRow(name="interrupted_calls_are_made_again_of_a_delta_update", deltas=True,
                   test=lambda t: t.interrupt_each_call(("open", "read", "pread", "write",
                                                         "fsync", "rename", "link"))),
    TransactionRow(name="short_reads_and_writes_lose_nothing_of_a_delta_update", deltas=True,
                   test=lambda t: t.short_transfers_everywhere()),
    TransactionRow(name="kill_at_random_moments_of_a_delta_update", deltas=True,
                   test=lambda t: t.kill_at_random_moments(count=12, seed=11)),
    TransactionRow(name="replaced_files_keep_their_modes_after_a_power_loss_of_a_delta_update",
                   deltas=True,
                   test=lambda t: t.modes_kept_after_a_power_loss(
                       0o022, {FIRST_PAC: 0o600, DATA_PAC: 0o640, PATCH_PAC: 0o604,
                               RECORD: 0o600})),
    # ---- a signal during any call: every interruptible call is made again
    TransactionRow(name="interrupted_file_calls_are_made_again",
                   test=lambda t: t.interrupt_each_call(("open", "stat", "read", "write",
                                                         "fsync"))),
    TransactionRow(name="interrupted_folder_calls_are_made_again",
                   test=lambda t: t.interrupt_each_call(("rename", "link", "unlink", "flock",
                                                         "statvfs", "chmod", "chown",
                                                         "readlink"))),
    # ---- reads and writes that move less than they are asked for, as FUSE and NFS may
    TransactionRow(name="short_reads_and_writes_lose_nothing",
                   test=lambda t: t.short_transfers_everywhere()),
    TransactionRow(name="kill_at_random_moments",
                   test=lambda t: t.kill_at_random_moments(count=24, seed=7)),
    TransactionRow(name="kill_again_during_the_rerun",
                   test=lambda t: t.kill_again_during_the_rerun(count=16, seed=8)),

    # ---- Ctrl-C or SIGTERM while the update copies or puts the files in place: undone, told
    TransactionRow(name="sigint_during_the_update_undoes_it",
                   test=lambda t: t.stop_asked_during_the_update(signal.SIGINT)),
    TransactionRow(name="sigterm_during_the_update_undoes_it",
                   test=lambda t: t.stop_asked_during_the_update(signal.SIGTERM)),
    TransactionRow(name="second_signal_ends_the_update_at_once",
                   test=lambda t: t.second_signal_ends_at_once()),

    # ---- a second updater on the same game folder while the first is stopped
    TransactionRow(name="second_updater_while_the_first_is_stopped_at_calls",
                   test=lambda t: t.second_while_first_stopped_at_calls(
                       "kill", ("write", "fsync", "link", "rename"))),
    TransactionRow(name="second_updater_while_the_first_is_stopped_at_random_moments",
                   test=lambda t: t.second_while_first_stopped_at_random_moments(count=24, seed=9)),
    # The second updater leaves the first one's staged files alone, so the first can finish.
    TransactionRow(name="first_updater_finishes_after_the_second_gave_up",
                   test=lambda t: t.second_while_first_stopped_at_calls(
                       "resume", ("fsync", "rename"))),
    TransactionRow(name="second_updater_after_the_first_is_killed",
                   test=lambda t: t.second_after_first_killed(count=12, seed=10)),

    # ---- file modes
    # The new file takes the old one's mode, whatever the umask.
    TransactionRow(name="replaced_files_keep_their_modes",
                   test=lambda t: t.modes_kept([
                       (0o022, {FIRST_PAC: 0o600, DATA_PAC: 0o640, PATCH_PAC: 0o604,
                                RECORD: 0o600}),
                       (0o077, {FIRST_PAC: 0o644, DATA_PAC: 0o666, PATCH_PAC: 0o755,
                                RECORD: 0o664}),
                   ])),
    # A power loss between a rename and the end of the run keeps the new file with the mode
    # it was flushed with, which must already be the old file's.
    TransactionRow(name="replaced_files_keep_their_modes_after_a_power_loss",
                   test=lambda t: t.modes_kept_after_a_power_loss(
                       0o022, {FIRST_PAC: 0o600, DATA_PAC: 0o640, PATCH_PAC: 0o604,
                               RECORD: 0o600})),
    # No write permission makes the record read-only, even for root (as CI runs).
    TransactionRow(name="read_only_record_is_not_replaced",
                   test=lambda t: t.read_only_record(0o444)),
]


if __name__ == "__main__":
    sys.exit(cases.run_table(__doc__.splitlines()[0], CASES, TransactionCase,
                             options=("program", "shim", "delta_program")))
