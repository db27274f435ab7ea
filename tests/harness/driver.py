"""The protocol of our end-to-end driver (tests/e2e/driver.cpp): its command line, its script
file and the events it writes, one JSON object a line; and Run, what came back from one run."""

import json
import queue
import subprocess
import threading
import time

from harness.traces import FileTrace, browser_events
from harness.windows import Window


class Run:
    """What came back from one run of the driver."""

    def __init__(self, events, trace_text, driver_exit):
        self.events = events
        self.driver_exit = driver_exit
        self.windows = [Window(e) for e in events if e["event"] == "window"]
        self.rereads = [Window(e) for e in events if e["event"] == "reread"]
        self.unexpected = [Window(e) for e in events if e["event"] == "unexpected-window"]
        self.errors = [e["message"] for e in events if e["event"] == "error"]
        # Where the driver reached the program's memory, relative to the program's own
        # addresses: 0 natively, qemu's guest base for an emulated 32-bit program.
        self.memory_offsets = [e["offset"] for e in events if e["event"] == "memory"]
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


def script(steps):
    """A script file for --script: one step a line, numbered in a comment."""
    return "".join("%s  # step %d\n" % (step, i + 1) for i, step in enumerate(steps))


def command_line(program, timeout_ms, steps=(), cwd=None, script_file=None, trace=None,
                 env=None, hold=(), arguments=()):
    """The driver's arguments; every path in Windows form.

    trace: the Wine debug channels turned on in the program, comma-separated: a bare name is a
    trace channel ("file"), anything else is taken as it is ("warn+debugstr")."""
    args = ["--program", program, "--timeout", str(timeout_ms)]
    if cwd:
        args += ["--cwd", cwd]
    if script_file:
        args += ["--script", script_file]
    if trace:
        channels = [c if "+" in c or "-" in c else "trace+" + c for c in trace.split(",")]
        args += ["--env", "WINEDEBUG=" + ",".join(channels)]
    for name, value in (env or {}).items():
        args += ["--env", "%s=%s" % (name, value)]
    for path in hold:
        args += ["--hold", path]
    for argument in arguments:
        args += ["--arg", argument]
    return args + list(steps)


def follow(driver, timeout_s, paused):
    """The driver's events until it exits, hangs or runs out of time. A "paused" event is
    handed to `paused` (a screenshot, say) before the driver is told to go on."""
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
                paused(event)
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
