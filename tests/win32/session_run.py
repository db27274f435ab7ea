#!/usr/bin/python3
"""Runs a Windows layer test program under Wine with what a plain `winetest.py run` does not
give it: an X display of its own, and a folder of files made immutable from the Linux side.

Wine maps the read-only attribute to the Unix write bits, which root ignores, so only
`chattr +i` makes a file that really cannot be replaced. The program finds the folder in
UPDATE_PATCH_IMMUTABLE_FOLDER. The mark is cleared again on every way out, a failure or a
timeout included, so the session's folder can be removed.

Command line:
  session_run.py TEMPLATE PROGRAM [ARGS]   exit code and output are the program's; a GoogleTest
                                           program without its closing summary fails
"""

import os
import signal
import subprocess
import sys

try:
    from harness import texts, wine
except ModuleNotFoundError as missing:
    if missing.name != "harness":
        raise
    sys.exit("%s: put tests/ of the source tree on PYTHONPATH, as ctest does" % missing)

IMMUTABLE_FILES = {
    texts.RECORD: b"F %s;\r\nF %s;\r\n" % (texts.GAME_EXECUTABLE.encode(),
                                           texts.CSV_PAC.encode()),
    texts.DATA_PAC: b"installed pack\x00\x83\x5c\xff",
}
# Below the ctest timeout, so the mark is cleared here rather than left by a killed wrapper.
PROGRAM_TIMEOUT = 240


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    template, program, args = argv[1], argv[2], argv[3:]
    # A test run that is stopped still clears the mark on its way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    with wine.Session(template, display=True) as session:
        folder = os.path.join(session.root, "immutable")
        os.mkdir(folder)
        paths = []
        for name, data in IMMUTABLE_FILES.items():
            path = os.path.join(folder, name)
            with open(path, "wb") as file:
                file.write(data)
            paths.append(path)
        try:
            marked = subprocess.run(["chattr", "+i", *paths], capture_output=True, text=True)
            if marked.returncode != 0:
                sys.stderr.write("cannot make the test files immutable (root on a file system "
                                 "with chattr +i is needed): %s" % marked.stderr)
                return 1
            session.env["UPDATE_PATCH_IMMUTABLE_FOLDER"] = session.windows_path(folder)
            try:
                return session.run_gtest(program, args, timeout=PROGRAM_TIMEOUT)
            except subprocess.TimeoutExpired:
                sys.stderr.write("%s did not end within %d s\n" % (program, PROGRAM_TIMEOUT))
                return 1
        finally:
            subprocess.run(["chattr", "-i", *paths], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
