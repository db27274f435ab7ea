"""The console updater as a process at its edges: its input of any kind (bytes, a file, an
endless stream) in a bounded address space, and every file it opens, reads or changes."""

import ctypes
import fcntl
import os
import resource
import struct
import subprocess
import termios
import threading

# No run may take this long; a case's takes well under a second.
TIME_LIMIT = 60
# The address space every case runs in: less than the 50 MB of an endless line, several times
# what the program maps to run (about 12 MB).
ADDRESS_SPACE = 48 << 20

# ---- watching what the program touches ----------------------------------------------------------

IN_ACCESS, IN_MODIFY, IN_ATTRIB, IN_OPEN = 0x1, 0x2, 0x4, 0x20
IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE, IN_DELETE = 0x40, 0x80, 0x100, 0x200
IN_NONBLOCK, IN_CLOEXEC = 0o4000, 0o2000000
WATCHED = (IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_OPEN | IN_MOVED_FROM | IN_MOVED_TO |
           IN_CREATE | IN_DELETE)


class Watch:
    """Every open, read or change in some folders (and of their own listing), through inotify."""

    def __init__(self, folders):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.folders = {}
        for folder in folders:
            wd = self.libc.inotify_add_watch(self.fd, folder, WATCHED)
            if wd < 0:
                raise OSError(ctypes.get_errno(), "inotify_add_watch", folder)
            self.folders[wd] = folder

    def events(self):
        """(folder, name, mask) of everything seen so far; the name is empty for the folder."""
        found = []
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                break
            offset = 0
            while offset < len(data):
                wd, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0")
                found.append((self.folders.get(wd), name, mask))
                offset += 16 + length
        os.close(self.fd)
        return found


# ---- running the program ------------------------------------------------------------------------

def zeros():
    while True:
        yield b"\0" * 65536


def then(first, rest):
    yield first
    yield from rest


def terminal(columns):
    """A pseudo-terminal of that many columns: its two ends, the program's and ours."""
    ours, theirs = os.openpty()
    fcntl.ioctl(theirs, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    return ours, theirs


def read_terminal(ours):
    """All that the program wrote to its terminal, once it ended."""
    data = b""
    while True:
        try:
            chunk = os.read(ours, 65536)
        except OSError:  # EIO: no program holds the other end any more
            break
        if not chunk:
            break
        data += chunk
    os.close(ours)
    return data


def run(scenario, args=(), stdin=b"", environment=None, keep_stdin=False, columns=None):
    """Runs the program of the scenario in ADDRESS_SPACE. `stdin` is bytes, a path to open, or
    an endless generator of chunks. With `columns`, its standard error is a terminal that wide.
    Gives the finished process and, with `keep_stdin`, the bytes it left unread in its
    input."""
    env = scenario.environment()
    env.update(environment or {})
    env = {key: value for key, value in env.items() if value is not None}

    def limits():
        resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))

    feeder, unread, stdin_file = None, None, None
    if isinstance(stdin, str):
        stdin_file = open(stdin, "rb")
    else:
        read_end, write_end = os.pipe()
        stdin_file = os.fdopen(read_end, "rb", buffering=0)
        chunks = ([stdin[i:i + (1 << 20)] for i in range(0, len(stdin), 1 << 20)]
                  if isinstance(stdin, bytes) else stdin)
        if keep_stdin:
            # Small enough for the pipe: nothing needs to read it for the write to finish.
            os.write(write_end, stdin)
            os.close(write_end)
        else:
            def feed():
                with os.fdopen(write_end, "wb", buffering=0) as pipe:
                    try:
                        for chunk in chunks:
                            pipe.write(chunk)
                    except OSError:
                        pass  # the program stopped reading, which is what the case wants
            feeder = threading.Thread(target=feed, daemon=True)

    screen = None
    stderr = subprocess.PIPE
    if columns is not None:
        screen, stderr = terminal(columns)
    process = subprocess.Popen([scenario.program] + list(args), stdin=stdin_file,
                               stdout=subprocess.PIPE, stderr=stderr,
                               cwd=scenario.cwd, env=env, preexec_fn=limits)
    if screen is not None:
        os.close(stderr)
    if keep_stdin:
        unread_end = os.dup(stdin_file.fileno())
    stdin_file.close()
    if feeder:
        feeder.start()
    try:
        stdout, stderr = process.communicate(timeout=TIME_LIMIT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise AssertionError("still running after %d s" % TIME_LIMIT)
    if feeder:
        feeder.join(TIME_LIMIT)
    if screen is not None:
        # A few KiB at most, which the terminal holds until the program has ended.
        stderr = read_terminal(screen)
    if keep_stdin:
        os.set_blocking(unread_end, False)
        try:
            unread = os.read(unread_end, 65536)
        except BlockingIOError:
            unread = b""
        os.close(unread_end)
    return subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr), unread
