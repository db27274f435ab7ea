#!/usr/bin/python3
"""Runs Windows programs of ours under Wine for the tests.

A prefix template is made once per build tree (about 15 s) and copied for every session, so
that no test sees what another left behind. Each session has its own X server (Xvfb), which
the session starts and stops itself.

Command line:
  winetest.py make-template TEMPLATE      create the template unless it is complete
  winetest.py run TEMPLATE PROGRAM [ARGS]  run a console program in a fresh session; exit code
                                           and output are passed through
"""

import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
COMPLETE_MARK = ".complete"


def base_environment(prefix):
    env = dict(os.environ)
    env.update({
        "WINEPREFIX": prefix,
        "WINEDEBUG": env.get("UPDATE_PATCH_WINEDEBUG", "-all"),
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
        "WINEARCH": "win64",
        # ANSI code page 932, as on the systems the program is made for.
        "LC_ALL": "ja_JP.UTF-8",
    })
    env.pop("DISPLAY", None)
    return env


def make_template(template):
    """Creates the prefix template once; concurrent callers wait for the first."""
    os.makedirs(os.path.dirname(os.path.abspath(template)), exist_ok=True)
    with open(template + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(template, COMPLETE_MARK)):
            return
        shutil.rmtree(template, ignore_errors=True)
        env = base_environment(template)
        subprocess.run([WINE, "wineboot", "-i"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Without a window manager Wine waits about 2 s on every closing window; unmanaged
        # windows close at once.
        subprocess.run([WINE, "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed",
                        "/d", "N", "/f"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=env, check=True)
        open(os.path.join(template, COMPLETE_MARK), "w").close()


class Session:
    """A copy of the template and an X server, for one test. Use as a context manager."""

    def __init__(self, template, display=True):
        if not os.path.exists(os.path.join(template, COMPLETE_MARK)):
            raise RuntimeError("no Wine prefix template at %s; run make-template" % template)
        self.template = template
        self.want_display = display
        self.root = None
        self.prefix = None
        self.xvfb = None
        self.env = None

    def __enter__(self):
        self.root = tempfile.mkdtemp(prefix="update_patch_wine.")
        self.prefix = os.path.join(self.root, "prefix")
        subprocess.run(["cp", "-a", self.template, self.prefix], check=True)
        self.env = base_environment(self.prefix)
        if self.want_display:
            self._start_xvfb()
        return self

    def __exit__(self, *exc):
        if self.env is not None:
            subprocess.run([WINESERVER, "-k"], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.xvfb is not None:
            self.xvfb.send_signal(signal.SIGTERM)
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
        if self.root is not None:
            shutil.rmtree(self.root, ignore_errors=True)
        return False

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten",
             "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def windows_path(self, path):
        """The Windows form of a Linux path, through drive Z:."""
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def run(self, program, args=(), timeout=120, **kwargs):
        """Runs a program to its end; returns the CompletedProcess."""
        return subprocess.run([WINE, program, *args], env=self.env, timeout=timeout, **kwargs)

    def start(self, program, args=(), **kwargs):
        """Starts a program and returns the Popen."""
        return subprocess.Popen([WINE, program, *args], env=self.env, **kwargs)


def main(argv):
    if len(argv) >= 3 and argv[1] == "make-template":
        make_template(argv[2])
        return 0
    if len(argv) >= 4 and argv[1] == "run":
        with Session(argv[2], display=False) as session:
            return session.run(argv[3], argv[4:], timeout=600).returncode
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
