"""Runs Windows programs of ours under Wine for the tests.

A prefix template is made once per build tree (about 15 s) and copied for every session, so
that no test sees what another left behind. Each session has its own X server (Xvfb), which
the session starts and stops itself.
"""

import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
COMPLETE_MARK = ".complete"
# A glibc locale of our own, so that Wine maps non-ASCII file names to UTF-8 on disk. Without
# it Wine still takes code page 932 from LC_ALL, but cannot open a file named in Japanese.
LOCALE = "ja_JP.UTF-8"
LOCALE_DIR = ".locale"


def base_environment(prefix, locale_dir=None):
    env = dict(os.environ)
    env.update({
        "WINEPREFIX": prefix,
        "WINEDEBUG": env.get("UPDATE_PATCH_WINEDEBUG", "-all"),
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
        "WINEARCH": "win64",
        # ANSI code page 932, as on the systems the program is made for.
        "LC_ALL": LOCALE,
    })
    if locale_dir is not None:
        env["LOCPATH"] = locale_dir
    env.pop("DISPLAY", None)
    return env


# A DLL of the 32-bit system folder: a prefix made before Debian's wine32 was installed has
# that folder empty and cannot run the shipped i686 program.
SYSTEM32_ON_64 = os.path.join("drive_c", "windows", "syswow64", "kernel32.dll")
# Wine's own font for the caption buttons; the 32-bit side does not find it where the 64-bit
# side does, so the prefix gets a copy (Debian package fonts-wine).
MARLETT = "/usr/share/wine/fonts/marlett.ttf"
BINFMT_I386 = "/proc/sys/fs/binfmt_misc/qemu-i386"


def template_complete(template):
    return (os.path.exists(os.path.join(template, COMPLETE_MARK))
            and os.path.isdir(os.path.join(template, LOCALE_DIR, LOCALE))
            and os.path.isfile(os.path.join(template, SYSTEM32_ON_64)))


def is_32bit_program(path):
    """Whether a PE image is for i386 (IMAGE_FILE_MACHINE_I386)."""
    with open(path, "rb") as image:
        headers = image.read(4096)
    if headers[:2] != b"MZ" or len(headers) < 0x40:
        return False
    pe = int.from_bytes(headers[0x3C:0x40], "little")
    return headers[pe:pe + 4] == b"PE\0\0" and headers[pe + 4:pe + 6] == b"\x4c\x01"


def require_32bit_support(program):
    """Fails with what to do when a 32-bit program cannot run: this kernel runs no 32-bit code
    itself, and Wine's 32-bit loader runs only under qemu-user through a binfmt entry, which
    a reboot loses."""
    if os.path.exists(program) and is_32bit_program(program) and not os.path.exists(BINFMT_I386):
        raise RuntimeError("%s is a 32-bit program, and no qemu-i386 binfmt entry is "
                           "registered (%s); tools/setup.sh registers it" % (program, BINFMT_I386))


def make_template(template):
    """Creates the prefix template once; concurrent callers wait for the first."""
    # Wine takes only an absolute WINEPREFIX.
    template = os.path.abspath(template)
    os.makedirs(os.path.dirname(template), exist_ok=True)
    with open(template + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if template_complete(template):
            return
        shutil.rmtree(template, ignore_errors=True)
        locale_dir = os.path.join(template, LOCALE_DIR)
        os.makedirs(locale_dir)
        # localedef warns about some of ja_JP's characters and exits 1 while still writing a
        # usable locale; the charmap query below is the real test.
        subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8",
                        os.path.join(locale_dir, LOCALE)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        charmap = subprocess.run(["locale", "charmap"], capture_output=True, text=True,
                                 env=dict(os.environ, LOCPATH=locale_dir, LC_ALL=LOCALE))
        if charmap.stdout.strip() != "UTF-8":
            raise RuntimeError("localedef could not make %s (Debian package locales)" % LOCALE)
        env = base_environment(template, locale_dir)
        subprocess.run([WINE, "wineboot", "-i"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Without a window manager Wine waits about 2 s on every closing window; unmanaged
        # windows close at once.
        subprocess.run([WINE, "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed",
                        "/d", "N", "/f"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=env, check=True)
        if not os.path.isfile(os.path.join(template, SYSTEM32_ON_64)):
            raise RuntimeError("the prefix has no 32-bit side (Debian package wine32:i386, and "
                               "the qemu-i386 binfmt entry; tools/setup.sh installs both)")
        shutil.copy(MARLETT, os.path.join(template, "drive_c", "windows", "Fonts"))
        open(os.path.join(template, COMPLETE_MARK), "w").close()


def _registry_value(path, key, name):
    """A string value from one of Wine's registry files, or None."""
    header = "[" + key.replace("\\", "\\\\") + "]"
    in_key = False
    with open(path, encoding="utf-8", errors="replace") as registry:
        for line in registry:
            if line.startswith("["):
                in_key = line.split("]")[0] + "]" == header
            elif in_key and line.startswith('"%s"="' % name):
                raw = line.rstrip("\n")[len(name) + 4:-1]
                return re.sub(r"\\(x[0-9a-fA-F]{1,4}|.)", _unescape_registry, raw)
    return None


def _unescape_registry(match):
    escaped = match.group(1)
    if escaped.startswith("x") and len(escaped) > 1:
        return chr(int(escaped[1:], 16))
    return {"n": "\n", "r": "\r", "t": "\t", "0": "\0"}.get(escaped, escaped)


class Session:
    """A copy of the template and an X server, for one test. Use as a context manager."""

    def __init__(self, template, display=True):
        if not template_complete(template):
            raise RuntimeError("no Wine prefix template at %s; run make-template" % template)
        self.template = os.path.abspath(template)
        self.want_display = display
        self.root = None
        self.prefix = None
        self.xvfb = None
        self.env = None

    def __enter__(self):
        # Short, so that paths stay whole in Wine's traces.
        self.root = tempfile.mkdtemp(prefix="up_wine.")
        self.prefix = os.path.join(self.root, "prefix")
        try:
            subprocess.run(["cp", "-a", self.template, self.prefix], check=True)
            self.env = base_environment(self.prefix, os.path.join(self.prefix, LOCALE_DIR))
            if self.want_display:
                self._start_xvfb()
        except BaseException:
            self.__exit__(None, None, None)
            raise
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
        """The Windows form of a Linux path: through drive C: for what lies on the prefix's
        drive C:, through drive Z: for anything else."""
        path = os.path.abspath(path)
        drive_c = os.path.realpath(os.path.join(self.prefix, "dosdevices", "c:"))
        if path == drive_c:
            return "C:\\"
        if path.startswith(drive_c + os.sep):
            return "C:\\" + os.path.relpath(path, drive_c).replace("/", "\\")
        return "Z:" + path.replace("/", "\\")

    def linux_path(self, path):
        """The Linux form of a Windows drive path, through the prefix's drive links."""
        drive, rest = path[:2].lower(), path[2:].lstrip("\\")
        if len(drive) != 2 or drive[1] != ":":
            raise ValueError("not a drive path: %r" % path)
        base = os.path.realpath(os.path.join(self.prefix, "dosdevices", drive))
        return os.path.join(base, *[part for part in rest.split("\\") if part])

    def appdata_folder(self):
        """The per-user application-data folder as Wine gives it to programs, in Windows form.

        Read from the registry rather than assumed, since it follows the Unix user's name."""
        key = r"Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders"
        folder = _registry_value(os.path.join(self.prefix, "user.reg"), key, "AppData")
        if not folder:
            raise RuntimeError("the prefix names no AppData folder")
        return folder

    def screenshot(self, png_path):
        """Saves the whole virtual screen as a PNG (xwd from x11-apps, ImageMagick's convert)."""
        if self.xvfb is None:
            raise RuntimeError("this session has no display")
        xwd = subprocess.run(["xwd", "-root", "-silent", "-display", self.env["DISPLAY"]],
                             check=True, capture_output=True, timeout=30).stdout
        subprocess.run(["convert", "xwd:-", "png:" + png_path], input=xwd, check=True,
                       capture_output=True, timeout=30)
        return png_path

    def run(self, program, args=(), timeout=120, **kwargs):
        """Runs a program to its end; returns the CompletedProcess."""
        require_32bit_support(program)
        return subprocess.run([WINE, program, *args], env=self.env, timeout=timeout, **kwargs)

    def start(self, program, args=(), **kwargs):
        """Starts a program and returns the Popen."""
        return subprocess.Popen([WINE, program, *args], env=self.env, **kwargs)

    def run_gtest(self, program, args=(), timeout=600):
        """Runs a GoogleTest program to its end, passing its output through; returns its exit
        code, or 1 when it returned 0 without GoogleTest's closing summary: an emulated 32-bit
        program that dies in Wine's exception handling can end with 0."""
        done = self.run(program, args, timeout=timeout, stdout=subprocess.PIPE)
        sys.stdout.buffer.write(done.stdout)
        sys.stdout.flush()
        if done.returncode == 0 and not re.search(rb"^\[  PASSED  \] \d+ tests?\.", done.stdout,
                                                  re.MULTILINE):
            sys.stderr.write("%s ended with 0 but without its summary\n" % program)
            return 1
        return done.returncode
